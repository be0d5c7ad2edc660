#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "raster_fixture.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

const float NaNf = std::numeric_limits<float>::quiet_NaN();

// A 4 x 5 DEM of 10 m cells, lower-left corner (1000, 2000).
constexpr int R = 4, C = 5;
const std::array<double, 6> DEM_GT{1000.0, 10.0, 0.0, 2040.0, 0.0, -10.0};

void write_dem(const fs::path& dir, int rows = R, int cols = C) {
    std::vector<double> z(static_cast<std::size_t>(rows) * cols);
    for (std::size_t k = 0; k < z.size(); ++k) z[k] = 100.0 + static_cast<double>(k);
    rasterfix::write_tif((dir / "z_dem.tif").string(), rows, cols, {z}, DEM_GT, -9999.0);
}

struct MaxFixture {
    GridF speed{R, C, 0.0f}, speed_t{R, C, -1.0f}, thick{R, C, 0.0f}, thick_t{R, C, -1.0f}, impact{R, C, 0.0f},
        impact_t{R, C, -1.0f};
    MaxFixture() {
        // A distinct value in the south-west cell and in the north-east cell.
        speed(0, 0) = 3.5f;
        speed_t(0, 0) = 1.25f;
        speed(R - 1, C - 1) = 7.0f;
        speed_t(R - 1, C - 1) = 4.0f;
        thick(0, 1) = 2.0f;
        thick_t(0, 1) = 0.0f;
        impact(1, 0) = 2500.0f;
        impact_t(1, 0) = 2.0f;
    }
    MaxGrids grids() const { return {speed, speed_t, thick, thick_t, impact, impact_t}; }
};

}  // namespace

TEST(MaxMaps, RastersAreNorthUpOnTheReferenceWithTheirNoData) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem(dir.path());
    MaxFixture f;
    ConsoleCapture cap;
    save_max_grids(f.grids(), "Results/Max");
    EXPECT_EQ(cap.text(), "✅ 运行期最大值与出现时间已输出\n");

    const auto spd = rasterfix::read("Results/Max/max_speed.tif");
    EXPECT_EQ(spd.type, "Float32");
    ASSERT_TRUE(spd.nodata.has_value());
    EXPECT_EQ(*spd.nodata, -9999.0);
    EXPECT_EQ(spd.gt, DEM_GT);
    EXPECT_EQ(spd.at(0, R - 1, 0), 3.5);  // south-west cell is the last file row
    EXPECT_EQ(spd.at(0, 0, C - 1), 7.0);  // north-east cell is the first file row
    EXPECT_EQ(spd.at(0, 1, 1), 0.0);      // never reached: the starting value, not no-data

    const auto st = rasterfix::read("Results/Max/time_of_max_speed.tif");
    EXPECT_EQ(st.type, "Float32");
    EXPECT_EQ(*st.nodata, -1.0);
    EXPECT_EQ(st.at(0, R - 1, 0), 1.25);
    EXPECT_EQ(st.at(0, 1, 1), -1.0);

    const auto imp = rasterfix::read("Results/Max/max_impact.tif");
    EXPECT_EQ(imp.at(0, R - 2, 0), 2.5);  // 2500 Pa -> 2.5 kPa
    const auto tt = rasterfix::read("Results/Max/time_of_max_thickness.tif");
    EXPECT_EQ(tt.at(0, R - 1, 1), 0.0);

    const std::string asc = testsupport::read_text("Results/Max/max_thickness.txt");
    EXPECT_EQ(asc.rfind("ncols         5", 0), 0u) << asc;
    EXPECT_NE(asc.find("NODATA_value  -9999"), std::string::npos);
    EXPECT_NE(asc.find("0.0000 2.0000 0.0000 0.0000 0.0000"), std::string::npos);  // last line: south row

    for (const char* stem : {"max_speed", "max_thickness", "max_impact"}) {
        for (const char* ext : {".tif", ".txt", ".png"})
            EXPECT_TRUE(fs::exists(fs::path("Results/Max") / (std::string(stem) + ext))) << stem << ext;
        EXPECT_TRUE(fs::exists(fs::path("Results/Max") / ("time_of_" + std::string(stem) + ".tif")));
        const auto png = rasterfix::read("Results/Max/" + std::string(stem) + ".png");
        EXPECT_EQ(png.cols, 1200);
        EXPECT_EQ(png.rows, 1000);
    }
}

TEST(MaxMaps, MissingReferenceIsNotFoundAndWritesNothing) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    MaxFixture f;
    ConsoleCapture cap;
    try {
        save_max_grids(f.grids(), "Results/Max");
        FAIL() << "no error";
    } catch (const NotFound& e) {
        EXPECT_EQ(std::string(e.what()), "未找到参考 DEM：" + (fs::current_path() / "z_dem.tif").string());
    }
    EXPECT_TRUE(fs::is_directory("Results/Max"));
    EXPECT_TRUE(fs::is_empty("Results/Max"));
    EXPECT_EQ(cap.text(), "");
}

TEST(MaxMaps, GridOfAnotherSizeThanTheReferenceIsRefusedBeforeAnyFile) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem(dir.path(), R + 1, C);
    MaxFixture f;
    ConsoleCapture cap;
    EXPECT_THROW(save_max_grids(f.grids(), "out"), InvalidValue);
    EXPECT_TRUE(fs::is_empty("out"));
}

// The image covers more than the DEM: the values still lie on the DEM's bounds, and the axes
// span them. The image is pure red; the overlay covers the western half of the DEM with one
// value (drawn yellow over red), the eastern half is 0 (transparent).
TEST(MaxMaps, ValuesLieOnTheReferenceBoundsWhenTheImageIsLarger) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    const int rows = 20, cols = 40;
    std::vector<double> z(rows * cols, 50.0);
    rasterfix::write_tif("z_dem.tif", rows, cols, {z}, {1000.0, 10.0, 0.0, 2200.0, 0.0, -10.0}, -9999.0);
    const int ir = 60, ic = 120;  // three times the DEM's extent each way, centred on it
    std::vector<double> red_band(ir * ic, 255.0), zero(ir * ic, 0.0);
    rasterfix::write_tif("image.tif", ir, ic, {red_band, zero, zero}, {600.0, 10.0, 0.0, 2400.0, 0.0, -10.0},
                         std::nullopt, true);
    GridF v(rows, cols, 0.0f), t(rows, cols, -1.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols / 2; ++c) v(r, c) = 5.0f;
    ConsoleCapture cap;
    save_max_grids(MaxGrids{v, t, v, t, v, t}, "Max");
    const auto png = rasterfix::read("Max/max_speed.png");
    auto is_red = [](std::array<int, 4> p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; };
    // viridis' top (253, 231, 37) at 0.85 over red
    auto is_overlay = [](std::array<int, 4> p) { return p[0] > 200 && p[1] > 175 && p[1] < 215 && p[2] < 90; };
    const auto red = rasterfix::find_box(png, is_red, 50);
    const auto over = rasterfix::find_box(png, is_overlay, 50);
    ASSERT_GT(red.width(), 100);
    ASSERT_GT(over.width(), 100);
    // The overlay fills the western half of the axes, the bare image the eastern half.
    EXPECT_NEAR(over.x1 + 1, red.x0, 2);
    EXPECT_NEAR(over.width(), red.width(), 3);
    EXPECT_NEAR(over.y0, red.y0, 2);
    EXPECT_NEAR(over.y1, red.y1, 2);
    // The axes keep the DEM's 2:1 shape.
    EXPECT_NEAR(static_cast<double>(red.x1 - over.x0 + 1) / red.height(), 2.0, 0.05);
}

// Without "image.tif" the DEM is the grey background; its no-data cells are not drawn.
TEST(MaxMaps, GreyBackgroundLeavesNoDataCellsBlank) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    const int rows = 20, cols = 20;
    std::vector<double> z(rows * cols, 100.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (c >= 10)
                z[r * cols + c] = -9999.0;  // eastern half no-data
            else
                z[r * cols + c] = 100.0 + r + c;  // a slope, drawn in grey
        }
    rasterfix::write_tif("z_dem.tif", rows, cols, {z}, {0.0, 1.0, 0.0, 20.0, 0.0, -1.0}, -9999.0);
    GridF v(rows, cols, 0.0f), t(rows, cols, -1.0f);
    ConsoleCapture cap;
    save_max_grids(MaxGrids{v, t, v, t, v, t}, "Max");
    const auto png = rasterfix::read("Max/max_thickness.png");
    // The grey image fills the western half of the drawn area; the eastern half stays blank.
    const auto grey = rasterfix::find_box(
        png, [](std::array<int, 4> p) { return p[0] == p[1] && p[1] == p[2] && p[0] > 20 && p[0] < 235; }, 200);
    ASSERT_GT(grey.width(), 100) << grey.x0 << " " << grey.x1 << " " << grey.y0 << " " << grey.y1;
    const auto p = rasterfix::pixel(png, grey.x1 + grey.width() / 2, (grey.y0 + grey.y1) / 2);
    EXPECT_EQ(p, (std::array<int, 4>{255, 255, 255, 255}))
        << grey.x0 << " " << grey.x1 << " " << grey.y0 << " " << grey.y1;
}

TEST(MaxMapData, OverlayDropsNonPositiveValuesAndTakesThe98thPercentile) {
    GridF a(1, 102, 0.0f);
    for (int c = 0; c < 101; ++c) a(0, c) = static_cast<float>(c + 1);  // 1..101
    a(0, 101) = -9999.0f;
    const Overlay ov = max_overlay(a);
    EXPECT_TRUE(std::isnan(ov.values(0, 101)));
    EXPECT_EQ(ov.values(0, 0), 1.0f);
    EXPECT_DOUBLE_EQ(ov.vmax, 99.0);  // 1 + 0.98 * 100
    EXPECT_EQ(a(0, 101), -9999.0f);   // the caller's grid is unchanged
    EXPECT_EQ(max_overlay(GridF(2, 2, 0.0f)).vmax, 1.0);
}

TEST(MaxMapData, PercentileInterpolatesBetweenClosestRanks) {
    std::vector<float> v{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(percentile(v, 50.0), 2.5);
    v = {10, 20};
    EXPECT_DOUBLE_EQ(percentile(v, 98.0), 19.8);
    v = {7};
    EXPECT_DOUBLE_EQ(percentile(v, 2.0), 7.0);
}

TEST(MaxMapData, ConstantGreyBackgroundWidensItsRange) {
    testsupport::TempDir dir;
    std::vector<double> z(9, 42.0);
    z[4] = -9999.0;
    rasterfix::write_tif((dir / "g.tif").string(), 3, 3, {z, z}, {0, 1, 0, 3, 0, -1}, -9999.0);
    const Background bg = read_background((dir / "g.tif").string());
    EXPECT_FALSE(bg.rgb);  // two bands: the first, in grey
    EXPECT_DOUBLE_EQ(bg.lo, 42.0 - 1e-6);
    EXPECT_DOUBLE_EQ(bg.hi, 42.0 + 1e-6);
    EXPECT_TRUE(std::isnan(bg.gray(1, 1)));
    EXPECT_EQ(bg.extent.left, 0.0);
    EXPECT_EQ(bg.extent.bottom, 0.0);
    EXPECT_EQ(bg.extent.top, 3.0);
}

TEST(MaxMapData, ColourBackgroundIsStretchedTogetherAndSouthFirst) {
    testsupport::TempDir dir;
    // 2 rows: north row bright, south row dark; band values 0..250
    std::vector<double> r{250, 250, 0, 0}, g{125, 125, 0, 0}, b{0, 0, 0, 0};
    rasterfix::write_tif((dir / "rgb.tif").string(), 2, 2, {r, g, b}, {0, 1, 0, 2, 0, -1}, std::nullopt, true);
    const Background bg = read_background((dir / "rgb.tif").string());
    ASSERT_TRUE(bg.rgb);
    EXPECT_EQ(bg.bands[0](0, 0), 0.0f);  // south row first
    EXPECT_EQ(bg.bands[0](1, 0), 1.0f);  // above the 98th percentile: clipped
    EXPECT_GT(bg.bands[1](1, 0), 0.4f);
    EXPECT_LT(bg.bands[1](1, 0), 0.6f);
}

TEST(MaxMaps, TakesTheSolversMaximaWithImpactInKilopascals) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    write_dem(dir.path());
    ConsoleCapture cap;
    Talvo2D sim(Grid(R, C, 0.0), Grid(R, C, 0.0), 10.0, 10.0);
    MaxFixture f;
    sim.max_speed = f.speed, sim.max_speed_time = f.speed_t;
    sim.max_thickness = f.thick, sim.max_thickness_time = f.thick_t;
    sim.max_impact = f.impact, sim.max_impact_time = f.impact_t;
    save_runtime_max_maps(sim, {}, {});
    EXPECT_EQ(rasterfix::read("Results/Max/max_impact.tif").at(0, R - 2, 0), 2.5);
    EXPECT_EQ(rasterfix::read("Results/Max/time_of_max_impact.tif").at(0, R - 2, 0), 2.0);
    EXPECT_EQ(rasterfix::read("Results/Max/max_thickness.tif").at(0, R - 1, 1), 2.0);
}
