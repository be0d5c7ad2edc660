// The monitor-point file, the source-supply table and the supply rate.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;

namespace {

// A solver built in a folder holding the given files; the console text is kept.
struct InFolder {
    // Each InFolder owns a fresh temporary folder; file() writes into it, and make() runs the
    // constructor with that folder as the working directory, so the solver finds
    // monitor_points.txt and source_supply.txt by their bare names.
    testsupport::TempDir dir;
    // Holds what the constructor printed during the last make() that returned; a constructor that
    // throws leaves it unchanged.
    std::string console;

    void file(const std::string& name, const std::string& text) { testsupport::write_text(dir / name, text); }
    // The options are taken by value, so each call may pass its own; the default is a plain
    // TalvoOptions.
    df::Talvo2D make(const Grid& b, const Grid& h, df::TalvoOptions o = {}) {
        // The working directory and the capture are restored when make() returns or throws. The
        // text is read before `cap` goes out of scope, so it holds the construction output only.
        testsupport::ScopedCwd cwd(dir.path());
        df::ConsoleCapture cap;
        df::Talvo2D sim(b, h, 1.0, 1.0, o);
        console = cap.text();
        return sim;
    }
    // The console lines after the source-supply banner.
    std::string supply_lines() const {
        // The result is everything after the first banner, so the test is expected to print the
        // banner before calling this.
        const std::string banner = "======= 物 源 补 充 =======\n";
        return console.substr(console.find(banner) + banner.size());
    }
};

Grid body(std::size_t r, std::size_t c) {
    // Marks cells where (i + j) % 3 == 0. For 4 x 5 these are (0,0) (0,3) (1,2) (2,1) (2,4) (3,0)
    // (3,3), seven cells, which the supply test expects as the mask size.
    return make_grid(r, c, [](std::size_t i, std::size_t j) { return (i + j) % 3 == 0 ? 1.0 : 0.0; });
}

// Three lines that the supply reader skips whatever they hold (see HeaderLinesMayHoldAnything);
// the data rows follow them.
const char* kHeader = "source supply\ntime(s) thickness(mm)\n----\n";

}  // namespace

// ---------------------------------------------------------------- monitor points

TEST(SolverMonitorFile, OneLineGivesOnePoint) {
    InFolder f;
    f.file("monitor_points.txt", "12 7\n");
    // The bed and the thickness are all zero: loading the points does not depend on there being a
    // body.
    const auto sim = f.make(Grid(20, 20), Grid(20, 20));
    ASSERT_EQ(sim.monitor_points.size(), 1u);
    // The pair is (row, column) as written in the file.
    EXPECT_EQ(sim.monitor_points[0], (std::pair<std::int64_t, std::int64_t>(12, 7)));
    // Every point gets a series named point_<n> at load time, numbered from 1 in file order and
    // empty until a step runs.
    EXPECT_EQ(sim.monitor_log.keys(), std::vector<std::string>{"point_1"});
    EXPECT_TRUE(sim.monitor_log.at("point_1").time.empty());
    EXPECT_NE(f.console.find("======= 监 测 点 位 =======\n已加载 1 个监测点\n"), std::string::npos);
}

TEST(SolverMonitorFile, PointsKeepFileOrderAndSkipCommentsAndBlankLines) {
    InFolder f;
    // Covers a comment line, a tab separator, a blank line, a trailing comment with a CRLF ending,
    // and a negative row. The point (-1, 30) lies outside the 10 x 10 grid and is still loaded and
    // counted.
    f.file("monitor_points.txt", "# row col\n3\t4\n\n  9 1   # outlet\r\n-1 30\n");
    const auto sim = f.make(Grid(10, 10), Grid(10, 10));
    const std::vector<std::pair<std::int64_t, std::int64_t>> want = {{3, 4}, {9, 1}, {-1, 30}};
    EXPECT_EQ(sim.monitor_points, want);
    EXPECT_EQ(sim.monitor_log.keys(), (std::vector<std::string>{"point_1", "point_2", "point_3"}));
    EXPECT_NE(f.console.find("已加载 3 个监测点\n"), std::string::npos);
}

TEST(SolverMonitorFile, PointsOutsideTheGridAreNamedOnceAndKeepEmptySeries) {
    // Grid of 6 rows and 8 columns; the first and the last point lie inside it.
    InFolder f;
    // Rows 0..5 and columns 0..7 are valid. (6,2) and (2,8) lie just past the last row and column,
    // and (-1,3) and (4,-2) lie before the first. All four warnings must come in file order right
    // after the load count and before the supply banner.
    f.file("monitor_points.txt", "0 0\n6 2\n2 8\n-1 3\n4 -2\n5 7\n");
    // The thickness is 1.0 everywhere, so every cell is above the default hmin and both steps run
    // instead of stopping.
    auto sim = f.make(Grid(6, 8), Grid(6, 8, 1.0));
    const std::string shape = "（网格形状 (6, 8)，行号 0 至 5，列号 0 至 7），该点不记录数据\n";
    EXPECT_NE(f.console.find("已加载 6 个监测点\n"
                             "⚠️ 监测点 point_2（行 6，列 2）在网格之外" +
                             shape + "⚠️ 监测点 point_3（行 2，列 8）在网格之外" + shape +
                             "⚠️ 监测点 point_4（行 -1，列 3）在网格之外" + shape +
                             "⚠️ 监测点 point_5（行 4，列 -2）在网格之外" + shape +
                             "======= 物 源 补 充 =======\n"),
              std::string::npos)
        << f.console;
    df::ConsoleCapture quiet;
    ASSERT_TRUE(sim.step(0.1).has_value());
    ASSERT_TRUE(sim.step(0.1).has_value());
    for (const char* key : {"point_2", "point_3", "point_4", "point_5"})
        EXPECT_TRUE(sim.monitor_log.at(key).time.empty()) << key;
    // Points inside the grid record one entry per step, so two steps give two entries.
    for (const char* key : {"point_1", "point_6"}) EXPECT_EQ(sim.monitor_log.at(key).time.size(), 2u) << key;
    EXPECT_EQ(quiet.text(), "");  // nothing more while stepping
}

TEST(SolverMonitorFile, EmptyFileGivesNoPoints) {
    InFolder f;
    f.file("monitor_points.txt", "");
    const auto sim = f.make(Grid(5, 5), Grid(5, 5));
    EXPECT_TRUE(sim.monitor_points.empty());
    // With no points, monitor_log has no keys at all.
    EXPECT_TRUE(sim.monitor_log.empty());
    EXPECT_NE(f.console.find("已加载 0 个监测点\n"), std::string::npos);
}

class SolverBadMonitorLine : public ::testing::TestWithParam<const char*> {};

namespace {

// The invalid-value message of a solver built over a monitor-point file holding `content`
// (empty when the solver is built).
std::string monitor_file_error(const std::string& content) {
    InFolder f;
    f.file("monitor_points.txt", content);
    try {
        f.make(Grid(5, 5), Grid(5, 5));
    } catch (const df::InvalidValue& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST_P(SolverBadMonitorLine, IsAnInvalidValueErrorNamingTheLine) {
    const std::string msg = monitor_file_error(std::string("1 2\n") + GetParam() + "\n");
    EXPECT_NE(msg.find("第 2 行"), std::string::npos) << msg;
    EXPECT_NE(msg.find(GetParam()), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Lines, SolverBadMonitorLine,
                         ::testing::Values("1 2 3", "4", "a b", "1.5 2", "3 0x1", "99999999999999999999 1"));

// A line of a binary file is shown short and escaped, never raw.
TEST(SolverMonitorFile, ABinaryLineIsShownEscapedAndCut) {
    // Three control or non-UTF-8 bytes and then 5000 'A's. The message must escape the bytes as
    // \xNN text, hold none of them raw, stay under 300 bytes and end with "…", which takes three
    // bytes in UTF-8.
    const std::string msg = monitor_file_error("1 2\n\x01\x02\xff" + std::string(5000, 'A') + "\n");
    EXPECT_NE(msg.find("第 2 行"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\\x01\\x02\\xffAAA"), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\x01'), std::string::npos);
    EXPECT_LT(msg.size(), 300u);
    ASSERT_GE(msg.size(), 3u);
    EXPECT_EQ(msg.substr(msg.size() - 3), "…");
}

// A folder in place of the file is refused; it does not pass for a file without points.
TEST(SolverMonitorFile, AFolderInItsPlaceIsAnError) {
    InFolder f;
    // A directory with the file's name makes the monitor file an IoError, unlike the source
    // supply, where the same case only turns the supply off.
    std::filesystem::create_directory(f.dir / "monitor_points.txt");
    try {
        f.make(Grid(5, 5), Grid(5, 5));
        FAIL() << "no error";
    } catch (const df::IoError& e) {
        EXPECT_NE(std::string(e.what()).find("monitor_points.txt：这是一个文件夹"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------- source supply

TEST(SolverSupplyFile, LoadsTheTableAndTheMask) {
    InFolder f;
    // A tab, a trailing comment and a final blank line are accepted. The thickness column is in
    // millimetres and is stored in metres (50 becomes 0.05), and the time range is printed with
    // one decimal.
    f.file("source_supply.txt", std::string(kHeader) + "10 50\n20\t80  # peak\n\n");
    const Grid h = body(4, 5);
    const auto sim = f.make(Grid(4, 5), h);
    EXPECT_EQ(f.supply_lines(),
              "已加载物源补充文件：source_supply.txt\n"
              "物源补充时间点数量：2\n"
              "物源补充时间范围：10.0s - 20.0s\n"
              "物源补充区域大小：7 个网格单元\n");
    EXPECT_TRUE(sim.use_source_supply);
    EXPECT_EQ(sim.supply_times, (std::vector<double>{10.0, 20.0}));
    EXPECT_EQ(sim.supply_thicknesses, (std::vector<double>{50 * 0.001, 80 * 0.001}));
    ASSERT_TRUE(sim.source_mask.has_value());
    // The mask is nonzero exactly where the starting thickness is positive.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ((*sim.source_mask)(i, j) != 0, h(i, j) > 0);
}

TEST(SolverSupplyFile, WallCellsAndZeroThicknessAreOutsideTheMask) {
    InFolder f;
    // The NaN bed at (0,1) makes a wall cell, and (1,1) holds no material. Of the four cells only
    // (0,0) and (1,0) stay in the mask, giving a size of 2 even though h(0,1) was 1.0.
    f.file("source_supply.txt", std::string(kHeader) + "0 1\n5 2\n");
    Grid b(2, 2, 0.0), h(2, 2, 1.0);
    b(0, 1) = std::nan("");
    h(1, 1) = 0.0;
    const auto sim = f.make(b, h);
    EXPECT_NE(f.console.find("物源补充区域大小：2 个网格单元"), std::string::npos);
    EXPECT_EQ((*sim.source_mask)(0, 1), 0);
    EXPECT_EQ((*sim.source_mask)(1, 1), 0);
}

struct RateCase {
    // The query time in seconds and the expected rate in metres per second.
    double time, rate;
};

class SolverSupplyRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SolverSupplyRate, InterpolatesTheTableAndDividesByTheInterval) {
    InFolder f;
    // The table gives 50 mm at 10 s and 80 mm at 20 s, so the interval between its rows is 10 s.
    f.file("source_supply.txt", std::string(kHeader) + "10 50\n20 80\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_NEAR(sim._get_supply_thickness(GetParam().time), GetParam().rate, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Times, SolverSupplyRate,
                         ::testing::Values(RateCase{5, 0.005}, RateCase{10, 0.005}, RateCase{15, 0.0065},
                                           RateCase{20, 0.008}, RateCase{25, 0.008}, RateCase{-3, 0.005}));

TEST(SolverSupplyFile, FirstTimeZeroGivesNoRateUpToTimeZero) {
    InFolder f;
    // With a first time of 0, any query at or before 0 divides by a zero interval, which yields a
    // rate of 0. At 30 s the thickness is 0.01 + 0.5 * 0.03 = 0.025 m over 60 s.
    f.file("source_supply.txt", std::string(kHeader) + "0 10\n60 40\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_EQ(sim._get_supply_thickness(0.0), 0.0);
    EXPECT_EQ(sim._get_supply_thickness(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(sim._get_supply_thickness(30.0), 0.025 / 60.0);
}

TEST(SolverSupplyFile, EqualLastTimesGiveNoRateAfterTheTable) {
    InFolder f;
    // Past the end of the table, the rate uses the last two times. Both are 60, so the interval is
    // zero and the rate is 0.
    f.file("source_supply.txt", std::string(kHeader) + "0 10\n60 40\n60 40\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_EQ(sim._get_supply_thickness(61.0), 0.0);
}

TEST(SolverSupplyFile, MissingFileLeavesTheSupplyOff) {
    InFolder f;
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    // A missing file prints exactly this one line after the banner and never counts as an error.
    EXPECT_EQ(f.supply_lines(), "⚠️ 未找到物源补充文件 source_supply.txt，跳过物源补充\n");
    EXPECT_EQ(sim._get_supply_thickness(10.0), 0.0);
}

struct TableCase {
    const char* name;
    // Only the data rows; the test puts kHeader in front of them.
    std::string body;  // after the three header lines
};

class SolverSupplyFormatError : public ::testing::TestWithParam<TableCase> {};

TEST_P(SolverSupplyFormatError, IsRefusedWithTheFormatLinesAndTheSupplyStaysOff) {
    InFolder f;
    f.file("source_supply.txt", std::string(kHeader) + GetParam().body);
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    // Each bad table must print exactly these two lines and leave no times, no mask and no rate.
    EXPECT_EQ(f.supply_lines(), "⚠️ 物源补充文件格式错误：source_supply.txt\n跳过物源补充\n");
    EXPECT_FALSE(sim.use_source_supply);
    EXPECT_TRUE(sim.supply_times.empty());
    EXPECT_FALSE(sim.source_mask.has_value());
    EXPECT_EQ(sim._get_supply_thickness(5.0), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SolverSupplyFormatError,
    ::testing::Values(TableCase{"no_data", "# nothing\n\n"}, TableCase{"one_line", "10 50\n"},
                      TableCase{"one_value_each", "10\n20\n"}, TableCase{"three_values_each", "1 2 3\n4 5 6\n"},
                      TableCase{"nan_field", "10 nan\n20 80\n"}, TableCase{"inf_time", "10 50\ninf 80\n"},
                      TableCase{"text_field", "10 50\ntwenty 80\n"}, TableCase{"times_decrease", "20 50\n10 80\n"},
                      TableCase{"negative_thickness", "10 -5\n20 80\n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SolverSupplyFile, HeaderOnlyFileIsAFormatError) {
    InFolder f;
    // Two lines cannot even fill the three header lines, so the file is a format error, not a
    // missing file.
    f.file("source_supply.txt", "a\nb\n");
    f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_EQ(f.supply_lines(), "⚠️ 物源补充文件格式错误：source_supply.txt\n跳过物源补充\n");
}

TEST(SolverSupplyFile, LinesOfDifferingLengthAreAReadFailure) {
    InFolder f;
    f.file("source_supply.txt", std::string(kHeader) + "10 50\n20 80 1\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    const std::string lines = f.supply_lines();
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix. Ragged rows give this
    // read-failure message, which differs from the format-error text.
    EXPECT_EQ(lines.rfind("⚠️ 加载物源补充文件失败：", 0), 0u) << lines;
    EXPECT_NE(lines.find("\n跳过物源补充\n"), std::string::npos);
    EXPECT_FALSE(sim.use_source_supply);
}

TEST(SolverSupplyFile, BytesThatAreNotUtf8AreAReadFailure) {
    InFolder f;
    // \xff\xfe cannot appear in UTF-8; the file is refused at reading, before any values are
    // parsed.
    f.file("source_supply.txt", std::string(kHeader) + "10 50\n20 80 \xff\xfe\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_EQ(f.supply_lines().rfind("⚠️ 加载物源补充文件失败：", 0), 0u);
    EXPECT_FALSE(sim.use_source_supply);
}

// The supply is optional: a folder in its place is a read failure that leaves it off.
TEST(SolverSupplyFile, AFolderInItsPlaceIsAReadFailure) {
    InFolder f;
    std::filesystem::create_directory(f.dir / "source_supply.txt");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_EQ(f.supply_lines(),
              "⚠️ 加载物源补充文件失败：无法读取 "
              "source_supply.txt：这是一个文件夹，不是文件\n跳过物源补充\n");
    EXPECT_FALSE(sim.use_source_supply);
}

TEST(SolverSupplyFile, HeaderLinesMayHoldAnything) {
    InFolder f;
    // The first three lines are skipped even though the first one parses as numbers; the two rows
    // that follow are the table.
    f.file("source_supply.txt", "1 2 3 4\n# x\nnot numbers at all\n0 0\n10 5\n");
    const auto sim = f.make(Grid(2, 2), Grid(2, 2, 1.0));
    EXPECT_TRUE(sim.use_source_supply);
    EXPECT_EQ(sim.supply_times.size(), 2u);
}

TEST(SolverSupplyStep, AddsRateTimesStepToMaskedCellsAtRest) {
    InFolder f;
    f.file("source_supply.txt", std::string(kHeader) + "10 50\n20 80\n");
    // The bed is flat and zero, so only the supply changes thickness within this one step.
    Grid h(12, 12, 0.0);
    h(2, 2) = 1.0;     // the body, far from the second masked cell
    // The mask holds both (2,2) and (10,10) because each has a positive thickness. Only (2,2) is
    // above hmin, so the step's window spans rows and columns 0..5, which (10,10) lies outside.
    h(10, 10) = 1e-4;  // masked, thinner than hmin: outside the step's window
    df::TalvoOptions o;
    o.hmin = 0.01;
    auto sim = f.make(Grid(12, 12), h, o);
    df::ConsoleCapture quiet;
    const double dt = 0.5;
    // No Courant number is passed and nothing is moving, so the step keeps the full 0.5 s.
    ASSERT_EQ(sim.step(dt).value(), dt);
    const double rate = 0.005;  // time 0 is before the first table time: 0.05 m over 10 s
    // 1e-4 + 0.005 * 0.5 = 0.0026. Being outside the window, the cell gains thickness but no
    // momentum.
    EXPECT_EQ(sim.h(10, 10), 1e-4 + rate * dt);
    // Transport uses the velocities from the start of the step, which are all zero, so the body
    // keeps its 1.0 and only gains the supply.
    EXPECT_EQ(sim.h(2, 2), 1.0 + rate * dt);  // at rest before the step: nothing moved yet
    EXPECT_EQ(sim.uh(10, 10), 0.0);
    EXPECT_EQ(sim.h(5, 5), 0.0);
    // The maximum is stored in single precision, and its time is the time after the step (0 +
    // 0.5).
    EXPECT_EQ(sim.max_thickness(10, 10), static_cast<float>(1e-4 + rate * dt));
    EXPECT_EQ(sim.max_thickness_time(10, 10), 0.5f);
}
