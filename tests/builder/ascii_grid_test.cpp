/*
 * Pins the text written by write_ascii and ascii_grid_text. The header gives corner coordinates at
 * six decimals and the cell size as given, and value rows run north to south at three decimals
 * with nan and inf spelled out. The file must also read back through read_arc_ascii. fixed_text is
 * checked on its own and as the last line of a one-cell grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builder/ascii_grid.hpp"
#include "grids/gravint.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(AsciiGrid, ExampleGridByteForByte) {
    TempDir tmp;
    // Two rows of three; the NaN cell is written as nan, not as the NODATA value.
    GridF g(2, 3, std::vector<float>{1, 2, 3, 4.25f, static_cast<float>(nan), -0.5f});
    Affine t;
    t.a = 5;
    t.c = 100;
    t.f = 60;
    // yllcorner is f + rows x e: 60 + 2 x (-5) = 50, the top-left y minus the grid's height.
    t.e = -5;
    write_ascii(tmp / "g.txt", g, t);
    EXPECT_EQ(read_text(tmp / "g.txt"),
              "ncols         3\n"
              "nrows         2\n"
              "xllcorner     100.000000\n"
              "yllcorner     50.000000\n"
              "cellsize      5.0\n"
              "NODATA_value  -9999\n"
              "1.000 2.000 3.000\n"
              "4.250 nan -0.500\n");
}

TEST(AsciiGrid, NoRowsGivesTheHeaderOnly) {
    Affine t;
    t.a = 2.5;
    t.c = -10.125;
    t.f = 7.0;
    // With no rows nothing is subtracted, so yllcorner is f itself, 7.000000.
    EXPECT_EQ(ascii_grid_text(Grid(0, 4), t),
              "ncols         4\nnrows         0\nxllcorner     -10.125000\nyllcorner     7.000000\n"
              "cellsize      2.5\nNODATA_value  -9999\n");
}

TEST(AsciiGrid, NoiseInTheCellSizeIsKeptWhileCornersHaveSixDecimals) {
    Affine t;
    // 30.000000000000004 is printed in full, while the corners round: 500000.1234567 to
    // 500000.123457, and 3300000 - 30.000000000000004 to 3299970.000000.
    t.a = 30.000000000000004;
    t.c = 500000.1234567;
    t.f = 3300000.0;
    const std::string text = ascii_grid_text(Grid(1, 1, 0.0), t);
    EXPECT_NE(text.find("cellsize      30.000000000000004\n"), std::string::npos);
    EXPECT_NE(text.find("xllcorner     500000.123457\n"), std::string::npos);
    EXPECT_NE(text.find("yllcorner     3299970.000000\n"), std::string::npos);
}

TEST(AsciiGrid, DoubleNodataIsPlainDecimalText) {
    // A default Affine gives cell size 1.0. A Nodata given as a double prints with a decimal
    // point, unlike the -9999 written when none is given.
    const std::string text = ascii_grid_text(Grid(1, 1, 0.0), Affine{}, Nodata{-9999.0});
    EXPECT_NE(text.find("NODATA_value  -9999.0\n"), std::string::npos);
    EXPECT_NE(text.find("cellsize      1.0\n"), std::string::npos);
}

struct FixedCase {
    double value;
    const char* text;
};

class FixedThree : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedThree, RoundsTheExactBinaryValue) {
    EXPECT_EQ(fixed_text(GetParam().value, 3), GetParam().text);
    const std::string text = ascii_grid_text(Grid(1, 1, GetParam().value), Affine{});
    // The last line starts after the newline that precedes the final one.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), std::string(GetParam().text) + "\n");
}

// 0.0625 is exact in binary and a tie, rounded to even: 0.062. 0.1875 likewise goes to 0.188.
// 1.0005 is stored slightly below itself, so it gives 1.000. Negative zero and tiny negatives keep
// their sign.
INSTANTIATE_TEST_SUITE_P(Table, FixedThree,
                         ::testing::Values(FixedCase{-0.0004, "-0.000"}, FixedCase{0.0625, "0.062"},
                                           FixedCase{0.1875, "0.188"}, FixedCase{1.0005, "1.000"},
                                           FixedCase{-9999.0, "-9999.000"}, FixedCase{1523.0, "1523.000"},
                                           FixedCase{-0.0, "-0.000"}, FixedCase{nan, "nan"}, FixedCase{-nan, "nan"},
                                           FixedCase{std::numeric_limits<double>::infinity(), "inf"},
                                           FixedCase{-std::numeric_limits<double>::infinity(), "-inf"},
                                           FixedCase{static_cast<double>(123.456f), "123.456"},
                                           FixedCase{1e20, "100000000000000000000.000"}));

TEST(AsciiGrid, UnwritablePlaceRaisesAndLeavesNoFile) {
    TempDir tmp;
    // The parent directory does not exist; writing fails without creating it.
    EXPECT_ANY_THROW(write_ascii(tmp / "missing" / "g.txt", Grid(2, 2, 1.0), Affine{}));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

}  // namespace
}  // namespace df::builder

namespace df::builder {
namespace {

// The run side reads what the builder writes: south row first, -9999 and NaN as NaN, the corner
// coordinates and the cell size.
TEST(AsciiGrid, RunSideReaderTakesTheGrid) {
    TempDir tmp;
    GridF g(3, 2, std::vector<float>{1.25f, -9999.0f, 3.0f, static_cast<float>(nan), 5.5f, -0.125f});
    // Fields in order a to f: cell 5, x origin 500000, top y 3300015. Three rows give a lower edge
    // of 3300015 - 15 = 3300000.
    Affine t{5.0, 0.0, 500000.0, 0.0, -5.0, 3300015.0};
    write_ascii(tmp / "h.txt", g, t);
    const AsciiGrid a = read_arc_ascii(tmp / "h.txt");
    ASSERT_EQ(a.z.rows(), 3u);
    ASSERT_EQ(a.z.cols(), 2u);
    EXPECT_EQ(a.z(0, 0), 5.5);  // the southern row first
    EXPECT_EQ(a.z(0, 1), -0.125);
    // (1,1) was NaN in the file's middle row and (2,1) was -9999 in its northern row; both read as
    // NaN.
    EXPECT_TRUE(std::isnan(a.z(1, 1)));
    EXPECT_TRUE(std::isnan(a.z(2, 1)));
    EXPECT_EQ(a.z(2, 0), 1.25);
    EXPECT_EQ(a.dx, 5.0);
    EXPECT_EQ(a.dy, 5.0);
    EXPECT_EQ(a.xo, (std::vector<double>{500000.0, 500005.0}));
    EXPECT_EQ(a.yo.front(), 3300000.0);
}

}  // namespace
}  // namespace df::builder
