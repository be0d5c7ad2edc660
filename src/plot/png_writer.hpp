// PNG encoding of rendered figures (inside the chart library).
#pragma once

#include <filesystem>
#include <string>

#include "plot/figure.hpp"

namespace df::plot::detail {

// Writes `px` (straight-alpha RGBA) to `path` as an 8-bit PNG: RGB when every pixel is opaque,
// RGBA otherwise; one fixed row filter and a moderate compression level. The file appears
// complete or not at all. Throws IoError naming the file and the reason.
void write_png(const std::filesystem::path& path, const RgbaBuffer& px);

// Compression settings, for benchmarks that compare them: a libpng filter mask and a zlib level.
struct PngTuning {
    int filter;
    int level;
};
PngTuning png_tuning();
void set_png_tuning(PngTuning t);

}  // namespace df::plot::detail
