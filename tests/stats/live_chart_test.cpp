#include <tcl.h>

#include <string>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "stats/live_chart.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {
std::vector<double> ramp(int n, double a) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(a * i);
    return v;
}
}  // namespace

TEST(LiveMcvChart, RedrawsAtMostAFewTimesPerSecond) {
    auto chart = LiveMcvChart::open();
    if (!chart) GTEST_SKIP() << "no display";
    EXPECT_STREQ(Tcl_GetVar(chart->interp(), "::mcv_chart_closed", TCL_GLOBAL_ONLY), "0");
    for (int k = 1; k <= 20; ++k) chart->update(ramp(k, 0.1), ramp(k, 0.01), ramp(k, 0.02), ramp(k, 0.03), ramp(k, 0.04));
    // The first update draws; the next ones, within the redraw interval, only keep nothing.
    EXPECT_EQ(chart->draw_count(), 1);
    ASSERT_EQ(Tcl_Eval(chart->interp(), "list [image width mcv_chart_image] [image height mcv_chart_image] [wm title .]"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(chart->interp()), "640 480 {MCV 参数演化}");
    // The figure is drawn into the image: its white background shows at the corner.
    ASSERT_EQ(Tcl_Eval(chart->interp(), "mcv_chart_image get 0 0"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(chart->interp()), "255 255 255");
}

TEST(LiveMcvChart, AClosedWindowIsNoLongerDrawn) {
    auto chart = LiveMcvChart::open();
    if (!chart) GTEST_SKIP() << "no display";
    chart->redraw();
    ASSERT_EQ(Tcl_Eval(chart->interp(), "wm protocol . WM_DELETE_WINDOW"), TCL_OK);
    const std::string on_close = Tcl_GetStringResult(chart->interp());
    ASSERT_EQ(Tcl_Eval(chart->interp(), on_close.c_str()), TCL_OK);
    EXPECT_TRUE(chart->closed());
    const int before = chart->draw_count();
    chart->redraw();
    EXPECT_EQ(chart->draw_count(), before);
}

TEST(LiveMcvChart, AnMcvSolverShowsTheChartOnceInstalled) {
    install_live_mcv_chart();
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture cap;
    Grid b(12, 12, 0.0), h(12, 12, 0.0);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) b(r, c) = 10.0 - 0.5 * c;
    for (int r = 4; r < 8; ++r)
        for (int c = 2; c < 5; ++c) h(r, c) = 1.0;
    TalvoOptions opt;
    opt.model = "mcv";
    Talvo2D sim(b, h, 5.0, 5.0, opt);
    set_mcv_chart_factory({});
    auto live = std::dynamic_pointer_cast<LiveMcvChart>(sim.chart);
    if (!live) GTEST_SKIP() << "no display";
    for (int k = 0; k < 5; ++k) sim.step(0.01);
    EXPECT_GE(live->draw_count(), 1);
}

TEST(LiveMcvChart, NothingIsShownWithoutADisplay) {
    const char* d = std::getenv("DISPLAY");
    const std::string saved = d ? d : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(LiveMcvChart::open(), nullptr);
    if (d) setenv("DISPLAY", saved.c_str(), 1);
}
