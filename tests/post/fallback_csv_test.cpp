// The monitor-log fallback tables, byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "common/console.hpp"
#include "post/quillan.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

// Every table starts with these three bytes, then the header line; all lines end in CR LF.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader = kBom + "time,h,v,impact\r\n";

class Fallback : public ::testing::Test {
protected:
    // Working in the temporary folder makes the default relative output folder land inside it.
    // cwd_ is declared after tmp_, so it is destroyed first and restores the old directory before
    // the folder is removed.
    void SetUp() override { cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path()); }
    std::string table(const std::string& key) {
        return testsupport::read_text(tmp_ / "Results" / "Data" / "monitor_log_csv" / (key + ".csv"));
    }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

}  // namespace

TEST_F(Fallback, OneTablePerPointWithMarkHeaderAndCrLfLines) {
    OrderedMap<MonitorSeries> log;
    // The four lists are time, h, v and impact in that order, as the header names them; numbers
    // print with at least one decimal (1.2, 0.0) or in exponent form (1e-05, 1e+16).
    log.set("point_1", MonitorSeries{{0.0, 0.1, 0.2}, {1.2, 1.25, 3.0}, {0.0, 2.5, 1e-05}, {0.0, 7.8125, 3e-10}});
    log.set("point_2", MonitorSeries{{0.0}, {std::nan("")}, {1e16}, {12.0}});
    log.set("point_3", MonitorSeries{});
    ConsoleCapture capture;
    _fallback_save_monitor_csv(log);
    // One warning for the whole log, naming the folder as given, not one per table.
    EXPECT_EQ(capture.text(), "[WARN] monitor log fallback CSV saved: Results/Data/monitor_log_csv\n");
    EXPECT_EQ(table("point_1"), kHeader + "0.0,1.2,0.0,0.0\r\n0.1,1.25,2.5,7.8125\r\n0.2,3.0,1e-05,3e-10\r\n");
    EXPECT_EQ(table("point_2"), kHeader + "0.0,nan,1e+16,12.0\r\n");
    // A point outside the grid keeps its empty lists: the header alone.
    EXPECT_EQ(table("point_3"), kHeader);
}

TEST_F(Fallback, LinesStopAtTheShortestList) {
    OrderedMap<MonitorSeries> log;
    // List lengths 2, 2, 2 and 1 give one line; the empty v list of point_2 gives none.
    log.set("point_1", MonitorSeries{{0.0, 0.5}, {1.0, 2.0}, {3.0, 4.0}, {5.0}});
    MonitorSeries no_v{{0.0}, {1.0}, {}, {2.0}};
    log.set("point_2", no_v);
    ConsoleCapture quiet;
    _fallback_save_monitor_csv(log);
    EXPECT_EQ(table("point_1"), kHeader + "0.0,1.0,3.0,5.0\r\n");
    EXPECT_EQ(table("point_2"), kHeader);
}

TEST_F(Fallback, EmptyLogMakesTheFolderAndNoTable) {
    ConsoleCapture capture;
    _fallback_save_monitor_csv({}, "out/tables");
    EXPECT_TRUE(fs::is_directory(tmp_ / "out" / "tables"));
    EXPECT_TRUE(fs::is_empty(tmp_ / "out" / "tables"));
    // The warning is printed even when no table is written.
    EXPECT_EQ(capture.text(), "[WARN] monitor log fallback CSV saved: out/tables\n");
}

TEST_F(Fallback, EarlierTablesOfThisRunsPointsAreReplacedOthersStay) {
    const fs::path dir = tmp_ / "Results" / "Data" / "monitor_log_csv";
    fs::create_directories(dir);
    testsupport::write_text(dir / "point_1.csv", "old table that is much longer than the new one\n");
    testsupport::write_text(dir / "notes.csv", "mine");
    OrderedMap<MonitorSeries> log;
    log.set("point_1", MonitorSeries{{1.0}, {2.0}, {3.0}, {4.0}});
    ConsoleCapture quiet;
    _fallback_save_monitor_csv(log);
    // The longer old content is gone entirely, with no tail left over, and files of other names
    // are untouched.
    EXPECT_EQ(table("point_1"), kHeader + "1.0,2.0,3.0,4.0\r\n");
    EXPECT_EQ(testsupport::read_text(dir / "notes.csv"), "mine");
    // Written whole: no temporary file is left beside the tables.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.csv", "point_1.csv"}));
}

TEST_F(Fallback, FolderThatCannotBeMadeIsAnError) {
    testsupport::write_text(tmp_ / "blocked", "a file where the folder should go");
    OrderedMap<MonitorSeries> log;
    log.set("point_1", MonitorSeries{{1.0}, {2.0}, {3.0}, {4.0}});
    ConsoleCapture capture;
    // A file named blocked stands where the folder must be created, so making it fails, and no
    // warning is printed when the save fails.
    EXPECT_THROW(_fallback_save_monitor_csv(log, "blocked/tables"), Error);
    EXPECT_EQ(capture.text(), "");
}
