/*
 * Holds the default post-processing settings as one constant table: frames every 1 s of time,
 * every export switch on, and overlay animation frames of 0.3 s each.
 */
#include "platform/quillan_config/quillan_config.hpp"

namespace df {

const Settings POST_CFG = {
    {"frame_interval", Value(1)},
    {"export_monitor", Value(true)},
    {"tessily", Value(true)},
    {"draw_3d", Value(true)},
    {"export_stats", Value(true)},
    {"export_overlays", Value(true)},
    {"overlay_global_norm", Value(true)},
    {"export_runtime_max", Value(true)},
    {"export_gifs", Value(true)},
    {"export_history_csv", Value(true)},
    {"overlay_duration", Value(0.3)},
};

}  // namespace df
