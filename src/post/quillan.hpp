// Post-processing of a finished run: the switched steps that turn the run records into tables,
// curves, per-frame maps and rasters, maximum maps and animations under "Results".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "platform/paths/paths.hpp"
#include "solver/talvo.hpp"

namespace df {

// Runs, in this order and each behind its switch in `cfg` (POST_CFG when absent; a missing key
// takes its default, true for every switch):
//   1. export_monitor: the monitor workbook, the fallback tables when it fails, the curves
//      (only when the solver logged at least one monitor point);
//   2. tessily: thickness, speed and impact frames of records 0, k, 2k, ... (k = frame_interval,
//      default 1), with the 3-D panel when draw_3d;
//   3. export_stats: the flow statistics of every record;
//   4. export_overlays: the overlay frames (overlay_duration, default 0.3 s; overlay_global_norm);
//   5. export_runtime_max: the maximum maps in "Results/Max";
//   6. export_gifs: "thickness.gif", "velocity.gif" and "impact.gif", 0.3 s a frame;
//   7. export_history_csv: the history table "<model>_history.csv".
// Paths are relative to the current directory (the case folder). A frame_interval that is 0
// once truncated, or that is no whole number, is an InvalidValue error before anything is
// written. Only the workbook is guarded: any other error ends post-processing at once.
void run_quillan(const Talvo2D& sim, const std::vector<double>& xo, const std::vector<double>& yo,
                 const std::vector<double>& t_list, const std::optional<Settings>& cfg = std::nullopt);

// The monitor series as one table per point: <out_dir>/<key>.csv, UTF-8 with a byte-order mark,
// CR LF line ends, the header time,h,v,impact and one line per step (as many as the shortest of
// the four lists). Prints "[WARN] monitor log fallback CSV saved: <out_dir>".
void _fallback_save_monitor_csv(const OrderedMap<MonitorSeries>& monitor_log,
                                const std::string& out_dir = "Results/Data/monitor_log_csv");

// Other names of the per-frame exporters.
void save_thickness_plot(const Grid& h, double t, const std::vector<double>& xo, const std::vector<double>& yo,
                         const std::optional<std::string>& out_dir = std::nullopt, bool draw_3d = true);
void save_velocity_plot(const Grid& h, const Grid& uh, const Grid& vh, double t, const std::vector<double>& xo,
                        const std::vector<double>& yo, const std::optional<std::string>& out_dir = std::nullopt,
                        bool draw_3d = true);
void save_impact_force_plot(const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t,
                            const std::vector<double>& xo, const std::vector<double>& yo,
                            const std::optional<std::string>& out_dir = std::nullopt, bool draw_3d = true);

// Forwarding to the case's paths.
std::string _get_ref_tif_path();
std::string _get_image_tif_path();
std::string get_local_results_path(const std::string& subdir);
OutputDirs get_output_dirs(const std::string& out_dir);

}  // namespace df
