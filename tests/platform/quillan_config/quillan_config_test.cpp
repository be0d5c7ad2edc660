/*
 * Pins the post-processing defaults in POST_CFG: the exact ordered key list, frame_interval as the
 * integer 1, every switch turned on and overlay_duration at 0.3.
 */
#include <gtest/gtest.h>

#include "platform/quillan_config/quillan_config.hpp"

using namespace df;

// Every setting that post-processing reads, with the kind it reads it as.
TEST(PostCfg, HoldsEverySettingOfPostProcessing) {
    // The keys are compared as an ordered list, so adding, removing or reordering a setting fails
    // this test.
    EXPECT_EQ(POST_CFG.keys(),
              (std::vector<std::string>{"frame_interval", "export_monitor", "tessily", "draw_3d", "export_stats",
                                        "export_overlays", "overlay_global_norm", "export_runtime_max", "export_gifs",
                                        "export_history_csv", "overlay_duration"}));
    EXPECT_EQ(POST_CFG.at("frame_interval"), Value(1));
    EXPECT_TRUE(POST_CFG.at("frame_interval").is_integer());
    // Each switch is checked only for being on; its exact stored kind is not pinned.
    for (const char* key : {"export_monitor", "tessily", "draw_3d", "export_stats", "export_overlays",
                            "overlay_global_norm", "export_runtime_max", "export_gifs", "export_history_csv"})
        EXPECT_TRUE(POST_CFG.at(key).truthy()) << key;
    EXPECT_EQ(POST_CFG.at("overlay_duration").as_double(), 0.3);
}
