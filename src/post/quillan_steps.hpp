// The operations run_quillan calls, as a table, so that the order and the switches of the
// driver can be checked without drawing anything. Not part of the library's interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "solver/talvo.hpp"

namespace df {

struct QuillanSteps {
    using Log = OrderedMap<MonitorSeries>;
    using Coords = std::vector<double>;
    std::function<void(const Log&)> save_monitor_log;
    std::function<void(const Log&)> fallback_save_monitor_csv;
    std::function<void(const Log&, double rho)> plot_monitor_log;
    std::function<void(const Grid& h, double t, const Coords&, const Coords&, bool draw_3d)> export_thickness_frame;
    std::function<void(const Grid& h, const Grid& uh, const Grid& vh, double t, const Coords&, const Coords&,
                       bool draw_3d)>
        export_velocity_frame;
    std::function<void(const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t, const Coords&,
                       const Coords&, bool draw_3d)>
        export_impact_frame;
    std::function<void(const Talvo2D&, const Coords&, const Coords&, const Coords& t_list)> flow_stats;
    std::function<void(const Talvo2D&, const Coords&, const Coords&, const Coords& t_list, double duration,
                       bool global_norm)>
        render_overlays;
    std::function<void(const Talvo2D&, const Coords&, const Coords&, const std::string& out_dir)> runtime_max;
    std::function<void(const std::string& folder, const std::string& output_name, const std::string& prefix,
                       double duration)>
        gif;
    std::function<void(const OrderedMap<std::vector<double>>& history, const std::string& model_name)> history_csv;

    // Threads for the independent jobs of a step (the frames of step 2, the three GIFs of step 6):
    // 1 runs every call on the caller in order; 0 uses every core; more, at most that many.
    // Jobs that write the same file keep their order, and the console lines of the jobs are
    // printed in the order of the calls. Only entries that may run at the same time allow more.
    unsigned max_threads = 1;
};

class GifFrameStore;

// The table of the real operations, whose jobs may run on `max_threads` threads (0: every core).
// With `frames`, each frame picture of step 2 is also kept as a GIF frame when it is drawn, and
// step 6 takes the frames from there instead of decoding the PNG files again.
QuillanSteps quillan_default_steps(unsigned max_threads = 0, GifFrameStore* frames = nullptr);
#define DF_QUILLAN_HAS_POST_THREADS 1

// run_quillan over the given table, with the settings `cfg` (not optional here).
void run_quillan_with(const QuillanSteps& steps, const Talvo2D& sim, const std::vector<double>& xo,
                      const std::vector<double>& yo, const std::vector<double>& t_list, const Settings& cfg);

// The record indices of step 2: 0, k, 2k, ... below `count` (none when k < 0).
std::vector<std::size_t> select_records(std::int64_t k, std::size_t count);
// Settings read the driver's way.
std::int64_t setting_whole_number(const Settings& cfg, const std::string& key, std::int64_t fallback);
double setting_double(const Settings& cfg, const std::string& key, double fallback);
bool setting_truth(const Settings& cfg, const std::string& key);

}  // namespace df
