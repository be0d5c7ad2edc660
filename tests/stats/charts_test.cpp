/*
 * Checks the flow statistics export, the monitor-point charts and the stress chart by running them
 * in temporary folders and reading back the files they write. RunFixture builds thickness and
 * momentum records of a block that moves east from record to record, so each test knows where the
 * maxima fall. png_size reads a written picture to check its pixel size. Tests that rely on the
 * default Results/Data folder first switch the working directory into the temporary folder; the
 * others pass an output folder explicitly. Console output is captured to check the exact messages
 * and warnings.
 */
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "plot/figure.hpp"
#include "raster_fixture.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"
#include "stats/tables.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Returns (width, height), columns first, to match pairs such as (1200, 900).
std::pair<int, int> png_size(const fs::path& p) {
    const auto r = rasterfix::read(p.string());
    return {r.cols, r.rows};
}

// Records of a body moving east over a 20 x 30 grid of 5 m cells.
struct RunFixture {
    // One grid per time in t, so h, uh, vh and t stay index-aligned.
    std::vector<Grid> h, uh, vh;
    std::vector<double> t, xo, yo;
    RunFixture(std::vector<double> times) : t(std::move(times)) {
        // Cell centres: x grows eastward from 500 and y grows with the row index from 800, so row
        // 0 is the southernmost.
        for (int c = 0; c < 30; ++c) xo.push_back(500.0 + 5.0 * c);
        for (int r = 0; r < 20; ++r) yo.push_back(800.0 + 5.0 * r);
        for (std::size_t i = 0; i < t.size(); ++i) {
            Grid h1(20, 30, 0.0), u1(20, 30, 0.0), v1(20, 30, 0.0);
            // Record i shifts a 10 x 8 block 2i columns east; thickness rises from 1.0 to 1.7
            // across it, so the peak is its easternmost column, and uh = 0.5 h gives speed 0.5 in
            // every wet cell.
            for (int r = 5; r < 15; ++r)
                for (int c = 0; c < 8; ++c) {
                    const int cc = c + static_cast<int>(2 * i);
                    h1(r, cc) = 1.0 + 0.1 * c;
                    u1(r, cc) = 0.5 * h1(r, cc);
                }
            h.push_back(h1), uh.push_back(u1), vh.push_back(v1);
        }
    }
};

}  // namespace

TEST(FlowStats, WritesFramesSummaryAndChartsOfTheirSizes) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // 12.3 and 12.8 truncate to the same frame number, so three records give only two frames.
    RunFixture run({2.0, 12.3, 12.8});
    ConsoleCapture cap;
    const FlowSummary s = process_and_export_flow_stats(run.h, run.uh, run.vh, run.xo, run.yo, run.t);
    EXPECT_EQ(cap.text(), "");  // prints nothing
    ASSERT_EQ(s.size(), 3u);
    // 1.0 + 0.1 * 7 at block column 7, x = 500 + 5 * 7; in record 2 the block has moved 4 columns,
    // so column 11 gives x = 555.
    EXPECT_DOUBLE_EQ(s.max_thickness[0], 1.7);
    EXPECT_EQ(s.max_thickness_x[0], 535.0);  // column 7
    EXPECT_EQ(s.max_thickness_y[0], 825.0);  // row 5: the southernmost of the tied cells
    EXPECT_EQ(s.max_thickness_x[2], 555.0);

    const fs::path data("Results/Data");
    // 12.3 s and 12.8 s share frame 0012; the summary keeps both rows.
    std::vector<std::string> frames;
    for (auto& e : fs::directory_iterator(data / "flowmark")) frames.push_back(e.path().filename().string());
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"flow_markers_0002.png", "flow_markers_0012.png"}));
    EXPECT_EQ(png_size(data / "flowmark/flow_markers_0012.png"), std::make_pair(1200, 900));
    EXPECT_EQ(png_size(data / "trajectory_max_speed.png"), std::make_pair(1200, 900));
    EXPECT_EQ(png_size(data / "trajectory_max_thickness.png"), std::make_pair(1200, 900));
    EXPECT_EQ(png_size(data / "curve_speed.png"), std::make_pair(1200, 750));
    EXPECT_EQ(png_size(data / "curve_thickness.png"), std::make_pair(1200, 750));

    const std::string csv = testsupport::read_text(data / "flow_summary.csv");
    // The header plus three rows, one per record, each ending in a line end.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    // 0.5 is the uniform speed uh / h of every wet cell.
    EXPECT_NE(csv.find(std::string(LINE_END) + "12.8,0.5,"), std::string::npos);
}

TEST(FlowStats, WithoutRecordsSkipsTheTrajectoryChartsWithAWarning) {
    testsupport::TempDir dir;
    RunFixture run({});
    ConsoleCapture cap;
    // The nested folder does not exist beforehand; the export has to create it.
    const fs::path out = dir / "deep/Data";
    const FlowSummary s = process_and_export_flow_stats(run.h, run.uh, run.vh, run.xo, run.yo, run.t, out.string());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(cap.text().rfind("⚠️ ", 0), 0u);
    // With no records there are no frames and no trajectory charts, but the curve chart and the
    // CSV are still written.
    EXPECT_FALSE(fs::exists(out / "flowmark"));
    EXPECT_FALSE(fs::exists(out / "trajectory_max_speed.png"));
    EXPECT_FALSE(fs::exists(out / "trajectory_max_thickness.png"));
    EXPECT_TRUE(fs::exists(out / "curve_speed.png"));
    // Only the header is written: its first line end is also the end of the file.
    EXPECT_EQ(testsupport::read_text(out / "flow_summary.csv").find(LINE_END) + std::string(LINE_END).size(),
              testsupport::read_text(out / "flow_summary.csv").size());
}

// Both calls are refused before writing, so the output folder must never appear.
TEST(FlowStats, InputOutsideTheContractIsRefusedBeforeAnyFile) {
    testsupport::TempDir dir;
    RunFixture run({1.0, 2.0});
    const fs::path out = dir / "Data";
    // One time for two records.
    EXPECT_THROW(process_and_export_flow_stats(run.h, run.uh, run.vh, run.xo, run.yo, {1.0}, out.string()),
                 InvalidValue);
    // One x coordinate short of the 30 columns.
    std::vector<double> short_xo(run.xo.begin(), run.xo.end() - 1);
    EXPECT_THROW(process_and_export_flow_stats(run.h, run.uh, run.vh, short_xo, run.yo, run.t, out.string()),
                 InvalidValue);
    EXPECT_FALSE(fs::exists(out));
}

// NaN cells of the thickness are transparent: the frame shows the figure background there.
TEST(FlowStats, NaNThicknessIsTransparentInTheFrame) {
    testsupport::TempDir dir;
    RunFixture run({0.0});
    // Columns 15 to 29; the block of record 0 lies in columns 0 to 7, so the NaN half holds no
    // flow.
    for (int r = 0; r < 20; ++r)
        for (int c = 15; c < 30; ++c) run.h[0](r, c) = NaN;  // eastern half
    ConsoleCapture cap;
    process_and_export_flow_stats(run.h, run.uh, run.vh, run.xo, run.yo, run.t, dir.path().string());
    const auto png = rasterfix::read((dir / "flowmark/flow_markers_0000.png").string());
    // The image: the darkest viridis colour (thickness 0) fills the western half.
    const auto img = rasterfix::find_box(
        png, [](std::array<int, 4> p) { return p[0] > 55 && p[0] < 80 && p[1] < 20 && p[2] > 70 && p[2] < 100; }, 50);
    ASSERT_GT(img.width(), 100);
    // Half a box width east of the image's box lies inside the NaN half, which must show opaque
    // white.
    const auto east = rasterfix::pixel(png, img.x1 + img.width() / 2, (img.y0 + img.y1) / 2);
    EXPECT_EQ(east, (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(MonitorCurves, ThreeChartsTheirLinesAndTheChartFont) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    OrderedMap<MonitorSeries> log;
    log.set("point_1", MonitorSeries{{0.0, 0.5, 1.0}, {1.0, 1.2, 0.8}, {0.0, 2.0, 3.0}, {0.0, 4.8, 7.2}});
    // An empty series beside a filled one; the messages come once per chart, not once per point.
    log.set("point_2", MonitorSeries{});
    ConsoleCapture cap;
    // 2000.0 is the density used to turn the logged h * v^2 into kilopascals.
    plot_monitor_log(log, 2000.0);
    EXPECT_EQ(cap.text(),
              "✅ 已绘制监测点 厚度 变化曲线图：Results/Data\n"
              "✅ 已绘制监测点 速度 变化曲线图：Results/Data\n"
              "✅ 已绘制监测点 冲击力 变化曲线图：Results/Data\n");
    for (const char* f : {"thickness_curve.png", "velocity_curve.png", "impact_curve.png"})
        EXPECT_EQ(png_size(fs::path("Results/Data") / f), std::make_pair(1000, 600)) << f;
    // After the monitor charts are drawn, SimHei must lead the font list and the ASCII minus sign
    // must be on.
    ASSERT_FALSE(plot::font_families().empty());
    EXPECT_EQ(plot::font_families().front(), "SimHei");
    EXPECT_TRUE(plot::ascii_minus());
}

TEST(MonitorCurves, ImpactChartIsInKilopascalsWithTheDensity) {
    // h 2 m at 5 m/s: logged h * v^2 = 50; with rho 2000: 100 kPa.
    MonitorSeries s{{0.0, 1.0}, {2.0, 0.0}, {5.0, 0.0}, {50.0, 0.0}};
    // The second sample has h 0 and v 0, so its impact is 0.
    EXPECT_EQ(monitor_impact_kpa(s, 2000.0), (std::vector<double>{100.0, 0.0}));
}

TEST(TauChart, DrawsPascalsAtThreeThousandByEighteenHundred) {
    testsupport::TempDir dir;
    History h;
    h.set("time", {0.0, 0.1, 0.2});
    h.set("tau_lam_c", {1.0, 1.1, 1.2});
    // A gap in one series and a series of nothing but NaN must still be drawn without failing.
    h.set("tau_mu_p", {2.0, NaN, 2.2});
    h.set("tau_dyn", {NaN, NaN, NaN});
    // Before any monitor chart the default fonts still hold a CJK family for the Chinese texts.
    bool cjk = false;
    for (const auto& f : plot::font_families()) cjk |= f.find("WenQuanYi") != std::string::npos || f == "SimHei";
    EXPECT_TRUE(cjk);
    plot_tau_contributions(h, 1800.0, (dir / "mcv_tau_time.png").string());
    EXPECT_EQ(png_size(dir / "mcv_tau_time.png"), std::make_pair(3000, 1800));
    // 0.5 * 1800 = 900: the value is multiplied by the density, and NaN passes through unchanged.
    EXPECT_EQ(stress_in_pascals({0.5, NaN}, 1800.0)[0], 900.0);
    EXPECT_TRUE(std::isnan(stress_in_pascals({0.5, NaN}, 1800.0)[1]));
}

TEST(TauChart, MissingKeyOrFolderFails) {
    testsupport::TempDir dir;
    History h;
    h.set("time", {0.0});
    h.set("tau_lam_c", {1.0});
    h.set("tau_mu_p", {1.0});
    // tau_dyn is missing, so the call fails with MissingKey before any file is written.
    EXPECT_THROW(plot_tau_contributions(h, 1800.0, (dir / "a.png").string()), MissingKey);
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    h.set("tau_dyn", {1.0});
    // With all keys present, a folder that does not exist still makes the call fail.
    EXPECT_THROW(plot_tau_contributions(h, 1800.0, (dir / "missing/a.png").string()), Error);
}

TEST(FlowStats, ReadsTheRecordsOfTheSolverObject) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture cap;
    RunFixture run({0.5, 1.5});
    Talvo2D sim(Grid(20, 30, 0.0), run.h[0], 5.0, 5.0);
    // The records are assigned directly, and this overload takes them from the object instead of
    // separate vectors.
    sim.h_record = run.h, sim.uh_record = run.uh, sim.vh_record = run.vh;
    const FlowSummary s = process_and_export_flow_stats(sim, run.xo, run.yo, run.t);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.time, run.t);
    // Time 1.5 truncates to frame 0001.
    EXPECT_TRUE(fs::exists("Results/Data/flowmark/flow_markers_0001.png"));
}

// Records without flow (all zero) or without any value (all NaN) still give every picture.
TEST(FlowStats, FlatAndEmptyRecordsAreDrawnWithoutMarkers) {
    testsupport::TempDir dir;
    RunFixture run({0.0, 1.0});
    // Record 0 has no thickness and no momentum; record 1 has NaN thickness everywhere.
    run.h[0].fill(0.0), run.uh[0].fill(0.0);
    run.h[1].fill(NaN);
    ConsoleCapture cap;
    const FlowSummary s =
        process_and_export_flow_stats(run.h, run.uh, run.vh, run.xo, run.yo, run.t, dir.path().string());
    EXPECT_EQ(s.max_speed[0], 0.0);
    // With every speed 0, the maximum falls on the first cell, row 0 and column 0, so x = 500.
    EXPECT_EQ(s.max_speed_x[0], 500.0);
    EXPECT_TRUE(std::isnan(s.max_thickness[1]));
    for (const char* f : {"flowmark/flow_markers_0000.png", "flowmark/flow_markers_0001.png",
                          "trajectory_max_speed.png", "trajectory_max_thickness.png", "curve_speed.png"})
        EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
    const std::string csv = testsupport::read_text(dir / "flow_summary.csv");
    // The NaN maxima and their positions become empty fields, while the means are written as 0.0.
    EXPECT_NE(csv.find(std::string(LINE_END) + "1.0,,,,,,,0.0,0.0" + LINE_END), std::string::npos) << csv;
}
