/*
 * Tests write_workbook and save_monitor_log by reading the written .xlsx back with the test
 * reader. Each WorkbookSheet becomes one sheet with a header row and a row per position; NaN cells
 * are left out, and an empty series gives the header alone. A failed write, from unequal columns
 * or a sheet name with brackets, throws InvalidValue. It leaves the earlier file unchanged, with
 * no extra file beside it. The monitor log goes to Results/Data/monitor_log.xlsx, with sheets in
 * insertion order.
 */
#include <limits>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "stats/stats.hpp"
#include "support/test_support.hpp"
#include "xlsx_reader.hpp"

using namespace df;

TEST(Workbook, OneSheetPerEntryWithHeaderAndNumbers) {
    testsupport::TempDir dir;
    std::vector<double> t{0.0, 0.5}, h{1.25, 0.1 + 0.2}, v{3.0, std::numeric_limits<double>::quiet_NaN()}, empty;
    std::vector<WorkbookSheet> sheets{{"point_1", {{"time", &t}, {"h", &h}, {"v", &v}}},
                                      {"point_2", {{"time", &empty}, {"h", &empty}, {"v", &empty}}}};
    const auto path = (dir / "sub/monitor_log.xlsx").string();
    std::filesystem::create_directories(dir / "sub");
    write_workbook(sheets, path);
    const auto book = xlsxread::read_workbook(path);
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0].name, "point_1");
    EXPECT_EQ(book[1].name, "point_2");
    ASSERT_EQ(book[0].cells.size(), 3u);
    EXPECT_EQ(book[0].cells[0], (std::vector<std::string>{"time", "h", "v"}));
    // Cells come back as text, hence std::stod.
    EXPECT_EQ(std::stod(book[0].cells[1][1]), 1.25);
    EXPECT_NEAR(std::stod(book[0].cells[2][1]), 0.3, 1e-15);
    EXPECT_EQ(book[0].cells[2].size(), 2u);  // the NaN cell is left empty
    ASSERT_EQ(book[1].cells.size(), 1u);     // header alone
    EXPECT_EQ(book[1].cells[0], (std::vector<std::string>{"time", "h", "v"}));
    // Only the workbook is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
}

TEST(Workbook, AFailedWriteLeavesTheEarlierFileWhole) {
    testsupport::TempDir dir;
    std::vector<double> t{0.0};
    const auto path = (dir / "w.xlsx").string();
    write_workbook({{"point_1", {{"time", &t}}}}, path);
    const std::string before = testsupport::read_text(path);
    std::vector<double> bad{1.0, 2.0};
    EXPECT_THROW(write_workbook({{"point_1", {{"time", &t}, {"h", &bad}}}}, path), InvalidValue);
    EXPECT_THROW(write_workbook({{"bad[name]", {{"time", &t}}}}, path), InvalidValue);
    EXPECT_EQ(testsupport::read_text(path), before);
    // A single entry in the folder shows that neither failed call left a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(MonitorWorkbook, SheetsFollowThePointOrderAndValuesAreAsLogged) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    OrderedMap<MonitorSeries> log;
    log.set("point_1", MonitorSeries{{0.0, 0.1}, {2.0, 2.5}, {1.0, 3.0}, {2.0, 22.5}});
    log.set("point_2", MonitorSeries{});  // outside the grid
    // point_10 is set after point_2, while a text sort would put it second, so the expected sheet
    // order proves insertion order is kept.
    log.set("point_10", MonitorSeries{{0.0}, {0.0}, {0.0}, {0.0}});
    ConsoleCapture cap;
    save_monitor_log(log);
    EXPECT_EQ(cap.text(), "✅ 已保存监测点数据到：Results/Data/monitor_log.xlsx\n");
    const auto book = xlsxread::read_workbook("Results/Data/monitor_log.xlsx");
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0].name, "point_1");
    EXPECT_EQ(book[1].name, "point_2");
    EXPECT_EQ(book[2].name, "point_10");
    const std::vector<std::string> header{"time", "h", "v", "impact"};
    EXPECT_EQ(book[0].cells[0], header);
    // The reader returns the stored cell text, in which 3.0 appears as 3.
    EXPECT_EQ(book[0].cells[2], (std::vector<std::string>{"0.1", "2.5", "3", "22.5"}));
    EXPECT_EQ(book[1].cells, (std::vector<std::vector<std::string>>{header}));
    EXPECT_EQ(book[2].cells.size(), 2u);
}
