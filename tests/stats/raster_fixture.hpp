// GeoTIFF fixtures and raster/PNG read-back for the statistics tests (through GDAL).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rasterfix {

struct Raster {
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> bands;  // each rows * cols, north row first (as stored)
    std::array<double, 6> gt{};
    std::optional<double> nodata;            // of band 1
    std::string type;                        // "Float32", "Byte", ...
    double at(int band, int r, int c) const { return bands[band][r * cols + c]; }
};

// Writes a GeoTIFF (Float32 unless `byte`) with the given bands (north row first).
void write_tif(const std::string& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               std::array<double, 6> gt, std::optional<double> nodata = std::nullopt, bool byte = false);

// Reads any raster GDAL can read (GeoTIFF, PNG).
Raster read(const std::string& path);

// Pixel (x from the left, y from the top) of a read PNG as RGBA.
std::array<int, 4> pixel(const Raster& png, int x, int y);

}  // namespace rasterfix
