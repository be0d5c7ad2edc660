/*
 * Checks show_rain_diagnostics, which prints one summary line from the time, rain_factor,
 * lambda_w_eff and phi_eff_deg history columns and writes a chart under Results/Data. Each test
 * works in a fresh TempDir made current by ScopedCwd and captures console output with
 * ConsoleCapture. The cases cover the last-value report, an empty history that prints dashes and
 * makes no folder, a chart write that fails and only warns, and odd column shapes that must not
 * throw.
 */
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "platform/visualize/visualize.hpp"
#include "support/test_support.hpp"

using namespace df;

TEST(RainDiagnostics, ReportsTheLastValuesOfTheRun) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    HistoryColumns history;
    history.set("time", {0.0, 0.1, 0.2});
    // The last lambda entry is NaN, yet the expected report shows 0.35, the last finite value,
    // while the step count still counts all three rows.
    history.set("lambda_w_eff", {0.3, 0.35, std::nan("")});
    history.set("phi_eff_deg", {30.0, 29.5, 29.0});
    history.set("rain_factor", {0.0, 0.25, 0.5});
    ConsoleCapture capture;
    show_rain_diagnostics(history);
    EXPECT_EQ(capture.text(),
              ">>> 降雨诊断：共 3 步，末步降雨因子 = 0.5，有效孔压比 λw_eff = 0.35，有效摩擦角 φ_eff = 29.0 deg\n");
    // The chart lands under Results/Data in the working directory set above.
    EXPECT_TRUE(std::filesystem::is_regular_file("Results/Data/rain_diagnostics.png"));
}

TEST(RainDiagnostics, AnEmptyHistoryIsReportedWithoutValues) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture capture;
    // With no columns at all, each reported value is shown as a dash.
    show_rain_diagnostics(HistoryColumns{});
    EXPECT_EQ(capture.text(),
              ">>> 降雨诊断：共 0 步，末步降雨因子 = -，有效孔压比 λw_eff = -，有效摩擦角 φ_eff = - deg\n");
    // An empty history draws no chart, so not even the Results folder is made.
    EXPECT_FALSE(std::filesystem::exists("Results"));
}

TEST(RainDiagnostics, AChartThatCannotBeWrittenIsAWarningNotAnError) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // A file named Results blocks the chart's folder, which forces the chart write to fail.
    testsupport::write_text("Results", "a file where the folder should be");
    HistoryColumns history;
    history.set("time", {0.0});
    history.set("rain_factor", {0.0});
    ConsoleCapture capture;
    EXPECT_NO_THROW(show_rain_diagnostics(history));
    // The warning starts on a new line after the report line, and the call still returns normally.
    EXPECT_NE(capture.text().find("\n⚠️ 降雨诊断图绘制失败："), std::string::npos) << capture.text();
}

// Each vector is one history column, and all four are set even when empty.
struct RainHistoryCase {
    const char* name;
    std::vector<double> time, rain_factor, lambda_w_eff, phi_eff_deg;
};

class RainHistoryShapes : public ::testing::TestWithParam<RainHistoryCase> {};

// A run that took no step, or whose columns hold no finite value, still ends the step normally.
TEST_P(RainHistoryShapes, NeverEndTheRun) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    const RainHistoryCase& c = GetParam();
    HistoryColumns history;
    history.set("time", c.time);
    history.set("lambda_w_eff", c.lambda_w_eff);
    history.set("phi_eff_deg", c.phi_eff_deg);
    history.set("rain_factor", c.rain_factor);
    ConsoleCapture capture;
    EXPECT_NO_THROW(show_rain_diagnostics(history));
    // rfind starting at position 0 can only match at the start, so this checks that the output
    // begins with the report and its step count, for example 2 for NoFiniteValue.
    EXPECT_EQ(capture.text().rfind(">>> 降雨诊断：共 " + std::to_string(c.time.size()) + " 步", 0), 0u)
        << capture.text();
}

// A quiet NaN that fills every column of the NoFiniteValue case.
const double kNaN = std::nan("");

// The name generator gives each case its own test name, for example
// Cases/RainHistoryShapes.NeverEndTheRun/NoStep.
INSTANTIATE_TEST_SUITE_P(
    Cases, RainHistoryShapes,
    ::testing::Values(RainHistoryCase{"NoStep", {}, {}, {}, {}},
                      RainHistoryCase{"OneStep", {0.0}, {0.0}, {0.3}, {30.0}},
                      RainHistoryCase{"NoFiniteValue", {0.0, 0.1}, {kNaN, kNaN}, {kNaN, kNaN}, {kNaN, kNaN}},
                      RainHistoryCase{
                          "ConstantValues", {0.0, 0.1, 0.2}, {0.0, 0.0, 0.0}, {0.3, 0.3, 0.3}, {30.0, 30.0, 30.0}}),
    [](const ::testing::TestParamInfo<RainHistoryCase>& case_info) { return std::string(case_info.param.name); });
