// The initial thickness of a source area.
#pragma once

#include "builder/gui/builder_types.hpp"
#include "common/grid.hpp"

namespace df::builder {

// Squared Euclidean distance, in cells, from every cell's centre to the centre of the nearest
// cell outside the mask (0 outside the mask). The grid's edge is not "outside". When the mask
// has no cell outside it, every mask cell holds +infinity.
Grid squared_distance_to_outside(const SourceMask& mask);

// Thickness grid of the mask's shape in single precision: 0 outside the mask and
// h_max * (1 - exp(-4 * (d / d_max))) inside, d the distance of a cell to the outside and d_max
// the largest such distance. An empty mask gives zeros. A mask covering the whole grid has no
// outline inside the grid: every cell then counts as farthest from it (d = d_max).
GridF apply_parabolic_thickness(const SourceMask& mask, double h_max);

// The thickness of the farthest cells, h_max * (1 - exp(-4)) in single precision: every source
// area of at least one cell holds it, and no cell of it holds more.
float peak_thickness(double h_max);

}  // namespace df::builder
