// The rules of the monitor-point window, without the window: clicks to image pixels, and image
// pixels to DEM cells after the window closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"
#include "builder/gui/crs_transform.hpp"

namespace df::builder {

// A left click at data coordinates (xdata, ydata): both cut towards zero. Absent for a position
// too far out to be a pixel number.
std::optional<PixelPoint> click_to_pixel(double xdata, double ydata);

// Each clicked pixel's upper-left corner through the image transform into the DEM's system and
// the inverse DEM transform, rounded half to even; only the cells on the grid, in click order.
// The labels (1-based positions in `points`) of the points off the grid go to `off_grid` when
// it is given.
std::vector<CellIndex> pixels_to_dem_cells(const std::vector<PixelPoint>& points, const Affine& image_transform,
                                           const CrsTransform& image_to_dem, const Affine& dem_transform,
                                           GridShape dem_shape, std::vector<std::size_t>* off_grid = nullptr);

// The picture name a right click saves under: `save_path`, or "overview.png" when it is empty.
std::string monitor_picture_name(const std::string& save_path);

}  // namespace df::builder
