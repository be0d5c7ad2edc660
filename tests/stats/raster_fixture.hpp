// GeoTIFF fixtures and raster/PNG read-back for the statistics tests (through GDAL).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace rasterfix {

struct Raster {
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> bands;  // each rows * cols, north row first (as stored)
    std::array<double, 6> gt{};
    std::optional<double> nodata;  // of band 1
    std::string type;              // "Float32", "Byte", ...
    double at(int band, int r, int c) const { return bands[band][r * cols + c]; }
};

// Writes a GeoTIFF (Float32 unless `byte`) with the given bands (north row first).
void write_tif(const std::string& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               std::array<double, 6> gt, std::optional<double> nodata = std::nullopt, bool byte = false);

// Reads any raster GDAL can read (GeoTIFF, PNG).
Raster read(const std::string& path);

// Pixel (x from the left, y from the top) of a read PNG as RGBA.
std::array<int, 4> pixel(const Raster& png, int x, int y);

// The box of the widest run of adjacent columns, and of adjacent rows, of a PNG that each hold
// at least `min_count` pixels matching `match` (so that text and thin lines of the same colour
// do not count). Empty: x1 < x0.
struct Box {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};
inline std::pair<int, int> widest_run(const std::vector<int>& counts, int min_count) {
    int best0 = 0, best1 = -1, start = -1;
    for (int i = 0; i <= static_cast<int>(counts.size()); ++i) {
        const bool in = i < static_cast<int>(counts.size()) && counts[i] >= min_count;
        if (in && start < 0) start = i;
        if (!in && start >= 0) {
            if (i - 1 - start > best1 - best0) best0 = start, best1 = i - 1;
            start = -1;
        }
    }
    return {best0, best1};
}
template <class Pred>
Box find_box(const Raster& png, Pred match, int min_count) {
    std::vector<int> cols(png.cols, 0), rows(png.rows, 0);
    for (int y = 0; y < png.rows; ++y)
        for (int x = 0; x < png.cols; ++x)
            if (match(pixel(png, x, y))) ++cols[x], ++rows[y];
    Box b;
    std::tie(b.x0, b.x1) = widest_run(cols, min_count);
    std::tie(b.y0, b.y1) = widest_run(rows, min_count);
    return b;
}

}  // namespace rasterfix
