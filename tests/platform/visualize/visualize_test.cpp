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
    history.set("lambda_w_eff", {0.3, 0.35, std::nan("")});
    history.set("phi_eff_deg", {30.0, 29.5, 29.0});
    history.set("rain_factor", {0.0, 0.25, 0.5});
    ConsoleCapture capture;
    show_rain_diagnostics(history);
    EXPECT_EQ(capture.text(),
              ">>> 降雨诊断：共 3 步，末步降雨因子 = 0.5，有效孔压比 λw_eff = 0.35，有效摩擦角 φ_eff = 29.0 deg\n");
    EXPECT_TRUE(std::filesystem::is_regular_file("Results/Data/rain_diagnostics.png"));
}

TEST(RainDiagnostics, AnEmptyHistoryIsReportedWithoutValues) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture capture;
    show_rain_diagnostics(HistoryColumns{});
    EXPECT_EQ(capture.text(), ">>> 降雨诊断：共 0 步，末步降雨因子 = -，有效孔压比 λw_eff = -，有效摩擦角 φ_eff = - deg\n");
    EXPECT_FALSE(std::filesystem::exists("Results"));
}

TEST(RainDiagnostics, AChartThatCannotBeWrittenIsAWarningNotAnError) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    testsupport::write_text("Results", "a file where the folder should be");
    HistoryColumns history;
    history.set("time", {0.0});
    history.set("rain_factor", {0.0});
    ConsoleCapture capture;
    EXPECT_NO_THROW(show_rain_diagnostics(history));
    EXPECT_NE(capture.text().find("\n⚠️ 降雨诊断图绘制失败："), std::string::npos) << capture.text();
}
