#include <gtest/gtest.h>

#include "builder/gui/monitor_points.hpp"
#include "fixtures.hpp"

namespace df::builder {
namespace {

TEST(ClickToPixel, CutsTowardsZero) {
    EXPECT_EQ(*click_to_pixel(101.6, 52.3), (PixelPoint{101, 52}));
    EXPECT_EQ(*click_to_pixel(-0.7, 3.99), (PixelPoint{0, 3}));
    EXPECT_EQ(*click_to_pixel(-1.2, 0), (PixelPoint{-1, 0}));
    EXPECT_FALSE(click_to_pixel(1e300, 0).has_value());
}

class ToDem : public ::testing::Test {
protected:
    Crs crs{keswal_fixtures::epsg_wkt(32650)};
    CrsTransform same{crs, crs};
};

TEST_F(ToDem, TheWorkedExample) {
    // image: 2 m pixels, DEM: 5 m cells, same corner
    const Affine img{2, 0, 0, 0, -2, 0}, dem{5, 0, 0, 0, -5, 0};
    const auto cells = pixels_to_dem_cells({{101, 52}}, img, same, dem, {100, 100});
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], (CellIndex{21, 40}));
}

TEST_F(ToDem, SameGridMapsPointToCellAndDropsThoseOffTheGrid) {
    const Affine t{10, 0, 500000, 0, -10, 3000000};
    std::vector<std::size_t> off_grid;
    const auto cells = pixels_to_dem_cells({{3, 4}, {-1, 2}, {9, 9}, {10, 0}, {0, 0}}, t, same, t, {10, 10}, &off_grid);
    EXPECT_EQ(cells, (std::vector<CellIndex>{{4, 3}, {9, 9}, {0, 0}}));
    // The labels of the dropped clicks, counted from 1 as the pictures number them.
    EXPECT_EQ(off_grid, (std::vector<std::size_t>{2, 4}));
}

TEST_F(ToDem, HalfwayRoundsToTheEvenCell) {
    // DEM cells twice the pixel size: pixel 5 is column 2.5 -> 2, pixel 7 is 3.5 -> 4; pixel -1 is row -0.5 -> 0
    const Affine img{1, 0, 0, 0, -1, 0}, dem{2, 0, 0, 0, -2, 0};
    const auto cells = pixels_to_dem_cells({{5, -1}, {7, 0}}, img, same, dem, {10, 10});
    EXPECT_EQ(cells, (std::vector<CellIndex>{{0, 2}, {0, 4}}));
}

TEST_F(ToDem, ImageInGeographicCoordinatesIsReprojected) {
    // an image in WGS 84 degrees over a UTM 50N DEM
    Crs wgs{keswal_fixtures::epsg_wkt(4326)};
    CrsTransform t(wgs, crs);
    const auto [x, y] = t.apply(117.0, 30.0);  // easting first whatever the declared axis order
    const Affine img{0.001, 0, 117.0, 0, -0.001, 30.0};
    const Affine dem{10, 0, x, 0, -10, y};
    const auto cells = pixels_to_dem_cells({{0, 0}}, img, t, dem, {5, 5});
    EXPECT_EQ(cells, (std::vector<CellIndex>{{0, 0}}));
}

TEST(MonitorPicture, EmptyNameMeansOverviewPng) {
    EXPECT_EQ(monitor_picture_name(""), "overview.png");
    EXPECT_EQ(monitor_picture_name("overview_h5_0.png"), "overview_h5_0.png");
}

TEST(CrsTransformTest, MissingCoordinateSystemIsRefused) {
    EXPECT_THROW(CrsTransform(Crs{}, Crs{keswal_fixtures::epsg_wkt(32650)}, "影像", "DEM"), InvalidValue);
    try {
        CrsTransform(Crs{}, Crs{keswal_fixtures::epsg_wkt(32650)}, "影像", "DEM");
    } catch (const InvalidValue& e) {
        EXPECT_EQ(std::string(e.what()).rfind("影像没有定义坐标系", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace df::builder
