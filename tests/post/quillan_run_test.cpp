// run_quillan with the real operations on a small case folder.
#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "post/post_fixture.hpp"
#include "post/quillan.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace {

// The real operations run on a 6×8 case with a reference DEM written as z_dem.tif. There are two
// monitor points, the second with no samples.
class Run : public ::testing::Test {
protected:
    static constexpr int kRows = 6, kCols = 8;
    void SetUp() override {
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
        write_dem(tmp_ / "z_dem.tif", kRows, kCols);
        sim_ = make_sim(kRows, kCols, times_);
        sim_->monitor_log.set("point_1", MonitorSeries{{0.0, 0.1}, {1.2, 1.1}, {0.0, 0.5}, {0.0, 0.275}});
        // The empty series yields a CSV with only its header when the fallback is used.
        sim_->monitor_log.set("point_2", MonitorSeries{});
    }
    // With no value given, run_quillan receives no settings at all, not an empty set.
    void run(const std::optional<Settings>& cfg = std::nullopt) {
        testsupport::ConsoleCaptureInto capture(console_);
        run_quillan(*sim_, xo_of(kCols), yo_of(kRows), times_, cfg);
    }
    // Index of the first console line that begins with `start` (npos when none).
    std::size_t line_of(const std::string& start) const {
        std::istringstream is(console_);
        std::string line;
        for (std::size_t i = 0; std::getline(is, line); ++i)
            if (line.rfind(start, 0) == 0) return i;
        return std::string::npos;
    }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::vector<double> times_{0.5, 1.0, 1.5};
    std::unique_ptr<Talvo2D> sim_;
    std::string console_;
};

}  // namespace

TEST_F(Run, WithoutSettingsEveryDefaultStepWritesItsFiles) {
    run();
    const fs::path R = tmp_ / "Results";
    for (const char* rel : {"Data/monitor_log.xlsx", "Data/thickness_curve.png", "Data/flow_summary.csv",
                            "Data/voellmy_history.csv", "Depth/png/thickness_0000.png", "Depth/png/thickness_0001.png",
                            "Velocity/tif/velocity_0001.tif", "Impact/txt/impact_0001.txt", "Depth/thickness.gif",
                            "Velocity/velocity.gif", "Impact/impact.gif", "Max/max_speed.tif"})
        EXPECT_TRUE(fs::exists(R / rel)) << rel << "\n" << console_;
    // Records at 0.5 s and 1.0 s... and 1.5 s share frames 0000 and 0001: the later one stays.
    EXPECT_EQ(read_gif(R / "Depth" / "thickness.gif").frames.size(), 2u);
    // The fallback folder appears only when the workbook fails.
    EXPECT_FALSE(fs::exists(R / "Data" / "monitor_log_csv"));

    // The steps' own lines come in the driver's order.
    const std::vector<std::size_t> order = {line_of("✅ 已保存监测点数据到："),
                                            line_of("✅ 叠加帧已输出："),
                                            line_of("✅ 运行期最大值与出现时间已输出"),
                                            line_of("✅ 已成功生成 GIF: Results/Depth/thickness.gif"),
                                            line_of("✅ 已成功生成 GIF: Results/Velocity/velocity.gif"),
                                            line_of("✅ 已成功生成 GIF: Results/Impact/impact.gif"),
                                            line_of("✅ 历史数据已保存至 ")};
    // Every line must be found first; npos is the largest value, so a missing line would otherwise
    // still sort last.
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_NE(order[i], std::string::npos) << i << "\n" << console_;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << console_;
}

// A folder with the workbook's name makes the workbook write fail and sends the monitor data to
// the fallback.
TEST_F(Run, WorkbookThatCannotBeWrittenLeavesTheFallbackTables) {
    fs::create_directories(tmp_ / "Results" / "Data" / "monitor_log.xlsx");  // a folder in its place
    Settings cfg{{"tessily", Value(false)},
                 {"export_stats", Value(false)},
                 {"export_overlays", Value(false)},
                 {"export_runtime_max", Value(false)},
                 {"export_gifs", Value(false)}};
    run(cfg);
    EXPECT_NE(line_of("[WARN] save_monitor_log failed, fallback to CSV: "), std::string::npos) << console_;
    EXPECT_NE(line_of("[WARN] monitor log fallback CSV saved: Results/Data/monitor_log_csv"), std::string::npos);
    const fs::path csv = tmp_ / "Results" / "Data" / "monitor_log_csv";
    // Each point's CSV starts with a UTF-8 BOM, uses CRLF line ends and writes whole values with
    // ".0".
    EXPECT_EQ(testsupport::read_text(csv / "point_1.csv"),
              "\xEF\xBB\xBFtime,h,v,impact\r\n0.0,1.2,0.0,0.0\r\n0.1,1.1,0.5,0.275\r\n");
    EXPECT_EQ(testsupport::read_text(csv / "point_2.csv"), "\xEF\xBB\xBFtime,h,v,impact\r\n");
    // The curves are still drawn after the fallback, and the history still runs.
    EXPECT_TRUE(fs::exists(tmp_ / "Results" / "Data" / "velocity_curve.png"));
    EXPECT_TRUE(fs::exists(tmp_ / "Results" / "Data" / "voellmy_history.csv"));
}

// The bad interval is refused before any step, so not even the Results folder is created.
TEST_F(Run, ZeroFrameIntervalWritesNothing) {
    EXPECT_THROW(run(Settings{{"frame_interval", Value(0)}, {"tessily", Value(false)}}), InvalidValue);
    EXPECT_FALSE(fs::exists(tmp_ / "Results"));
}

// Without the DEM, the maximum-map step raises NotFound; the overlays before it still run.
TEST_F(Run, MissingReferenceDemEndsPostProcessingAtTheMaximumMaps) {
    fs::remove(tmp_ / "z_dem.tif");
    Settings cfg{{"tessily", Value(false)}, {"export_stats", Value(false)}};
    try {
        run(cfg);
        FAIL() << "ran without z_dem.tif";
    } catch (const NotFound& e) {
        EXPECT_NE(std::string(e.what()).find("未找到参考 DEM："), std::string::npos) << e.what();
    }
    // The history step, after the GIFs, is never reached.
    EXPECT_FALSE(fs::exists(tmp_ / "Results" / "Data" / "voellmy_history.csv"));
    // The category GIFs of the step after the maximum maps are not made (the overlays, before
    // it, make theirs).
    for (const char* gif : {"Depth", "Velocity", "Impact"})
        EXPECT_EQ(line_of(std::string("✅ 已成功生成 GIF: Results/") + gif), std::string::npos) << gif;
}
