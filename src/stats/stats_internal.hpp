// Helpers shared by the statistics sources; not part of the library's interface.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/grid.hpp"

namespace df {

// Sum of n values by blocked pairwise summation (the usual accurate array sum).
double pairwise_sum(const double* a, std::size_t n);

// Creates a folder with its missing parents; an existing folder is fine. An empty path
// creates nothing. Throws IoError naming the folder when it cannot be created.
void make_dirs(const std::filesystem::path& dir);

// Percentile q (0..100) of the values by linear interpolation between the closest ranks.
// Reorders `values`; NaN must not be among them. Requires at least one value.
double percentile(std::vector<float>& values, double q);

// Bounds of a raster in its own coordinates.
struct Extent {
    double left = 0.0, right = 1.0, bottom = 0.0, top = 1.0;
};

// The bounds of the raster at `path` (GDAL's error when it cannot be opened).
Extent raster_extent(const std::string& path);

// The background of a maximum map, rows south first, ready to draw.
struct Background {
    Extent extent;
    bool rgb = false;
    std::array<GridF, 3> bands;  // rgb: stretched to 0..1
    GridF gray;                  // one or two bands: the first, NaN for no-data
    GridF cover;                 // rgb placed on another grid: the share of each cell that the
                                 // image covers (0..1); empty when it covers every cell
    double lo = 0.0, hi = 1.0;   // grey range
};

// Reads the background raster: three or more bands as a true-colour image stretched together
// between the 2nd and 98th percentiles, otherwise the first band in grey over its own 2nd to
// 98th percentile range.
Background read_background(const std::string& path);

// The overlay of a maximum map: values <= 0 (and no-data) become NaN; vmax is the 98th
// percentile of what remains, 1.0 when nothing does.
struct Overlay {
    GridF values;
    double vmax = 1.0;
};
Overlay max_overlay(const GridF& arr);

// The six run-time maximum grids (rows south first; impact in pascals).
struct MaxGrids {
    const GridF& speed;
    const GridF& speed_time;
    const GridF& thickness;
    const GridF& thickness_time;
    const GridF& impact;
    const GridF& impact_time;
};

// The whole export of the run-time maxima (save_runtime_max_maps on the solver's grids).
void save_max_grids(const MaxGrids& grids, const std::string& out_dir);

// Draws one maximum map: the background (when there is one) over its own extent, the overlay
// (viridis over 0..vmax, opacity `alpha`) over `value_extent`, axes spanning `value_extent`, the
// title and a colour bar labelled `clabel`; a 6 x 5 inch PNG at 200 dots per inch.
void draw_max_map(const Background* bg, const Overlay& ov, const Extent& value_extent, const std::string& out_png,
                  const std::string& title, const std::string& clabel, double alpha = 0.85);

struct RecordStats;

// One flow-marker frame: the thickness map with the speed and thickness maxima marked,
// titled "t = <t with one decimal> s"; 8 x 6 inches at 150 dots per inch.
void draw_flow_marker_frame(const Grid& h, const std::vector<double>& xo, const std::vector<double>& yo,
                            const RecordStats& s, double t, const std::string& out_png);

// A trajectory chart: contour lines of the last thickness grid and one marker per record at
// (px, py) coloured by `values` through `cmap`; 8 x 6 inches at 150 dots per inch.
void draw_trajectory_chart(const Grid& h_last, const std::vector<double>& xo, const std::vector<double>& yo,
                           const std::vector<double>& px, const std::vector<double>& py,
                           const std::vector<double>& values, const std::string& cmap, const std::string& clabel,
                           const std::string& title, const std::string& out_png);

// A time-curve chart of a maximum and a mean column; 8 x 5 inches at 150 dots per inch.
void draw_curve_chart(const std::vector<double>& time, const std::vector<double>& maxv, const std::string& max_color,
                      const std::string& max_label, const std::vector<double>& avgv, const std::string& avg_color,
                      const std::string& avg_label, const std::string& title, const std::string& ylabel,
                      const std::string& out_png);

struct MonitorSeries;

// The monitor impact chart's values in kilopascals: rho * (h * v^2) / 1000 from the logged
// h * v^2.
std::vector<double> monitor_impact_kpa(const MonitorSeries& s, double rho);

// A kinematic stress column of the history (m²/s²) in pascals: each value times rho.
std::vector<double> stress_in_pascals(const std::vector<double>& kinematic, double rho);

}  // namespace df
