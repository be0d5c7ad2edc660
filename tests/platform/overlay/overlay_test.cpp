// The overlay stand-in accepts the post-processing call, says what it skipped and writes nothing.
#include <gtest/gtest.h>

#include "common/console.hpp"
#include "platform/overlay/overlay.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;

TEST(OverlayStandIn, PrintsOneLineAndWritesNothing) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    ConsoleCapture capture;
    Talvo2D sim(Grid(3, 3, 0.0), Grid(3, 3, 0.0), 1.0, 1.0);
    capture.clear();
    render_overlays_and_gifs(sim, {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, {0.5, 1.0}, 1.5, false);
    EXPECT_EQ(capture.text(), "⚠️ 叠加图模块未安装，跳过叠加帧与叠加动画。\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
