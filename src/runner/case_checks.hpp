// What post-processing needs of a case, checked before the run so that a run never fails after
// its long work on something that was known before it began.
#pragma once

#include <filesystem>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"

namespace df {

// Refuses, before anything is written or deleted:
//   - a "Results" in the case folder that exists and is not a folder (the outputs could not be
//     made there);
//   - when the settings `cfg` draw the per-frame 3-D surface (switches "tessily", "draw_3d"), a
//     grid of fewer than 2 rows or 2 columns, which the surface cannot be drawn on;
//   - when the settings `cfg` make the per-frame rasters or the maximum maps (switches
//     "tessily", "export_runtime_max"), a "z_dem.tif" that is missing, unreadable, or not on the
//     case grid: the grid of "h.txt" given by `h` (its shape), `dx` and the western and southern
//     cell edges `xo`, `yo`.
// Errors are NotFound for a missing z_dem.tif, InvalidValue or IoError otherwise, each naming the
// path.
void check_outputs_can_be_made(const std::filesystem::path& case_dir, const Grid& h, double dx,
                               const std::vector<double>& xo, const std::vector<double>& yo, const Settings& cfg);

// Refuses a body with nothing to move: no cell of the solver's initial thickness `h` (cells on a
// bed without data and cells without a finite thickness already cleared to 0) thicker than
// `hmin`. Its run would stop at the first step; the source supply feeds only the cells of the
// initial body and so cannot change that. InvalidValue naming `h_file`.
void check_body_has_material(const Grid& h, double hmin, const std::filesystem::path& h_file);

}  // namespace df
