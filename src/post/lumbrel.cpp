// Raster image for display: bands to three channels, a 2..98 percentile stretch to 0..1.
#include "post/lumbrel.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/gdal_support.hpp"

namespace df {

namespace {

bool valid_sample(float v) { return std::isfinite(v) && v >= -1e20f; }

// Percentile q of the sorted-on-demand values by linear interpolation between order statistics.
// `v` is reordered; it holds at least one value.
double percentile(std::vector<float>& v, double q) {
    const double pos = q / 100.0 * static_cast<double>(v.size() - 1);
    const std::size_t j = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(j);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(j), v.end());
    const double lo = v[j];
    if (f == 0.0 || j + 1 >= v.size()) return lo;
    const double hi = *std::min_element(v.begin() + static_cast<long>(j) + 1, v.end());
    return lo + f * (hi - lo);
}

}  // namespace

DisplayImage _read_rgb_tif_for_display(const std::string& image_tif_path) {
    gdal::Quiet quiet;
    const gdal::Dataset ds = gdal::open_raster(image_tif_path);
    const int cols = ds->GetRasterXSize(), rows = ds->GetRasterYSize(), nbands = ds->GetRasterCount();
    if (nbands < 1) throw InvalidValue("栅格没有波段：" + image_tif_path);

    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // The bands that fill the three channels.
    const int use[3] = {1, nbands >= 2 ? 2 : 1, nbands >= 3 ? 3 : 1};
    std::vector<std::vector<float>> band(static_cast<std::size_t>(std::min(nbands, 3)));
    for (std::size_t b = 0; b < band.size(); ++b) {
        band[b].resize(n);
        GDALRasterBand* rb = ds->GetRasterBand(static_cast<int>(b) + 1);
        if (n &&
            rb->RasterIO(GF_Read, 0, 0, cols, rows, band[b].data(), cols, rows, GDT_Float32, 0, 0, nullptr) != CE_None)
            throw IoError("无法读取栅格 " + image_tif_path + " 的第 " + std::to_string(b + 1) + " 波段（" +
                          gdal::last_message() + "）");
    }

    // Valid samples of the three channels together (a band filling two channels counts twice).
    std::vector<float> valid;
    valid.reserve(3 * n);
    for (int ch = 0; ch < 3; ++ch)
        for (float v : band[static_cast<std::size_t>(use[ch] - 1)])
            if (valid_sample(v)) valid.push_back(v);

    DisplayImage img;
    img.rows = static_cast<std::size_t>(rows);
    img.cols = static_cast<std::size_t>(cols);
    img.data.assign(3 * n, 0.0f);
    if (valid.empty()) return img;
    const double p2 = percentile(valid, 2.0);
    const double p98 = percentile(valid, 98.0);
    if (!(p98 > p2)) return img;
    const double span = p98 - p2;
    for (int ch = 0; ch < 3; ++ch) {
        const std::vector<float>& src = band[static_cast<std::size_t>(use[ch] - 1)];
        for (std::size_t i = 0; i < n; ++i) {
            const float v = src[i];
            if (!valid_sample(v)) continue;  // stays 0
            const double s = (static_cast<double>(v) - p2) / span;
            img.data[i * 3 + static_cast<std::size_t>(ch)] = static_cast<float>(std::clamp(s, 0.0, 1.0));
        }
    }
    return img;
}

}  // namespace df
