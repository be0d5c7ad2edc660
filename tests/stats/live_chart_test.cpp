/*
 * Tests the live MCV chart, a Tk window driven through a Tcl interpreter, and how the solver and
 * the case runner feed it. Each test that needs a window skips when LiveMcvChart::open returns
 * null, as it does with DISPLAY unset. The chart draws on the first update and holds later updates
 * that arrive within its redraw interval; finish then draws whatever steps are still undrawn. A
 * factory installed before a Talvo2D with model "mcv" is built gives that solver its chart.
 * Clearing the factory afterwards keeps later solvers from getting one. A recording chart checks
 * that the run loop calls finish once, after the last update.
 */
#include <tcl.h>

#include <string>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "runner/sundrel.hpp"
#include "stats/live_chart.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {
// Builds 0, a, 2a, ... for n values, so the k-th call gives every series k points, as a growing
// history would.
std::vector<double> ramp(int n, double a) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(a * i);
    return v;
}
}  // namespace

TEST(LiveMcvChart, RedrawsAtMostAFewTimesPerSecond) {
    auto chart = LiveMcvChart::open();
    if (!chart) GTEST_SKIP() << "no display";
    // The Tcl variable ::mcv_chart_closed reads "0" while the window is open.
    EXPECT_STREQ(Tcl_GetVar(chart->interp(), "::mcv_chart_closed", TCL_GLOBAL_ONLY), "0");
    for (int k = 1; k <= 20; ++k)
        chart->update(ramp(k, 0.1), ramp(k, 0.01), ramp(k, 0.02), ramp(k, 0.03), ramp(k, 0.04));
    // The first update draws; the next ones, within the redraw interval, only keep nothing.
    EXPECT_EQ(chart->draw_count(), 1);
    // Asks Tcl for the image size and the window title as one list, so a single string compare
    // checks all three.
    ASSERT_EQ(
        Tcl_Eval(chart->interp(), "list [image width mcv_chart_image] [image height mcv_chart_image] [wm title .]"),
        TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(chart->interp()), "640 480 {MCV 参数演化}");
    // The figure is drawn into the image: its white background shows at the corner.
    ASSERT_EQ(Tcl_Eval(chart->interp(), "mcv_chart_image get 0 0"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(chart->interp()), "255 255 255");
}

TEST(LiveMcvChart, AClosedWindowIsNoLongerDrawn) {
    auto chart = LiveMcvChart::open();
    if (!chart) GTEST_SKIP() << "no display";
    chart->redraw();
    // Reads the script bound to the window's close button and runs it, as a click on close would,
    // without needing a window manager.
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
    // Clearing the factory right after the solver is built leaves this solver's chart in place but
    // stops later solvers from getting one.
    set_mcv_chart_factory({});
    auto live = std::dynamic_pointer_cast<LiveMcvChart>(sim.chart);
    if (!live) GTEST_SKIP() << "no display";
    for (int k = 0; k < 5; ++k) sim.step(0.01);
    EXPECT_GE(live->draw_count(), 1);
}

// A short run: 12 x 12 cells, a block of 1 m on a slope.
std::unique_ptr<Talvo2D> small_mcv_run() {
    Grid b(12, 12, 0.0), h(12, 12, 0.0);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) b(r, c) = 10.0 - 0.5 * c;
    for (int r = 4; r < 8; ++r)
        for (int c = 2; c < 5; ++c) h(r, c) = 1.0;
    TalvoOptions opt;
    opt.model = "mcv";
    auto sim = std::make_unique<Talvo2D>(b, h, 5.0, 5.0, opt);
    init_records(*sim);
    return sim;
}

// Steps given within the redraw interval are not lost: the end of the run draws them.
TEST(LiveMcvChart, TheEndOfTheRunDrawsTheLastStep) {
    auto chart = LiveMcvChart::open();
    if (!chart) GTEST_SKIP() << "no display";
    for (int k = 1; k <= 20; ++k)
        chart->update(ramp(k, 0.1), ramp(k, 0.01), ramp(k, 0.02), ramp(k, 0.03), ramp(k, 0.04));
    ASSERT_EQ(chart->draw_count(), 1);
    // drawn_steps counts the points in the last drawing; the first update held one.
    EXPECT_EQ(chart->drawn_steps(), 1u);
    chart->finish();
    EXPECT_EQ(chart->draw_count(), 2);
    EXPECT_EQ(chart->drawn_steps(), 20u);
    chart->finish();  // nothing new: no second drawing
    EXPECT_EQ(chart->draw_count(), 2);
}

// The case runner's time loop ends the chart on the run's last step, however fast the run was.
TEST(LiveMcvChart, ARunEndsWithEveryStepShown) {
    install_live_mcv_chart();
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture cap;
    auto sim = small_mcv_run();
    set_mcv_chart_factory({});
    auto live = std::dynamic_pointer_cast<LiveMcvChart>(sim->chart);
    if (!live) GTEST_SKIP() << "no display";
    run_simulation(*sim, 0.1, 0.01, 0.0, 0.05);
    const std::size_t steps = sim->history.at("time").size();
    ASSERT_GT(steps, 1u);
    EXPECT_EQ(live->drawn_steps(), steps);
}

// The end-of-run call comes once, after the last update, also when the flow stops early.
TEST(McvChartEndOfRun, TheTimeLoopCallsItOnceAfterTheLastStep) {
    // Records each call by name, and each update with the length of its time series, so the test
    // can check both the order and the count of calls.
    struct Recorder : McvChart {
        std::vector<std::string> calls;
        void update(const std::vector<double>& t, const std::vector<double>&, const std::vector<double>&,
                    const std::vector<double>&, const std::vector<double>&) override {
            calls.push_back("update " + std::to_string(t.size()));
        }
        void finish() override { calls.push_back("finish"); }
    };
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture cap;
    for (const double tall : {0.05, 1000.0}) {  // to the end time / until nothing moves
        auto recorder = std::make_shared<Recorder>();
        set_mcv_chart_factory([recorder] { return recorder; });
        auto sim = small_mcv_run();
        set_mcv_chart_factory({});
        run_simulation(*sim, tall, 0.01, 0.0, 0.05);
        const std::size_t steps = sim->history.at("time").size();
        // There must be one update per history entry plus one finish. With 5 entries that makes 6
        // calls: the fifth is "update 5" and the last is "finish".
        ASSERT_EQ(recorder->calls.size(), steps + 1) << tall;
        EXPECT_EQ(recorder->calls[steps - 1], "update " + std::to_string(steps)) << tall;
        EXPECT_EQ(recorder->calls.back(), "finish") << tall;
    }
}

TEST(LiveMcvChart, NothingIsShownWithoutADisplay) {
    // DISPLAY is copied into a string before unsetenv, because unsetenv may invalidate the pointer
    // getenv returned.
    const char* d = std::getenv("DISPLAY");
    const std::string saved = d ? d : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(LiveMcvChart::open(), nullptr);
    if (d) setenv("DISPLAY", saved.c_str(), 1);
}
