#include <gtest/gtest.h>

#include "builder/gui/map_toolkit.hpp"

namespace df::builder {
namespace {

TEST(AffineTest, InverseUndoesForward) {
    Affine t{2.0, 0.5, 100.0, -0.25, -3.0, 900.0};
    auto [x, y] = t.forward(7.5, -2.25);
    auto [c, r] = t.inverse(x, y);
    EXPECT_NEAR(c, 7.5, 1e-12);
    EXPECT_NEAR(r, -2.25, 1e-12);
    EXPECT_EQ(Affine::from_gdal(t.to_gdal().data()), t);
}

}  // namespace
}  // namespace df::builder
