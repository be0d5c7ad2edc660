// Overlay frames and animations of a run (the "Overlay" tree of the Results folder).
#pragma once

#include <vector>

namespace df {

class Talvo2D;

// Renders the run's overlay frames and animations into "Results/Overlay" of the current
// directory: `sim` with its run records, the grid's coordinate vectors, the record times, the
// frame time of the animations in seconds and whether all frames share one colour scale.
//
// This build carries the module's stand-in: it draws nothing and prints one line saying so, and
// the report then shows its notice in place of the overlay frames.
void render_overlays_and_gifs(const Talvo2D& sim, const std::vector<double>& xo,
                              const std::vector<double>& yo, const std::vector<double>& t_list,
                              double duration = 0.3, bool global_norm = true);

}  // namespace df
