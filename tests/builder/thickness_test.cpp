/*
 * Tests the mask-to-thickness builder: squared_distance_to_outside gives each mask cell its
 * squared Euclidean distance to the nearest zero cell, and apply_parabolic_thickness turns the
 * distance d into a single-precision depth h_max × (1 − exp(−4 d / d_max)), with d_max the largest
 * distance in the mask in every case shown. Cells outside the mask get 0, and the grid border does
 * not count as outside. The distances are also checked against a brute-force search over random
 * masks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>

#include "builder/thickness.hpp"

namespace df::builder {
namespace {

// Mask with ones in the half-open rectangle rows [r0, r1) and columns [c0, c1) and zeros
// elsewhere.
SourceMask block(std::size_t rows, std::size_t cols, std::size_t r0, std::size_t c0, std::size_t r1, std::size_t c1) {
    SourceMask m(rows, cols, 0);
    for (std::size_t r = r0; r < r1; ++r)
        for (std::size_t c = c0; c < c1; ++c) m(r, c) = 1;
    return m;
}

// Reference depth cast to float like the GridF result, so tests can compare with exact equality.
float profile(double h_max, double d, double d_max) {
    return static_cast<float>(h_max * (1.0 - std::exp(-4.0 * (d / d_max))));
}

TEST(Thickness, ResultIsSinglePrecisionOfTheMasksShape) {
    const GridF h = apply_parabolic_thickness(block(4, 6, 1, 1, 3, 3), 5.0);
    static_assert(std::is_same_v<decltype(h)::value_type, float>);
    EXPECT_EQ(h.rows(), 4u);
    EXPECT_EQ(h.cols(), 6u);
}

TEST(Thickness, EmptyMaskGivesZeros) {
    const GridF h = apply_parabolic_thickness(SourceMask(3, 5, 0), 5.0);
    EXPECT_EQ(h, GridF(3, 5, 0.0f));
}

TEST(Thickness, SingleCellReachesTheFarthestValue) {
    const GridF h = apply_parabolic_thickness(block(5, 5, 2, 2, 3, 3), 5.0);
    GridF expected(5, 5, 0.0f);
    // A lone cell is 1 from the outside and is also the farthest cell, so d / d_max = 1 and its
    // depth is 5 × (1 − e^−4).
    expected(2, 2) = profile(5.0, 1, 1);
    EXPECT_EQ(h, expected);
    EXPECT_NEAR(h(2, 2), 5.0 * 0.9816844, 1e-6);
}

TEST(Thickness, ThreeByThreeBlock) {
    const GridF h = apply_parabolic_thickness(block(7, 7, 2, 2, 5, 5), 2.0);
    for (std::size_t r = 0; r < 7; ++r)
        for (std::size_t c = 0; c < 7; ++c) {
            const bool in = r >= 2 && r < 5 && c >= 2 && c < 5;
            const bool centre = r == 3 && c == 3;
            // The centre is 2 cells from row 1 and is the farthest, while the eight rim cells are
            // 1 away: the centre gets 2 × (1 − e^−4) and the rim 2 × (1 − e^−2).
            const float want = !in ? 0.0f : centre ? profile(2.0, 2, 2) : profile(2.0, 1, 2);
            EXPECT_EQ(h(r, c), want) << r << "," << c;
        }
    EXPECT_NEAR(h(2, 2), 2.0 * 0.8646647, 1e-6);
}

TEST(Thickness, DiagonalNeighbourGivesRootTwo) {
    // A 3 x 3 block with its corner cell taken out: the centre's nearest outside cell is diagonal.
    SourceMask m = block(5, 5, 1, 1, 4, 4);
    m(1, 1) = 0;
    const Grid d2 = squared_distance_to_outside(m);
    EXPECT_EQ(d2(2, 2), 2.0);
    EXPECT_EQ(d2(1, 2), 1.0);
    EXPECT_EQ(d2(0, 0), 0.0);
}

TEST(Thickness, GridEdgeIsNotOutside) {
    // The mask fills the first three columns of every row: distances run from column 3 only.
    const Grid d2 = squared_distance_to_outside(block(4, 6, 0, 0, 4, 3));
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(d2(r, 0), 9.0);
        EXPECT_EQ(d2(r, 2), 1.0);
    }
}

TEST(Thickness, DistancesMatchABruteForceSearch) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const std::size_t rows = 1 + rng() % 17, cols = 1 + rng() % 23;
        SourceMask m(rows, cols, 0);
        for (auto& v : m.values()) v = (rng() % 5) != 0;
        // About four cells in five are set; forcing one zero cell keeps every brute-force distance
        // finite, and integer squared distances make exact comparison possible.
        m(rng() % rows, rng() % cols) = 0;
        const Grid d2 = squared_distance_to_outside(m);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                double best = m(r, c) ? 1e300 : 0.0;
                if (m(r, c))
                    for (std::size_t i = 0; i < rows; ++i)
                        for (std::size_t j = 0; j < cols; ++j)
                            if (!m(i, j)) {
                                const double dr = double(i) - double(r), dc = double(j) - double(c);
                                best = std::min(best, dr * dr + dc * dc);
                            }
                ASSERT_EQ(d2(r, c), best) << trial << ": " << r << "," << c;
            }
    }
}

TEST(Thickness, NegativeAndZeroDepths) {
    const SourceMask m = block(5, 5, 2, 2, 3, 3);
    EXPECT_EQ(apply_parabolic_thickness(m, -1.0)(2, 2), profile(-1.0, 1, 1));
    EXPECT_EQ(apply_parabolic_thickness(m, 0.0), GridF(5, 5, 0.0f));
}

TEST(Thickness, WholeGridMaskIsFarthestEverywhere) {
    // With no zero cell anywhere, every cell gets profile(5, 1, 1), the depth of a farthest cell.
    const GridF h = apply_parabolic_thickness(SourceMask(3, 4, 1), 5.0);
    EXPECT_EQ(h, GridF(3, 4, profile(5.0, 1, 1)));
}

}  // namespace
}  // namespace df::builder
