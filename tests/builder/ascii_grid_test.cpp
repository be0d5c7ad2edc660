#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builder/ascii_grid.hpp"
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
    GridF g(2, 3, std::vector<float>{1, 2, 3, 4.25f, static_cast<float>(nan), -0.5f});
    Affine t;
    t.a = 5;
    t.c = 100;
    t.f = 60;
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
    EXPECT_EQ(ascii_grid_text(Grid(0, 4), t),
              "ncols         4\nnrows         0\nxllcorner     -10.125000\nyllcorner     7.000000\n"
              "cellsize      2.5\nNODATA_value  -9999\n");
}

TEST(AsciiGrid, NoiseInTheCellSizeIsKeptWhileCornersHaveSixDecimals) {
    Affine t;
    t.a = 30.000000000000004;
    t.c = 500000.1234567;
    t.f = 3300000.0;
    const std::string text = ascii_grid_text(Grid(1, 1, 0.0), t);
    EXPECT_NE(text.find("cellsize      30.000000000000004\n"), std::string::npos);
    EXPECT_NE(text.find("xllcorner     500000.123457\n"), std::string::npos);
    EXPECT_NE(text.find("yllcorner     3299970.000000\n"), std::string::npos);
}

TEST(AsciiGrid, DoubleNodataIsPlainDecimalText) {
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
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), std::string(GetParam().text) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FixedThree,
    ::testing::Values(FixedCase{-0.0004, "-0.000"}, FixedCase{0.0625, "0.062"}, FixedCase{0.1875, "0.188"},
                      FixedCase{1.0005, "1.000"}, FixedCase{-9999.0, "-9999.000"}, FixedCase{1523.0, "1523.000"},
                      FixedCase{-0.0, "-0.000"}, FixedCase{nan, "nan"}, FixedCase{-nan, "nan"},
                      FixedCase{std::numeric_limits<double>::infinity(), "inf"},
                      FixedCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      FixedCase{static_cast<double>(123.456f), "123.456"}, FixedCase{1e20, "100000000000000000000.000"}));

TEST(AsciiGrid, UnwritablePlaceRaisesAndLeavesNoFile) {
    TempDir tmp;
    EXPECT_ANY_THROW(write_ascii(tmp / "missing" / "g.txt", Grid(2, 2, 1.0), Affine{}));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

}  // namespace
}  // namespace df::builder
