// The case builder's two map windows and its start-up of the shapefile support.
//
// Both windows take the display image as the image reader returns it for `image_path`; the
// caller reads it first, so a failure to read the image ends the call before a window opens.
// Each call blocks until its window is closed. The transformation between the image's and the
// DEM's coordinate systems is built before a window opens: a raster without a usable coordinate
// system ends the call with that error before the user has drawn or clicked anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

// Shapefile support (the vector reader and the geometry library), decided once at start.
// Absent error: the support is there. Never prints anything.
void init_shapefile_support();
const std::optional<std::string>& shapefile_support_error();

// What the source-area window returns when an area was chosen.
struct SourceSelection {
    SourceMask mask;             // the DEM's shape, raster order
    SourceOutline coords_image;  // one drawn ring, or the list of shapefile rings
};

// The source-area window ("物源区圈选..."): the user draws a polygon or takes polygons from a
// shapefile. Absent when nothing was chosen (fewer than 3 drawn vertices at close).
std::optional<SourceSelection> select_source_mask(const DisplayRaster& image, GridShape dem_shape,
                                                  const Affine& dem_transform, const Crs& dem_crs);

// What the monitor-point window returns.
struct MonitorSelection {
    std::vector<CellIndex> dem_indices;          // picked cells on the DEM grid, click order
    std::vector<PixelPoint> monitor_points_img;  // every accepted click, click order
    std::vector<std::size_t> off_grid;           // labels (1-based click numbers) of clicks off the grid
};

// The monitor-point window ("监测点选择..."): left clicks add points, a right click saves the
// picture under `save_path` ("overview.png" when empty) and closes the window.
MonitorSelection select_monitor_points(const DisplayRaster& image, GridShape dem_shape, const Affine& dem_transform,
                                       const Crs& dem_crs,
                                       const std::optional<SourceOutline>& coords_image = std::nullopt,
                                       std::optional<double> h_value = std::nullopt,
                                       const std::string& save_path = std::string());

}  // namespace df::builder
