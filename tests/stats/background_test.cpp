// The background of the maximum maps placed on the reference DEM's grid, whatever the image's
// coordinate system and bounds.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "stats/background.hpp"
#include "stats/stats.hpp"
#include "support/geo_fixture.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;
using geofix::Bounds;

namespace {

// A 20 x 40 DEM of 10 m cells in UTM zone 50N.
constexpr int R = 20, C = 40;
const Bounds kDem{500000.0, 500400.0, 3300000.0, 3300200.0};

void write_dem() {
    std::vector<double> z(R * C);
    for (int k = 0; k < R * C; ++k) z[k] = 100.0 + k % C;
    geofix::write_geotiff("z_dem.tif", R, C, {z}, kDem, 32650, false, -9999.0);
}

// A red image in longitude/latitude over `b` (given in the DEM's coordinates, then widened to
// the longitude/latitude box that holds it).
void write_lonlat_red_image(const Bounds& b, int rows = 90, int cols = 120) {
    const Bounds ll = geofix::transform_bounds(b, 32650, 4326);
    std::vector<double> red(rows * cols, 255.0), zero(rows * cols, 0.0);
    geofix::write_geotiff("image.tif", rows, cols, {red, zero, zero}, ll, 4326, true);
}

// Speed, thickness and impact maxima: 5 in the western half, 0 (transparent) in the eastern.
struct Maxima {
    GridF v{R, C, 0.0f}, t{R, C, -1.0f};
    Maxima() {
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C / 2; ++c) v(r, c) = 5000.0f;  // impact 5 kPa
    }
    MaxGrids grids() const { return {v, t, v, t, v, t}; }
};

}  // namespace

// The case of a DEM reprojected to UTM beside an image left in longitude/latitude: the image is
// warped onto the DEM's grid and shows beside the values, within the axes.
TEST(MapBackground, LonLatImageLiesUnderTheValuesOfTheMaximumMaps) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem();
    write_lonlat_red_image(Bounds{kDem.left - 100, kDem.right + 100, kDem.bottom - 100, kDem.top + 100});
    ConsoleCapture cap;
    save_max_grids(Maxima().grids(), "Max");
    EXPECT_EQ(cap.text(), "✅ 运行期最大值与出现时间已输出\n");
    for (const char* name : {"max_speed.png", "max_impact.png"}) {
        const auto png = geofix::read_image(fs::path("Max") / name);
        const auto red = geofix::find_box(png, geofix::is_red, 50);
        const auto over = geofix::find_box(png, geofix::is_top_over_red, 50);
        ASSERT_GT(red.width(), 100) << name;
        ASSERT_GT(over.width(), 100) << name;
        // The values fill the western half of the axes, the bare terrain the eastern half.
        EXPECT_NEAR(over.x1 + 1, red.x0, 3) << name;
        EXPECT_NEAR(over.width(), red.width(), 4) << name;
        EXPECT_NEAR(over.y0, red.y0, 2) << name;
        EXPECT_NEAR(over.y1, red.y1, 2) << name;
        EXPECT_NEAR(static_cast<double>(red.x1 - over.x0 + 1) / red.height(), 2.0, 0.05) << name;
    }
}

// Where the image does not reach, the map stays blank: the image covers the northern half.
TEST(MapBackground, GridOutsideTheImageStaysBlank) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem();
    const double mid = (kDem.bottom + kDem.top) / 2;
    // Exactly the northern half in longitude/latitude: no wider, so compute the box of that half
    // and keep it.
    const Bounds north{kDem.left - 100, kDem.right + 100, mid, kDem.top + 100};
    write_lonlat_red_image(north);
    const GridF zero(R, C, 0.0f), t(R, C, -1.0f);
    ConsoleCapture cap;
    save_max_grids(MaxGrids{zero, t, zero, t, zero, t}, "Max");
    const auto png = geofix::read_image("Max/max_thickness.png");
    const auto red = geofix::find_box(png, geofix::is_red, 50);
    ASSERT_GT(red.width(), 100);
    // The red half of a 2:1 axes is 4:1 (the image's edge in UTM is not quite straight).
    EXPECT_NEAR(static_cast<double>(red.width()) / red.height(), 4.0, 0.25);
    const int x = (red.x0 + red.x1) / 2;
    EXPECT_TRUE(geofix::is_white(png.at(x, red.y1 + red.height() / 2)));
    EXPECT_TRUE(geofix::is_red(png.at(x, red.y0 + red.height() / 2)));
}

TEST(MapBackground, UnreadableImageIsReportedAndTheValuesAreDrawnAlone) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem();
    testsupport::write_text("image.tif", "not a raster");
    ConsoleCapture cap;
    save_max_grids(Maxima().grids(), "Max");
    const std::string img = (fs::current_path() / "image.tif").string();
    EXPECT_EQ(cap.text().rfind("⚠️ 背景图无法使用，地图不带背景绘制：" + img + "（", 0), 0u)
        << cap.text();
    EXPECT_NE(cap.text().find("✅ 运行期最大值与出现时间已输出"), std::string::npos);
    const auto png = geofix::read_image("Max/max_speed.png");
    // viridis' top at 0.85 over white
    const auto over = geofix::find_box(
        png, [](std::array<int, 4> p) { return p[0] > 240 && p[1] > 215 && p[1] < 245 && p[2] < 110; }, 50);
    EXPECT_GT(over.width(), 100);
}

// An image on the DEM's own grid is read as it is; any other is placed on the DEM's bounds.
TEST(MapBackground, OnlyAnImageOffTheReferenceGridIsWarped) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem();
    std::vector<double> band(R * C, 7.0);
    struct Case {
        const char* name;
        Bounds bounds;
        int epsg;
        bool warped;
    } cases[] = {
        {"same.tif", kDem, 32650, false},
        {"nosrs.tif", kDem, 0, false},
        {"shifted.tif", Bounds{kDem.left + 50, kDem.right + 50, kDem.bottom, kDem.top}, 32650, true},
        {"lonlat.tif", geofix::transform_bounds(kDem, 32650, 4326), 4326, true},
    };
    for (const Case& c : cases) {
        geofix::write_geotiff(c.name, R, C, {band, band, band}, c.bounds, c.epsg, true);
        ConsoleCapture cap;
        const auto bg = load_map_background(c.name, "z_dem.tif", 400);
        ASSERT_TRUE(bg.has_value()) << c.name << cap.text();
        EXPECT_TRUE(bg->rgb);
        EXPECT_EQ(!bg->cover.empty(), c.warped) << c.name;
        EXPECT_NEAR(bg->extent.left, c.warped ? kDem.left : c.bounds.left, 1e-6) << c.name;
        EXPECT_NEAR(bg->extent.top, c.warped ? kDem.top : c.bounds.top, 1e-6) << c.name;
        if (c.warped) {
            EXPECT_EQ(bg->bands[0].cols(), 400u) << c.name;  // the map's resolution, 2:1
            EXPECT_EQ(bg->bands[0].rows(), 200u) << c.name;
        }
    }
}
