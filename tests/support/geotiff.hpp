// Small rasters made through GDAL for the tests, and a reader that tells what a written GeoTIFF
// holds. Every test folder makes its fixture rasters here.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gdal_priv.h>

namespace testsupport {

struct GeoTiffSpec {
    int rows = 3;
    int cols = 4;
    int bands = 1;
    std::optional<std::array<double, 6>> gt = std::array<double, 6>{0.0, 1.0, 0.0, 0.0, 0.0, -1.0};  // none: not set
    int epsg = 0;                  // 0: no coordinate system (unless wkt is given)
    std::string wkt;               // used when not empty
    std::optional<double> nodata;  // declared on every band
    GDALDataType type = GDT_Float32;
    int tile = 0;  // tile size when tiled, 0 for strips
    std::string compress;
    bool signed_byte = false;      // a Byte raster of signed values (written as their bit patterns)
    std::string driver = "GTiff";  // "MEM" for an in-memory raster (the path is then ignored)
    // Value of a cell: band from 1, row 0 the northern row. Zero everywhere when empty.
    std::function<double(int band, int row, int col)> value;
};

// The WKT of an EPSG coordinate system.
std::string wkt_of_epsg(int epsg);

// Makes the raster. For the MEM driver the dataset is returned open; otherwise it is written,
// closed, and nullptr is returned. Throws std::runtime_error when GDAL refuses.
GDALDatasetUniquePtr make_geotiff(const std::string& path, const GeoTiffSpec& raster);

// What a GeoTIFF holds, as GDAL reads it back (band 1, rows in file order, north first).
struct TifContent {
    int rows = 0, cols = 0, bands = 0;
    GDALDataType type = GDT_Unknown;
    std::array<double, 6> gt{};
    std::string wkt;
    std::string auth;  // "EPSG:xxxx" when the system has an authority code
    std::optional<double> nodata;
    std::string compression;
    int block_x = 0, block_y = 0;
    std::vector<double> values;
    double at(int r, int c) const { return values[static_cast<std::size_t>(r) * cols + c]; }
};

TifContent read_geotiff(const std::string& path);

}  // namespace testsupport
