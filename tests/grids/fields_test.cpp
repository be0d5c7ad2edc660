/*
 * Tests compute_speed and compute_impact_kpa on small grids. Speed is the length of the momentum
 * vector divided by a thickness that is floored, so dry and negative cells give finite values.
 * Impact is density times thickness times speed squared over 1000, with the density given as an
 * integer or double Value, or as a plain double. The cases check worked numbers, exact bits and
 * the order of products, that inputs stay unchanged, and that grids of unequal shape or a text
 * density throw InvalidValue.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "grids/fields.hpp"

using namespace df;

namespace {
// A NaN in SpeedCase::expect means the result itself must be NaN; NaN never compares equal, so the
// test branches on isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

struct SpeedCase {
    const char* name;
    double h, uh, vh;
    double expect;  // NaN: expect NaN
};

class Speed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(Speed, FromThicknessAndMomenta) {
    const SpeedCase& c = GetParam();
    const Grid spd = compute_speed(Grid(1, 1, c.h), Grid(1, 1, c.uh), Grid(1, 1, c.vh));
    if (std::isnan(c.expect))
        EXPECT_TRUE(std::isnan(spd(0, 0)));
    else
        EXPECT_DOUBLE_EQ(spd(0, 0), c.expect);
}

// Worked values: sqrt(6²+8²)/2 = 5; sqrt(1.5²+2²)/0.5 = 5. FlooredThickness fixes the default
// floor at 1e-6, since 1e-7 / 1e-6 = 0.1, and a thickness of -3 is floored the same way.
INSTANTIATE_TEST_SUITE_P(Cases, Speed,
                         ::testing::Values(SpeedCase{"Pythagoras", 2, 6, 8, 5}, SpeedCase{"DryCell", 0, 0, 0, 0},
                                           SpeedCase{"FlooredThickness", 0, 1e-7, 0, 0.1},
                                           SpeedCase{"NegativeFlooredLikeZero", -3, 1e-7, 0, 0.1},
                                           SpeedCase{"NaNThickness", kNaN, 1, 1, kNaN},
                                           SpeedCase{"WestAndSouth", 0.5, -1.5, -2, 5}),
                         [](const ::testing::TestParamInfo<SpeedCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(Speed, FloorCanBeChosen) {
    const Grid spd = compute_speed(Grid(1, 1, 0.0), Grid(1, 1, 1.0), Grid(1, 1, 0.0), 0.5);
    // With the floor set to 0.5, the dry cell gives 1.0 / 0.5 = 2.
    EXPECT_EQ(spd(0, 0), 2.0);
}

TEST(Speed, WorksCellByCellOnWholeGrids) {
    Grid h(2, 3, 1.0), uh(2, 3, 0.0), vh(2, 3, 0.0);
    uh(1, 2) = 3.0;
    vh(1, 2) = 4.0;
    h(0, 1) = 0.0;
    uh(0, 1) = 2e-6;
    const Grid spd = compute_speed(h, uh, vh);
    EXPECT_EQ(spd.shape(), h.shape());
    EXPECT_EQ(spd(1, 2), 5.0);
    // The dry cell gives 2e-6 divided by the default 1e-6 floor, which is 2.
    EXPECT_EQ(spd(0, 1), 2.0);
    EXPECT_EQ(spd(0, 0), 0.0);
    EXPECT_EQ(uh(1, 2), 3.0);  // inputs untouched
}

TEST(Speed, DifferentShapesAreAnError) {
    EXPECT_THROW(compute_speed(Grid(2, 3), Grid(2, 3), Grid(3, 2)), InvalidValue);
    EXPECT_THROW(compute_speed(Grid(2, 3), Grid(2, 2), Grid(2, 3)), InvalidValue);
}

TEST(Impact, DensityTimesThicknessTimesSpeedSquaredInKilopascals) {
    const Grid f = compute_impact_kpa(Grid(1, 1, 2.0), Grid(1, 1, 5.0), Value(2000));
    // 2000 × 2 × 5² / 1000 = 100 kPa.
    EXPECT_EQ(f(0, 0), 100.0);
}

TEST(Impact, IntegerDensityGivesTheSameAsDouble) {
    Grid h(1, 3), s(1, 3);
    h(0, 0) = 0.37, s(0, 0) = 3.3;
    h(0, 1) = 1.1, s(0, 1) = 0.7;
    h(0, 2) = kNaN, s(0, 2) = 1.0;
    const Grid a = compute_impact_kpa(h, s, Value(1800));
    const Grid b = compute_impact_kpa(h, s, Value(1800.0));
    const Grid c = compute_impact_kpa(h, s, 1800.0);
    EXPECT_EQ(a(0, 0), b(0, 0));
    EXPECT_EQ(a(0, 1), c(0, 1));
    EXPECT_TRUE(std::isnan(a(0, 2)));
}

// The products are formed as (rho * h) * spd^2, then divided by 1000: other orders differ in the
// last bit for these values.
TEST(Impact, OrderOfOperations) {
    const double rho = 1634.4, h = 4.25, spd = 15.4;
    const double expect = ((rho * h) * (spd * spd)) / 1000.0;
    // These guards make sure the chosen values really tell the product orders apart; if they did
    // not, the final check would pass whatever order the code used.
    ASSERT_NE(expect, (rho * (h * (spd * spd))) / 1000.0) << "choose values where the order shows";
    ASSERT_NE(expect, rho * h * spd * spd / 1000.0) << "choose values where the order shows";
    const Grid f = compute_impact_kpa(Grid(1, 1, h), Grid(1, 1, spd), Value(rho));
    EXPECT_EQ(f(0, 0), expect);
}

TEST(Impact, BadArguments) {
    EXPECT_THROW(compute_impact_kpa(Grid(2, 2), Grid(2, 3), Value(1800)), InvalidValue);
    // A text density is refused, not parsed as a number.
    EXPECT_THROW(compute_impact_kpa(Grid(2, 2), Grid(2, 2), Value("1800")), InvalidValue);
}

// Made in the speed grid's storage or in a grid of its own, the impact is the same bits.
TEST(Impact, MadeInTheSpeedsPlaceIsBitForBitTheSame) {
    Grid h(2, 4), s(2, 4);
    const double hs[8] = {0.37, 1.1, kNaN, 0.0, -0.0, 1e-300, 4.25, 12.5};
    const double ss[8] = {3.3, 0.7, 1.0, 2.0, kNaN, 1e200, 15.4, -0.0};
    for (std::size_t k = 0; k < 8; ++k) h.values()[k] = hs[k], s.values()[k] = ss[k];
    const Grid kept = s;
    const Grid copied = compute_impact_kpa(h, s, Value(1634.4));
    // Grid(s) is a temporary, so the speed's own storage can be reused for the result. memcmp
    // compares raw bits, so the NaN, -0.0 and overflowing cells must match exactly, not just
    // compare equal.
    const Grid in_place = compute_impact_kpa(h, Grid(s), Value(1634.4));
    EXPECT_EQ(std::memcmp(copied.data(), in_place.data(), 8 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(s.data(), kept.data(), 8 * sizeof(double)), 0) << "a speed passed by name stays";
    // The plain-double overload also rejects grids of unequal shape.
    EXPECT_THROW(compute_impact_kpa(Grid(2, 2), Grid(2, 3), 1800.0), InvalidValue);
}
