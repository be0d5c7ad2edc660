// Small elevation rasters for the DEM preparation tests (through the shared GeoTIFF maker), and
// the reader for the metric DEM the program writes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "support/geotiff.hpp"

namespace demtest {

struct DemSpec {
    int rows = 10;
    int cols = 10;
    std::array<double, 6> gt{500000.0, 10.0, 0.0, 3300000.0, 0.0, -10.0};
    int epsg = 32648;              // 0: none (unless wkt is given)
    std::string wkt;               // used when not empty
    std::optional<double> nodata;  // declared no-data value
    // Value of cell (row, col), row 0 the northern row; band b holds it plus 1000 * (b - 1).
    std::function<double(int, int)> value = [](int r, int c) { return 100.0 + r + c; };
    int tile = 0;  // tile size when tiled, 0 for strips
    std::string compress;
    int bands = 1;
    GDALDataType type = GDT_Float32;
    std::string driver = "GTiff";  // "MEM" for an in-memory raster (path ignored)
};

using testsupport::TifContent;
using testsupport::wkt_of_epsg;

// Makes the raster; for the MEM driver the caller owns the returned dataset, otherwise it is
// closed and nullptr is returned.
inline GDALDataset* make_dem(const std::string& path, const DemSpec& s) {
    testsupport::GeoTiffSpec g;
    g.rows = s.rows;
    g.cols = s.cols;
    g.bands = s.bands;
    g.gt = s.gt;
    g.epsg = s.epsg;
    g.wkt = s.wkt;
    g.nodata = s.nodata;
    g.type = s.type;
    g.tile = s.tile;
    g.compress = s.compress;
    g.driver = s.driver;
    g.value = [value = s.value](int band, int r, int c) { return value(r, c) + 1000.0 * (band - 1); };
    return testsupport::make_geotiff(path, g).release();
}

inline TifContent read_tif(const std::string& path) { return testsupport::read_geotiff(path); }

}  // namespace demtest
