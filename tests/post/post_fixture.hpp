// Fixtures for the post-processing tests: GeoTIFFs written and read through GDAL, PNG sizes, a
// small solver object with run records, and a GIF structure reader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "solver/talvo.hpp"

namespace posttest {

namespace fs = std::filesystem;

// A GeoTIFF with the given bands (each rows * cols, north row first) of the given GDAL type name
// ("Float32", "Float64", "Byte"), geotransform and optional no-data value.
void write_tif(const fs::path& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               const std::array<double, 6>& gt = {1000.0, 5.0, 0.0, 2100.0, 0.0, -5.0},
               const std::string& type = "Float32", std::optional<double> nodata = std::nullopt);
// A flat reference DEM of rows x cols 5 m cells, upper-left corner (1000, 2000 + 5 rows).
void write_dem(const fs::path& path, int rows, int cols);

struct Raster {
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> bands;  // north row first
    std::array<double, 6> gt{};
    std::optional<double> nodata;
    std::string type;
};
Raster read_raster(const fs::path& path);

// Width and height of a PNG.
std::array<int, 2> png_size(const fs::path& path);
// RGBA of one pixel of a PNG (x from the left, y from the top).
std::array<int, 4> png_pixel(const fs::path& path, int x, int y);
// Writes a PNG of one colour.
void write_png(const fs::path& path, int width, int height, std::array<int, 3> rgb);

// The structure of a GIF file, read from its bytes.
struct GifInfo {
    int width = 0, height = 0;      // logical screen
    std::optional<int> loop_count;  // NETSCAPE2.0 extension
    struct Frame {
        int delay_cs = -1;  // graphic control extension
        int disposal = -1;
        int width = 0, height = 0;  // image descriptor
    };
    std::vector<Frame> frames;
};
GifInfo read_gif(const fs::path& path);

// A solver on a rows x cols flat bed (constructed in the current directory, so it reads a
// "monitor_points.txt" there), with `records` run records of a mound moving east, at the given
// times (one per record).
std::unique_ptr<df::Talvo2D> make_sim(int rows, int cols, const std::vector<double>& times);
// One coordinate per column and per row: 5 m cells from (1000, 2000).
std::vector<double> xo_of(int cols);
std::vector<double> yo_of(int rows);

}  // namespace posttest
