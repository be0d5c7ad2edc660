/*
 * Checks the reductions of single records against small hand-made grids. record_speed turns
 * momentum and thickness into speed, compute_record_stats finds the maxima, their cells and the
 * means, and frame_number_text names frames by time. FlowSummary::append maps cells to
 * coordinates, and write_flow_summary_csv writes the table. Each row of the parameterised table
 * has a setup function for three 10 x 6 grids, along with the expected maxima, their cells and the
 * means.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "stats/stats.hpp"
#include "stats/tables.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A row and column of -1 mean that no maximum was found.
struct StatsCase {
    const char* name;
    // 10 x 6 grids, filled by the setup function
    void (*setup)(Grid& h, Grid& uh, Grid& vh);
    double max_speed;
    long speed_row, speed_col;
    double max_thickness;
    long thickness_row, thickness_col;
    double avg_speed, avg_thickness;
};

class RecordStatsTable : public ::testing::TestWithParam<StatsCase> {};

TEST_P(RecordStatsTable, ReducesOneRecord) {
    const auto& c = GetParam();
    Grid h(10, 6, 0.0), uh(10, 6, 0.0), vh(10, 6, 0.0);
    c.setup(h, uh, vh);
    const RecordStats s = compute_record_stats(h, record_speed(h, uh, vh));
    // NaN never equals NaN, so a NaN expectation is met only by a NaN result.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(s.max_speed, c.max_speed)) << s.max_speed;
    EXPECT_EQ(s.speed_row, c.speed_row);
    EXPECT_EQ(s.speed_col, c.speed_col);
    EXPECT_TRUE(same(s.max_thickness, c.max_thickness)) << s.max_thickness;
    EXPECT_EQ(s.thickness_row, c.thickness_row);
    EXPECT_EQ(s.thickness_col, c.thickness_col);
    EXPECT_DOUBLE_EQ(s.avg_speed, c.avg_speed);
    EXPECT_DOUBLE_EQ(s.avg_thickness, c.avg_thickness);
}

// When all values are zero the maxima are 0 at cell (0, 0). When all values are NaN there is no
// maximum: it is NaN with row and column -1. In both cases the means are 0.
INSTANTIATE_TEST_SUITE_P(Cases, RecordStatsTable,
                         ::testing::Values(StatsCase{"AllZero", [](Grid&, Grid&, Grid&) {}, 0.0, 0, 0, 0.0, 0, 0, 0.0,
                                                     0.0},
                                           StatsCase{"DryCellWithMomentumIsFastest",
                                                     [](Grid& h, Grid& uh, Grid&) {
                                                         h(2, 2) = 1.0;
                                                         uh(2, 2) = 1.0;
                                                         // The dry cell's speed uses the 1e-6 thickness
                                                         // floor: 0.5 / 1e-6 = 500000. This beats the wet
                                                         // cell's 1.0, and both speeds enter the speed mean,
                                                         // but only (2, 2) enters the thickness mean.
                                                         uh(4, 1) = 0.5;  // dry: 0.5 / 1e-6
                                                     },
                                                     0.5 / 1e-6, 4, 1, 1.0, 2, 2, (1.0 + 0.5 / 1e-6) / 2, 1.0},
                                           StatsCase{"TiesGoToTheSouthernRowThenTheWesternColumn",
                                                     [](Grid& h, Grid& uh, Grid&) {
                                                         // Thickness 2 ties at three cells: row 3 beats row
                                                         // 7, then column 4 beats column 5. Speeds also tie
                                                         // at 1.0, between (7, 1) and (3, 4).
                                                         h(7, 1) = 2.0;
                                                         h(3, 4) = 2.0;
                                                         h(3, 5) = 2.0;
                                                         uh(7, 1) = 2.0;
                                                         uh(3, 4) = 2.0;
                                                     },
                                                     1.0, 3, 4, 2.0, 3, 4, 1.0, 2.0},
                                           StatsCase{"ExactlyPointOneDoesNotCountInTheMeans",
                                                     [](Grid& h, Grid& uh, Grid&) {
                                                         // The means count only values strictly above 0.1, so
                                                         // they average 0.3 and 0.5. The speed is written as
                                                         // 0.09 / 0.3 to match the computed double.
                                                         h(0, 0) = 0.1;
                                                         uh(0, 0) = 0.01;  // speed 0.1
                                                         h(1, 0) = 0.3;
                                                         uh(1, 0) = 0.09;  // speed 0.3
                                                         h(2, 0) = 0.5;
                                                         uh(2, 0) = 0.25;  // speed 0.5
                                                     },
                                                     0.5, 2, 0, 0.5, 2, 0, (0.09 / 0.3 + 0.5) / 2, (0.3 + 0.5) / 2},
                                           StatsCase{"NaNCellsAreSkipped",
                                                     [](Grid& h, Grid& uh, Grid&) {
                                                         // A NaN thickness makes that speed NaN. A NaN
                                                         // momentum leaves thickness 0.2 counted, and the
                                                         // thickness tie between (5, 5) and (6, 0) goes to
                                                         // row 5.
                                                         h(0, 0) = NaN;
                                                         uh(0, 0) = 5.0;
                                                         h(5, 5) = 0.2;
                                                         uh(5, 5) = NaN;
                                                         h(6, 0) = 0.2;
                                                         uh(6, 0) = 0.05;
                                                     },
                                                     0.25, 6, 0, 0.2, 5, 5, 0.25, 0.2},
                                           StatsCase{"OnlyNaNHasNoMaximum", [](Grid& h, Grid&, Grid&) { h.fill(NaN); },
                                                     NaN, -1, -1, NaN, -1, -1, 0.0, 0.0}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace

TEST(RecordSpeed, UsesTheMagnitudeOverTheFlooredThickness) {
    Grid h(1, 4, 0.0), uh(1, 4, 0.0), vh(1, 4, 0.0);
    h(0, 0) = 2.0, uh(0, 0) = 6.0, vh(0, 0) = 8.0;
    // Negative thickness is raised to the 1e-6 floor, so the speed is 1e-7 / 1e-6 = 0.1.
    h(0, 1) = -1.0, uh(0, 1) = 1e-7;
    h(0, 2) = NaN;
    const Grid s = record_speed(h, uh, vh);
    // The magnitude of (6, 8) is 10, and 10 / 2 = 5.
    EXPECT_DOUBLE_EQ(s(0, 0), 5.0);
    EXPECT_NEAR(s(0, 1), 0.1, 1e-15);
    EXPECT_TRUE(std::isnan(s(0, 2)));
    EXPECT_EQ(s(0, 3), 0.0);
}

TEST(RecordSpeed, GridsOfDifferentShapesAreRefused) {
    EXPECT_THROW(record_speed(Grid(2, 3), Grid(2, 3), Grid(3, 2)), InvalidValue);
}

struct FrameCase {
    double t;
    const char* text;
};
class FrameNumber : public ::testing::TestWithParam<FrameCase> {};
// Times are truncated toward zero and padded to four digits. Longer numbers are kept whole, and
// -0.5 truncates to 0 with no sign.
TEST_P(FrameNumber, CutsTowardZeroWithFourDigits) { EXPECT_EQ(frame_number_text(GetParam().t), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Table, FrameNumber,
                         ::testing::Values(FrameCase{0.0, "0000"}, FrameCase{12.3, "0012"}, FrameCase{12.8, "0012"},
                                           FrameCase{345.99, "0345"}, FrameCase{9999.9, "9999"},
                                           FrameCase{12345.6, "12345"}, FrameCase{-0.5, "0000"}),
                         [](const auto& case_info) { return "case" + std::to_string(case_info.index); });

TEST(FrameNumber, NonFiniteTimeIsRefused) {
    EXPECT_THROW(frame_number_text(NaN), InvalidValue);
    EXPECT_THROW(frame_number_text(std::numeric_limits<double>::infinity()), InvalidValue);
}

TEST(FlowSummary, CsvHasTheNineColumnsAndKeepsTimesUnchanged) {
    testsupport::TempDir dir;
    FlowSummary s;
    std::vector<double> xo{100.0, 105.0, 110.0}, yo{200.0, 205.0};
    RecordStats a;
    a.max_speed = 12.0;
    a.speed_row = 1, a.speed_col = 2;
    a.max_thickness = 1e-06;
    a.thickness_row = 0, a.thickness_col = 0;
    a.avg_speed = 0.0, a.avg_thickness = 0.5;
    // 0.1 + 0.2 is not 0.3 in doubles, and the CSV keeps the exact value. The speed cell at row 1,
    // column 2 maps to x = xo[2] = 110 and y = yo[1] = 205.
    s.append(0.1 + 0.2, a, xo, yo);
    RecordStats b;
    // Only the maxima are set, to NaN; the rest keep their defaults. The row shows maxima and
    // coordinates as empty fields.
    b.max_speed = b.max_thickness = NaN;
    s.append(1.0, b, xo, yo);
    const auto path = dir / "flow_summary.csv";
    write_flow_summary_csv(s, path.string());
    const std::string e = LINE_END;
    // Whole numbers keep a trailing .0, 1e-06 keeps exponent form, and every line ends with the
    // platform line end.
    EXPECT_EQ(testsupport::read_text(path),
              "time,max_speed,max_speed_x,max_speed_y,max_thickness,max_thickness_x,"
              "max_thickness_y,avg_speed,avg_thickness" +
                  e + "0.30000000000000004,12.0,110.0,205.0,1e-06,100.0,200.0,0.0,0.5" + e + "1.0,,,,,,,0.0,0.0" + e);
}
