// Per-frame export: file names, picture size, raster contents and the order of failures.
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"
#include "grids/fields.hpp"
#include "post/post_fixture.hpp"
#include "post/tessily.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace {

struct FrameNumberCase {
    double t;
    const char* text;
    friend void PrintTo(const FrameNumberCase& c, std::ostream* os) { *os << c.t << " s"; }
};

class FrameNumber : public ::testing::TestWithParam<FrameNumberCase> {};

// The cases follow one rule: the time is cut toward zero to whole seconds, then zero-padded to at
// least four characters, with a minus sign counted in the width. So 12.96 gives 12 and then
// "0012", -1.5 gives -1 and then "-001", and -0.7 gives 0 and then "0000" with no sign. Wider
// numbers such as 12345 are never shortened.
TEST_P(FrameNumber, WholeSecondsCutTowardZeroAtLeastFourCharacters) {
    EXPECT_EQ(frame_number(GetParam().t), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, FrameNumber,
                         ::testing::Values(FrameNumberCase{12.96, "0012"}, FrameNumberCase{0.4, "0000"},
                                           FrameNumberCase{3.7, "0003"}, FrameNumberCase{12345.6, "12345"},
                                           FrameNumberCase{-0.7, "0000"}, FrameNumberCase{-1.5, "-001"},
                                           FrameNumberCase{-1234.0, "-1234"}, FrameNumberCase{10000.0, "10000"}));

// NaN and infinity have no whole-second value, so frame_number throws InvalidValue instead of
// producing a name.
TEST(FrameNumberErrors, TimeThatIsNotFiniteIsRefused) {
    EXPECT_THROW(frame_number(std::nan("")), InvalidValue);
    EXPECT_THROW(frame_number(INFINITY), InvalidValue);
}

// Columns start at x = 500000 and step by 5, so x runs from 0 to 99 * 5 = 495 after shifting; y
// values {10, 12, 14} give 0 to 4. X and Y hold one row per y and one column per x, so cell (2, 7)
// is x 7 * 5 = 35 and y 14 - 10 = 4. An empty x list is refused.
TEST(LocalXY, StartsAtZeroAndSpansFirstToLastCoordinate) {
    std::vector<double> xo(100);
    for (int i = 0; i < 100; ++i) xo[static_cast<std::size_t>(i)] = 500000.0 + 5.0 * i;
    const LocalXY l = _to_local_xy(xo, {10.0, 12.0, 14.0});
    EXPECT_EQ(l.extent, (std::vector<double>{0.0, 495.0, 0.0, 4.0}));
    EXPECT_EQ(l.X.shape(), (std::pair<std::size_t, std::size_t>(3, 100)));
    EXPECT_EQ(l.X(2, 7), 35.0);
    EXPECT_EQ(l.Y(2, 7), 4.0);
    EXPECT_THROW(_to_local_xy({}, {1.0}), InvalidValue);
}

// Each test runs in a fresh temporary folder made current, so the relative "Results" output and
// the reference raster z_dem.tif (a 6 by 8 grid) are looked up there.
class Export : public ::testing::Test {
protected:
    static constexpr int kRows = 6, kCols = 8;
    void SetUp() override {
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
        write_dem(tmp_ / "z_dem.tif", kRows, kCols);
        h_ = Grid(kRows, kCols, 0.0);
        uh_ = Grid(kRows, kCols, 0.0);
        vh_ = Grid(kRows, kCols, 0.0);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                // Depth rises by 0.1 per row and 0.01 per column, so every cell except (0, 0) is
                // wet and distinct. Since uh = 0.3c·h, the x velocity is 0.3 times the column
                // number; vh = -0.2·h gives a y velocity of -0.2 in every wet cell.
                h_(r, c) = 0.1 * r + 0.01 * c;
                uh_(r, c) = 0.3 * c * h_(r, c);
                vh_(r, c) = -0.2 * h_(r, c);
            }
    }
    // Builds a path under the default output folder, tmp_/Results, where each export writes when
    // no folder is given.
    fs::path results(const std::string& rel) const { return tmp_ / "Results" / rel; }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    Grid h_, uh_, vh_;
    std::vector<double> xo_ = xo_of(kCols), yo_ = yo_of(kRows);
};

// A time of 12.96 gives frame text "0012" for all three categories. Each category writes a 2700 by
// 1350 picture plus a tif and a txt raster under its own folder and file prefix.
TEST_F(Export, ThreeCategoriesWriteTheirThreeFilesUnderResults) {
    export_thickness_frame(h_, 12.96, xo_, yo_);
    export_velocity_frame(h_, uh_, vh_, 12.96, xo_, yo_);
    export_impact_frame(h_, uh_, vh_, Value(1800), 12.96, xo_, yo_);
    for (const auto& [folder, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"Depth", "thickness_"}, {"Velocity", "velocity_"}, {"Impact", "impact_"}}) {
        EXPECT_EQ(png_size(results(folder + "/png/" + prefix + "0012.png")), (std::array<int, 2>{2700, 1350}));
        EXPECT_TRUE(fs::exists(results(folder + "/tif/" + prefix + "0012.tif"))) << folder;
        EXPECT_TRUE(fs::exists(results(folder + "/txt/" + prefix + "0012.txt"))) << folder;
    }
}

// The tif must equal compute_impact_kpa at density 2000, cell for cell, with grid row r stored at
// raster row 5 - r, so north is up. The geotransform puts the top edge at y 2030 with 5-unit
// cells; 6 rows down gives 2030 - 30 = 2000, which is the txt header's yllcorner.
TEST_F(Export, RastersHoldTheValueGridNorthUpOnTheReferenceGrid) {
    export_impact_frame(h_, uh_, vh_, Value(2000), 1.0, xo_, yo_);
    const Grid F = compute_impact_kpa(h_, compute_speed(h_, uh_, vh_), 2000.0);
    const Raster tif = read_raster(results("Impact/tif/impact_0001.tif"));
    ASSERT_EQ(tif.rows, kRows);
    ASSERT_EQ(tif.cols, kCols);
    EXPECT_EQ(tif.type, "Float64");
    EXPECT_EQ(tif.nodata, -9999.0);
    EXPECT_EQ(tif.gt, (std::array<double, 6>{1000.0, 5.0, 0.0, 2030.0, 0.0, -5.0}));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            EXPECT_EQ(tif.bands[0][static_cast<std::size_t>((kRows - 1 - r) * kCols + c)], F(r, c));
    // Only the header lines before the NODATA line are compared exactly.
    const std::string txt = testsupport::read_text(results("Impact/txt/impact_0001.txt"));
    EXPECT_EQ(txt.substr(0, txt.find("NODATA")),
              "ncols         8\nnrows         6\nxllcorner     1000.0\nyllcorner     2000.0\ncellsize      5.0\n");
}

// The last argument turns off the 3D panel. The picture keeps its full size, and every sampled
// pixel from x 1400 rightwards (steps of 97 by 89) must be opaque white.
TEST_F(Export, WithoutThe3dPanelThePictureKeepsItsSizeAndItsRightHalfIsEmpty) {
    export_thickness_frame(h_, 2.0, xo_, yo_, std::nullopt, false);
    const fs::path png = results("Depth/png/thickness_0002.png");
    EXPECT_EQ(png_size(png), (std::array<int, 2>{2700, 1350}));
    for (int x = 1400; x < 2700; x += 97)
        for (int y = 0; y < 1350; y += 89) EXPECT_EQ(png_pixel(png, x, y), (std::array<int, 4>{255, 255, 255, 255}));
}

// Both 3.2 and 3.7 give "0003", so the second export overwrites the first and each folder keeps
// one file. Cell (0, 0) of the later grid lands at raster index (6 - 1) * 8 = 40 and holds 7.0.
TEST_F(Export, RecordsInTheSameSecondReplaceEachOther) {
    export_thickness_frame(h_, 3.2, xo_, yo_, std::nullopt, false);
    Grid later = h_;
    later(0, 0) = 7.0;
    export_thickness_frame(later, 3.7, xo_, yo_, std::nullopt, false);
    EXPECT_EQ(std::distance(fs::directory_iterator(results("Depth/png")), fs::directory_iterator()), 1);
    const Raster tif = read_raster(results("Depth/tif/thickness_0003.tif"));
    EXPECT_EQ(tif.bands[0][static_cast<std::size_t>((kRows - 1) * kCols)], 7.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(results("Depth/tif")), fs::directory_iterator()), 1);
}

// A given folder replaces Results/<category>, and nothing at all is created under Results.
TEST_F(Export, GivenFolderIsUsedInPlaceOfResults) {
    export_velocity_frame(h_, uh_, vh_, 0.4, xo_, yo_, std::string("elsewhere/vel"), false);
    EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/vel/png/velocity_0000.png"));
    EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/vel/tif/velocity_0000.tif"));
    EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/vel/txt/velocity_0000.txt"));
    EXPECT_FALSE(fs::exists(tmp_ / "Results"));
}

// All-zero grids give zero impact in every cell, and the picture is still written at full size.
TEST_F(Export, DryRecordGivesZeroRasters) {
    const Grid zero(kRows, kCols, 0.0);
    export_impact_frame(zero, zero, zero, Value(1800), 5.0, xo_, yo_);
    const Raster tif = read_raster(results("Impact/tif/impact_0005.tif"));
    for (double v : tif.bands[0]) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(png_size(results("Impact/png/impact_0005.png")), (std::array<int, 2>{2700, 1350}));
}

// The picture is drawn before the rasters. A 3 by 4 grid that does not match the 6 by 8 reference
// then throws InvalidValue, leaving a png but no tif or txt.
TEST_F(Export, GridOfAnotherShapeKeepsThePictureAndWritesNoRaster) {
    const Grid small(3, 4, 1.0);
    EXPECT_THROW(export_thickness_frame(small, 1.0, xo_of(4), yo_of(3)), InvalidValue);
    EXPECT_TRUE(fs::exists(results("Depth/png/thickness_0001.png")));
    EXPECT_FALSE(fs::exists(results("Depth/tif/thickness_0001.tif")));
    EXPECT_FALSE(fs::exists(results("Depth/txt/thickness_0001.txt")));
}

// With the reference raster removed, the raster step throws Error after the picture already
// exists.
TEST_F(Export, MissingReferenceRasterKeepsThePictureAndFails) {
    fs::remove(tmp_ / "z_dem.tif");
    EXPECT_THROW(export_thickness_frame(h_, 1.0, xo_, yo_, std::nullopt, false), Error);
    EXPECT_TRUE(fs::exists(results("Depth/png/thickness_0001.png")));
    EXPECT_FALSE(fs::exists(results("Depth/tif/thickness_0001.tif")));
}

// The momentum shape check comes after the png folder is created but before any drawing, so the
// folder exists and is empty.
TEST_F(Export, MomentaOfAnotherShapeFailBeforeAnythingIsDrawn) {
    EXPECT_THROW(export_velocity_frame(h_, Grid(2, 2, 0.0), vh_, 1.0, xo_, yo_), InvalidValue);
    EXPECT_TRUE(fs::is_directory(results("Velocity/png")));
    EXPECT_TRUE(fs::is_empty(results("Velocity/png")));
}

}  // namespace
