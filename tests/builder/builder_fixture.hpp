// GeoTIFF fixtures for the case builder's tests, made through GDAL.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>

namespace buildertest {

struct TifSpec {
    std::size_t rows = 4, cols = 5;
    int bands = 1;
    GDALDataType type = GDT_Float32;
    std::vector<std::vector<double>> band_values;  // one list per band, row-major; empty: 0
    std::optional<std::array<double, 6>> geotransform = std::array<double, 6>{1000.0, 10.0, 0.0, 5000.0, 0.0, -10.0};
    int epsg = 32650;  // 0: no coordinate system
    std::optional<double> nodata;
    bool signed_byte = false;
};

void write_tif(const std::filesystem::path& path, const TifSpec& ts);

// A north-up DEM of rows x cols cells of size `cell` with values 100 + r + c / 10 (float32).
void write_dem(const std::filesystem::path& path, std::size_t rows, std::size_t cols, double cell = 10.0,
               double x0 = 1000.0, double y0 = 5000.0);

// A three-band byte image over the same ground as write_dem (one image pixel per DEM cell).
void write_image(const std::filesystem::path& path, std::size_t rows, std::size_t cols, double cell = 10.0,
                 double x0 = 1000.0, double y0 = 5000.0);

}  // namespace buildertest
