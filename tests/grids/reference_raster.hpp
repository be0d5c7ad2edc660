// Reference GeoTIFFs for the raster-writer tests (through the shared GeoTIFF maker), and the
// reader for the results.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "support/geotiff.hpp"

namespace gridtest {

struct RefSpec {
    int rows = 3;
    int cols = 4;
    std::array<double, 6> gt{1000.0, 5.0, 0.0, 2015.0, 0.0, -5.0};
    std::optional<double> nodata;
    int epsg = 32650;  // 0: no coordinate system
    int tile = 0;      // tile size when tiled, 0 for strips
    GDALDataType type = GDT_Float32;
};

using testsupport::TifContent;

// A reference raster of zeros.
inline void make_ref_tif(const std::string& path, const RefSpec& s) {
    testsupport::GeoTiffSpec g;
    g.rows = s.rows;
    g.cols = s.cols;
    g.gt = s.gt;
    g.nodata = s.nodata;
    g.epsg = s.epsg;
    g.tile = s.tile;
    g.type = s.type;
    testsupport::make_geotiff(path, g);
}

inline TifContent read_tif(const std::string& path) { return testsupport::read_geotiff(path); }

}  // namespace gridtest
