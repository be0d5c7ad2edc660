// Overlay frames and animations of a run (the "Overlay" tree of the Results folder).
#pragma once

#include <vector>

namespace df {

class Talvo2D;

// Renders the run's overlay frames and animations into "Results/Overlay" of the current
// directory (the case folder): for every record of `sim` (record i at time t_list[i]) the
// thickness, speed and impact pressure drawn over the case's terrain ("image.tif", or the DEM
// "z_dem.tif" in grey when there is no image), placed on the DEM's grid, NaN and zero cells
// transparent, with a colour bar and the time in the title:
//
//   Results/Overlay/Thickness/png/thickness_overlay_<frame>.png
//   Results/Overlay/Velocity/png/velocity_overlay_<frame>.png
//   Results/Overlay/Impact/png/impact_overlay_<frame>.png
//
// <frame> is the record's frame number (whole seconds, four digits with leading zeros), as in
// the other frame folders, so the report pairs the three categories and the per-frame exports;
// records that share a frame number leave the later one. Then one looping GIF per category from
// its frame folder, `duration` seconds a frame: thickness_overlay.gif, velocity_overlay.gif and
// impact_overlay.gif in the category folders. `global_norm`: one colour range per category over
// all frames (0 to the largest value); otherwise each frame has its own.
//
// Frames are drawn on the machine's cores; the console gets one line per frame in record order,
// then the GIF lines. A run without records writes nothing and says so in one line. A duration
// that is negative or not finite is an InvalidValue error before anything is written.
void render_overlays_and_gifs(const Talvo2D& sim, const std::vector<double>& xo, const std::vector<double>& yo,
                              const std::vector<double>& t_list, double duration = 0.3, bool global_norm = true);

}  // namespace df
