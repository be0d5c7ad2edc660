// Reading the case builder's two rasters through GDAL: the metric DEM and the RGB image.
#pragma once

#include <optional>
#include <string>

#include "builder/gui/builder_types.hpp"
#include "common/grid.hpp"

namespace df::builder {

// The stored value type of a DEM band.
enum class DemType { uint8, int8, uint16, int16, uint32, int32, uint64, int64, float32, float64 };

std::string dem_type_name(DemType t);

// The DEM as stored: band 1 in raster order (row 0 the first row of the raster), its values
// exactly as stored (a declared no-data value stays a number), its transform and its coordinate
// system (empty when the raster declares none), and the no-data value it declares, if any.
struct DemRaster {
    Grid values;  // every stored value, exactly (doubles hold them all)
    DemType type = DemType::float32;
    Affine transform;
    Crs crs;
    std::optional<double> nodata;
    GridShape shape() const { return {values.rows(), values.cols()}; }
};

// Throws df::Error with GDAL's message when the raster cannot be opened or read, or has a
// complex value type.
DemRaster read_dem_tif(const std::string& tif_path);

// The display image of an RGB raster: bands (1, 2, 3), (1, 2, 1) or (1, 1, 1) by band count,
// the declared no-data value (compared in single precision) as NaN, each channel stretched on its
// own from its 2nd to its 98th percentile of finite samples, clipped to 0..1; NaN gives 0.
DisplayRaster read_rgb_for_display(const std::string& image_path);

// The q-th percentile (0..100) of values, linear between the two neighbours of the position
// (n - 1) * q / 100 in ascending order. `values` is reordered. n must be at least 1.
double percentile(std::vector<double>& values, double q);

}  // namespace df::builder
