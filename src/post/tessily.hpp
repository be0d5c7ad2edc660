// Per-frame export: one saved record of a run as thickness, speed and impact frames, each a PNG
// map (with an optional 3-D surface beside it), a GeoTIFF and an ESRI ASCII grid.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "common/value.hpp"

namespace df {

// Drawing coordinates of a grid: the coordinate vectors less their first value.
struct LocalXY {
    std::vector<double> x, y;
    Grid X, Y;                   // mesh: X(r, c) = x[c], Y(r, c) = y[r]
    std::vector<double> extent;  // x first, x last, y first, y last
};
// `xo` (one x per column) and `yo` (one y per row) must not be empty (InvalidValue).
LocalXY _to_local_xy(const std::vector<double>& xo, const std::vector<double>& yo);

// The frame number of a record time: whole seconds cut toward zero, at least four characters
// with leading zeros, a minus sign among them ("0012", "-001", "12345"). A time that is not
// finite is an InvalidValue error.
std::string frame_number(double t);

// Each exporter writes <png_dir>/<prefix><frame>.png (2700 x 1350 pixels: the map with its
// colour bar on the left, the 3-D surface on the right when `draw_3d`), then
// <tif_dir>/<prefix><frame>.tif and <txt_dir>/<prefix><frame>.txt on the grid of the case's
// reference raster ("z_dem.tif", no-data -9999). The folders are those of `out_dir` or, when it
// is absent, of the case's "Results" category folder. Files of the same frame number are
// replaced. Grids are row 0 south; `xo`/`yo` give one coordinate per column/row.
void export_thickness_frame(const Grid& h, double t, const std::vector<double>& xo, const std::vector<double>& yo,
                            const std::optional<std::string>& out_dir = std::nullopt, bool draw_3d = true);
void export_velocity_frame(const Grid& h, const Grid& uh, const Grid& vh, double t, const std::vector<double>& xo,
                           const std::vector<double>& yo, const std::optional<std::string>& out_dir = std::nullopt,
                           bool draw_3d = true);
void export_impact_frame(const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t,
                         const std::vector<double>& xo, const std::vector<double>& yo,
                         const std::optional<std::string>& out_dir = std::nullopt, bool draw_3d = true);

}  // namespace df
