/*
 * Turns a grid and its affine transform into ESRI ASCII grid text. header_text builds the six
 * header lines and append_row formats each row with three decimals. grid_text joins them in memory
 * for ascii_grid_text. write_ascii instead streams the same header and rows in chunks of about 1
 * MiB into a PendingFile, which it commits only after every write and the close have succeeded, so
 * a failure throws and leaves the target untouched. Non-finite cells go through fixed_text and
 * come out as nan, inf or -inf.
 */
#include "builder/ascii_grid.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::builder {

// Non-finite values get fixed words, because the printf spelling of NaN and infinity would not
// match this text.
std::string fixed_text(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // glibc prints the exact binary value rounded to nearest, ties to even.
    char buf[400];
    // The 400-byte buffer fits most values. snprintf returns the full length it needs, so a longer
    // result is formatted again into a string of exactly that size plus its terminator; 1e300 with
    // 6 decimals, over 300 digits, is one such case.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", decimals, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

namespace {

// Pads or cuts a key to exactly 14 characters; "ncols" gets nine trailing blanks.
std::string key(const char* k) {
    std::string s(k);
    s.resize(14, ' ');
    return s;
}

std::string header_text(std::size_t rows, std::size_t cols, const Affine& transform, const Nodata& nodata) {
    // The lower-left y is the top edge f minus rows times the cell size a, so f = 3301000, a = 5
    // and 200 rows give 3300000. The transform's row step e is never read, so cells are taken as
    // square.
    const double south = transform.f - static_cast<double>(rows) * transform.a;
    std::string out;
    out += key("ncols") + int_text(static_cast<std::int64_t>(cols)) + "\n";
    out += key("nrows") + int_text(static_cast<std::int64_t>(rows)) + "\n";
    out += key("xllcorner") + fixed_text(transform.c, 6) + "\n";
    out += key("yllcorner") + fixed_text(south, 6) + "\n";
    out += key("cellsize") + float_text(transform.a) + "\n";
    out += key("NODATA_value");
    // An integer no-data value is written without decimals, for example -9999; a double goes
    // through float_text.
    if (const auto* i = std::get_if<std::int64_t>(&nodata))
        out += int_text(*i);
    else
        out += float_text(std::get<double>(nodata));
    out += "\n";
    return out;
}

// Appends one data line: the row's cells with three decimals, one blank between them.
template <class T>
void append_row(std::string& out, const T* row, std::size_t cols) {
    char buf[400];
    for (std::size_t c = 0; c < cols; ++c) {
        if (c) out.push_back(' ');
        const double v = static_cast<double>(row[c]);
        if (std::isfinite(v)) {
            // Finite values take the direct snprintf path into the local buffer; only nan and
            // infinities call fixed_text.
            const int n = std::snprintf(buf, sizeof buf, "%.3f", v);
            out.append(buf, static_cast<std::size_t>(n));
        } else {
            out += fixed_text(v, 3);
        }
    }
    out.push_back('\n');
}

template <class T>
std::string grid_text(const Grid2D<T>& array, const Affine& transform, const Nodata& nodata) {
    std::string out = header_text(array.rows(), array.cols(), transform, nodata);
    // Reserves about ten characters per cell, enough for values like "1234.567 " without repeated
    // growth.
    out.reserve(out.size() + array.size() * 10);
    for (std::size_t r = 0; r < array.rows(); ++r) append_row(out, array.row(r), array.cols());
    return out;
}

// Streams the text into a temporary file beside the target, renamed over it when complete, so
// that a large grid never needs its whole text in memory.
template <class T>
void write_grid(const std::filesystem::path& path, const Grid2D<T>& array, const Affine& transform,
                const Nodata& nodata) {
    PendingFile pending(path);
    {
        std::ofstream out(pending.path(), std::ios::binary | std::ios::trunc);
        if (!out) throw write_error(path, reason_text(errno));
        // The code is kept so that the first failure is the one reported: close and later writes
        // can overwrite errno.
        int write_errno = 0;  // errno of the first failed write, before later calls change it
        const std::string header = header_text(array.rows(), array.cols(), transform, nodata);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        std::string chunk;
        for (std::size_t r = 0; r < array.rows(); ++r) {
            append_row(chunk, array.row(r), array.cols());
            // A chunk is flushed once it passes 1 MiB or at the last row. With zero rows the loop
            // never runs and only the header is written.
            if (chunk.size() > (1u << 20) || r + 1 == array.rows()) {
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                if (!out && write_errno == 0) write_errno = errno;
                chunk.clear();
            }
        }
        out.close();
        // close flushes buffered data, so a failure there is caught too, unless an earlier write
        // already recorded its code.
        if (!out && write_errno == 0) write_errno = errno;
        if (!out) throw write_error(path, write_failure_reason(pending.path(), write_errno));
    }
    // Reached only when the stream closed cleanly. A throw above leaves the PendingFile
    // uncommitted, so an earlier file at the path stays.
    pending.commit();
}

}  // namespace

std::string ascii_grid_text(const Grid& array, const Affine& transform, const Nodata& nodata) {
    return grid_text(array, transform, nodata);
}

void write_ascii(const std::filesystem::path& path, const Grid& array, const Affine& transform, const Nodata& nodata) {
    write_grid(path, array, transform, nodata);
}

void write_ascii(const std::filesystem::path& path, const GridF& array, const Affine& transform, const Nodata& nodata) {
    write_grid(path, array, transform, nodata);
}

}  // namespace df::builder
