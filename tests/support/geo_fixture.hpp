// Georeferenced fixtures made through GDAL: GeoTIFFs in a chosen coordinate system, bounds moved
// between coordinate systems, and PNG pixels read back for probes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace geofix {

// Left, right, bottom, top.
struct Bounds {
    double left = 0, right = 1, bottom = 0, top = 1;
};

// Writes a GeoTIFF of `bands` (each rows * cols values, north row first) over `b`, in the
// coordinate system of EPSG code `epsg` (0: none), as bytes or single precision.
void write_geotiff(const std::filesystem::path& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
                   const Bounds& b, int epsg, bool byte, std::optional<double> nodata = std::nullopt);

// The bounds, in EPSG `to`, of the box `b` given in EPSG `from` (its edges sampled densely).
Bounds transform_bounds(const Bounds& b, int from, int to);

// A PNG (or any raster GDAL reads) as RGBA pixels.
struct Image {
    int width = 0, height = 0;
    std::vector<std::array<int, 4>> px;  // rows top first
    std::array<int, 4> at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};
Image read_image(const std::filesystem::path& path);

// The widest run of adjacent columns, and of adjacent rows, that each hold at least `min_count`
// pixels matching `match` (text and thin lines of the same colour do not count). Empty: x1 < x0.
struct Box {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};
template <class Pred>
Box find_box(const Image& im, Pred match, int min_count) {
    std::vector<int> cols(im.width, 0), rows(im.height, 0);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (match(im.at(x, y))) ++cols[x], ++rows[y];
    auto widest = [&](const std::vector<int>& counts, int& a, int& b) {
        int start = -1;
        a = 0, b = -1;
        for (int i = 0; i <= static_cast<int>(counts.size()); ++i) {
            const bool in = i < static_cast<int>(counts.size()) && counts[i] >= min_count;
            if (in && start < 0) start = i;
            if (!in && start >= 0) {
                if (i - 1 - start > b - a) a = start, b = i - 1;
                start = -1;
            }
        }
    };
    Box box;
    widest(cols, box.x0, box.x1);
    widest(rows, box.y0, box.y1);
    return box;
}

// Pixel colours of the probes.
inline bool is_red(const std::array<int, 4>& p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; }
inline bool is_white(const std::array<int, 4>& p) { return p[0] > 250 && p[1] > 250 && p[2] > 250; }
// The top of viridis (253, 231, 37) at 0.85 over red.
inline bool is_top_over_red(const std::array<int, 4>& p) { return p[0] > 200 && p[1] > 175 && p[1] < 215 && p[2] < 90; }

}  // namespace geofix
