// Default post-processing settings: the switches and values that `run_quillan` reads when the
// case run is given no settings of its own.
#pragma once

#include "common/ordered_map.hpp"

namespace df {

// Keys: frame_interval (integer), export_monitor, tessily, draw_3d, export_stats,
// export_overlays, overlay_global_norm, export_runtime_max, export_gifs, export_history_csv
// (switches, tested for truth), overlay_duration (seconds per overlay frame).
extern const Settings POST_CFG;

}  // namespace df
