#include "builder/ascii_grid.hpp"

#include <cmath>
#include <cstdio>

#include "common/atomic_file.hpp"
#include "common/numtext.hpp"

namespace df::builder {

std::string fixed_text(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // glibc prints the exact binary value rounded to nearest, ties to even.
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", decimals, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

namespace {

std::string key(const char* k) {
    std::string s(k);
    s.resize(14, ' ');
    return s;
}

template <class T>
std::string grid_text(const Grid2D<T>& array, const Affine& transform, const Nodata& nodata) {
    const std::size_t rows = array.rows(), cols = array.cols();
    const double south = transform.f - static_cast<double>(rows) * transform.a;
    std::string out;
    out.reserve(128 + array.size() * 10);
    out += key("ncols") + int_text(static_cast<std::int64_t>(cols)) + "\n";
    out += key("nrows") + int_text(static_cast<std::int64_t>(rows)) + "\n";
    out += key("xllcorner") + fixed_text(transform.c, 6) + "\n";
    out += key("yllcorner") + fixed_text(south, 6) + "\n";
    out += key("cellsize") + float_text(transform.a) + "\n";
    out += key("NODATA_value");
    if (const auto* i = std::get_if<std::int64_t>(&nodata)) out += int_text(*i);
    else out += float_text(std::get<double>(nodata));
    out += "\n";
    char buf[400];
    for (std::size_t r = 0; r < rows; ++r) {
        const T* row = array.row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            if (c) out.push_back(' ');
            const double v = static_cast<double>(row[c]);
            if (std::isfinite(v) && std::fabs(v) < 1e300) {
                const int n = std::snprintf(buf, sizeof buf, "%.3f", v);
                out.append(buf, static_cast<std::size_t>(n));
            } else {
                out += fixed_text(v, 3);
            }
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::string ascii_grid_text(const Grid& array, const Affine& transform, const Nodata& nodata) {
    return grid_text(array, transform, nodata);
}

void write_ascii(const std::filesystem::path& path, const Grid& array, const Affine& transform, const Nodata& nodata) {
    write_file_atomic(path, grid_text(array, transform, nodata));
}

void write_ascii(const std::filesystem::path& path, const GridF& array, const Affine& transform, const Nodata& nodata) {
    write_file_atomic(path, grid_text(array, transform, nodata));
}

}  // namespace df::builder
