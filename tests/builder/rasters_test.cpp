/*
 * Checks the two raster readers against GeoTIFFs that write_tif creates in a temporary directory.
 * read_dem_tif must return the stored samples unchanged, their sample type, the affine transform
 * and the CRS, and must throw Error for missing or unreadable files. read_rgb_for_display must map
 * one to four bands onto three display channels. It must stretch each channel on its own between
 * its 2nd and 98th percentiles, so nodata, infinite and NaN samples all end inside [0, 1].
 * percentile is checked separately as linear interpolation between sorted neighbours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builder/rasters.hpp"
#include "builder_fixture.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

using buildertest::TifSpec;
using buildertest::write_tif;
using testsupport::TempDir;

TEST(ReadDem, KeepsStoredValuesTypeTransformAndCrs) {
    TempDir tmp;
    TifSpec s;
    s.rows = 2;
    s.cols = 3;
    s.band_values = {{1.5, -9999, 3.25, 4, 5, 6.125}};
    s.nodata = -9999;
    write_tif(tmp / "z.tif", s);
    const DemRaster dem = read_dem_tif((tmp / "z.tif").string());
    // The test sets no type, transform or EPSG code, so these expectations come from TifSpec's
    // defaults; -9999 is declared nodata yet reads back unchanged, so read_dem_tif does not mask
    // it.
    EXPECT_EQ(dem.type, DemType::float32);
    EXPECT_EQ(dem.values, Grid(2, 3, std::vector<double>{1.5, -9999, 3.25, 4, 5, 6.125}));
    EXPECT_EQ(dem.transform, (Affine{10.0, 0.0, 1000.0, 0.0, -10.0, 5000.0}));
    EXPECT_NE(dem.crs.wkt.find("32650"), std::string::npos);
}

// One stored-type case: the GDAL type written, whether a Byte band is written signed, the DemType
// expected back and a sample that only that type holds exactly, as 200 needs unsigned bytes,
// -70000 needs 32 bits and 0.1 needs 64-bit floats.
struct TypeCase {
    GDALDataType gdal;
    bool signed_byte;
    DemType type;
    double value;
};

class ReadDemTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ReadDemTypes, ReportsTheStoredType) {
    TempDir tmp;
    TifSpec s;
    s.rows = 1;
    s.cols = 2;
    s.type = GetParam().gdal;
    s.signed_byte = GetParam().signed_byte;
    s.band_values = {{GetParam().value, 0}};
    write_tif(tmp / "z.tif", s);
    const DemRaster dem = read_dem_tif((tmp / "z.tif").string());
    EXPECT_EQ(dem.type, GetParam().type);
    EXPECT_EQ(dem.values(0, 0), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadDemTypes,
                         ::testing::Values(TypeCase{GDT_Byte, false, DemType::uint8, 200},
                                           TypeCase{GDT_Byte, true, DemType::int8, -100},
                                           TypeCase{GDT_Int16, false, DemType::int16, -1523},
                                           TypeCase{GDT_UInt16, false, DemType::uint16, 65000},
                                           TypeCase{GDT_Int32, false, DemType::int32, -70000},
                                           TypeCase{GDT_Float64, false, DemType::float64, 0.1}));

TEST(ReadDem, NoCrsAndNoGeotransform) {
    TempDir tmp;
    TifSpec s;
    // EPSG 0 and an empty geotransform write a file with neither, which must read back as an
    // absent CRS and a default-constructed Affine.
    s.epsg = 0;
    s.geotransform.reset();
    write_tif(tmp / "z.tif", s);
    const DemRaster dem = read_dem_tif((tmp / "z.tif").string());
    EXPECT_FALSE(dem.crs.present());
    EXPECT_EQ(dem.transform, Affine{});
}

TEST(ReadDem, MissingOrBrokenFileRaises) {
    TempDir tmp;
    EXPECT_THROW(read_dem_tif((tmp / "none.tif").string()), Error);
    testsupport::write_text(tmp / "bad.tif", "not a tiff");
    EXPECT_THROW(read_dem_tif((tmp / "bad.tif").string()), Error);
}

TEST(Percentile, LinearBetweenNeighbours) {
    std::vector<double> v = {5, 1, 4, 2, 3};
    // Sorted input is 1..5, so the 2nd percentile sits at rank 0.02 × 4 = 0.08, giving 1 + 0.08 ×
    // (2 − 1) = 1.08, and the 98th at rank 3.92, giving 4.92; v is refilled before each call so
    // every call starts from the same unsorted values.
    EXPECT_EQ(percentile(v, 50), 3.0);
    v = {5, 1, 4, 2, 3};
    EXPECT_DOUBLE_EQ(percentile(v, 2), 1.08);
    v = {5, 1, 4, 2, 3};
    EXPECT_DOUBLE_EQ(percentile(v, 98), 4.92);
    v = {7};
    EXPECT_EQ(percentile(v, 98), 7.0);
}

// A 10 x 10 image; each band given as a function of the pixel index.
TifSpec image_spec(int bands, std::vector<std::vector<double>> values) {
    TifSpec s;
    s.rows = 10;
    s.cols = 10;
    s.bands = bands;
    s.type = GDT_Byte;
    s.band_values = std::move(values);
    return s;
}

// Band values in row-major order: pixel k = row × 10 + col holds offset + scale × k.
std::vector<double> ramp(double scale, double offset) {
    std::vector<double> v(100);
    for (int k = 0; k < 100; ++k) v[k] = offset + scale * k;
    return v;
}

TEST(ReadImage, BandChoiceByBandCount) {
    TempDir tmp;
    const auto a = ramp(1, 0), b = ramp(2, 10), c = ramp(0.5, 100), d = ramp(0, 255);
    write_tif(tmp / "one.tif", image_spec(1, {a}));
    write_tif(tmp / "two.tif", image_spec(2, {a, b}));
    write_tif(tmp / "three.tif", image_spec(3, {a, b, c}));
    write_tif(tmp / "four.tif", image_spec(4, {a, b, c, d}));
    const DisplayImage one = read_rgb_for_display((tmp / "one.tif").string()).image;
    const DisplayImage two = read_rgb_for_display((tmp / "two.tif").string()).image;
    const DisplayImage three = read_rgb_for_display((tmp / "three.tif").string()).image;
    const DisplayImage four = read_rgb_for_display((tmp / "four.tif").string()).image;
    // A fourth band is ignored and one band shows as grey in all three channels; with two bands
    // the first fills both red and blue and the second fills green, stretched exactly as in the
    // three-band file.
    EXPECT_EQ(three.data, four.data);
    for (std::size_t r = 0; r < 10; ++r)
        for (std::size_t col = 0; col < 10; ++col) {
            EXPECT_EQ(one.at(r, col, 0), one.at(r, col, 1));
            EXPECT_EQ(one.at(r, col, 0), one.at(r, col, 2));
            EXPECT_EQ(two.at(r, col, 2), two.at(r, col, 0));
            EXPECT_EQ(two.at(r, col, 1), three.at(r, col, 1));
        }
}

TEST(ReadImage, EachChannelStretchedBetweenItsOwnPercentiles) {
    TempDir tmp;
    write_tif(tmp / "i.tif", image_spec(3, {ramp(1, 0), ramp(2, 50), ramp(0, 255)}));
    const DisplayRaster raster = read_rgb_for_display((tmp / "i.tif").string());
    const DisplayImage& img = raster.image;
    // red: 0..99, p2 = 1.98, p98 = 97.02
    for (int k : {0, 1, 2, 50, 97, 98, 99}) {
        // (value − p2) / (p98 − p2 + 1e-6), clamped to [0, 1]: k = 0 and 1 lie below p2 and give
        // 0, k = 98 and 99 lie above p98 and give 1.
        const double want = std::clamp((k - 1.98) / (97.02 - 1.98 + 1e-6), 0.0, 1.0);
        EXPECT_NEAR(img.at(k / 10, k % 10, 0), want, 1e-6) << k;
    }
    // green is the same ramp at another scale: the same stretched values
    for (int k = 0; k < 100; ++k) EXPECT_NEAR(img.at(k / 10, k % 10, 1), img.at(k / 10, k % 10, 0), 1e-6);
    // a constant channel is 0 everywhere
    for (int k = 0; k < 100; ++k) EXPECT_EQ(img.at(k / 10, k % 10, 2), 0.0f);
    EXPECT_EQ(raster.transform, (Affine{10.0, 0.0, 1000.0, 0.0, -10.0, 5000.0}));
}

TEST(ReadImage, NodataIsNaNPerChannelAndEndsAsZero) {
    TempDir tmp;
    auto red = ramp(1, 100), green = ramp(1, 100), blue = ramp(1, 100);
    red[0] = 0;  // pixel (0, 120, 200) style: zero only in red
    green[0] = 120;
    blue[0] = 200;
    TifSpec s = image_spec(3, {red, green, blue});
    // Nodata 0 occurs only in red pixel 0, so only that channel of that pixel turns NaN; blue 200
    // is the largest blue sample, above its p98, so it clamps to 1.
    s.nodata = 0;
    write_tif(tmp / "i.tif", s);
    const DisplayImage img = read_rgb_for_display((tmp / "i.tif").string()).image;
    EXPECT_EQ(img.at(0, 0, 0), 0.0f);
    EXPECT_GT(img.at(0, 0, 1), 0.0f);
    EXPECT_EQ(img.at(0, 0, 2), 1.0f);
    // the red percentiles come from the 99 other samples 101..199: p2 = 102.96
    EXPECT_NEAR(img.at(0, 1, 0), 0.0, 1e-9);
    // Pixel (5, 0) is k = 50 with red 150, and p98 = 101 + 0.98 × 98 = 197.04.
    EXPECT_NEAR(img.at(5, 0, 0), (150 - 102.96) / (197.04 - 102.96 + 1e-6), 1e-6);
}

TEST(ReadImage, AllNodataChannelAndInfinitiesAndNaN) {
    TempDir tmp;
    TifSpec s;
    s.rows = 1;
    s.cols = 6;
    s.bands = 3;
    s.type = GDT_Float32;
    const double inf = std::numeric_limits<double>::infinity();
    // Red is nodata everywhere; green mixes +inf, −inf and NaN with finite samples, which must end
    // at 1, 0 and 0.
    s.band_values = {{-5, -5, -5, -5, -5, -5}, {inf, -inf, std::nan(""), 1, 2, 3}, {0, 1, 2, 3, 4, 5}};
    s.nodata = -5;
    write_tif(tmp / "f.tif", s);
    const DisplayImage img = read_rgb_for_display((tmp / "f.tif").string()).image;
    for (std::size_t c = 0; c < 6; ++c) {
        EXPECT_EQ(img.at(0, c, 0), 0.0f);
        for (std::size_t ch = 0; ch < 3; ++ch) {
            EXPECT_GE(img.at(0, c, ch), 0.0f);
            EXPECT_LE(img.at(0, c, ch), 1.0f);
        }
    }
    EXPECT_EQ(img.at(0, 0, 1), 1.0f);
    EXPECT_EQ(img.at(0, 1, 1), 0.0f);
    EXPECT_EQ(img.at(0, 2, 1), 0.0f);
}

TEST(ReadImage, NoCrsIsAbsent) {
    TempDir tmp;
    TifSpec s = image_spec(3, {ramp(1, 0), ramp(1, 0), ramp(1, 0)});
    s.epsg = 0;
    write_tif(tmp / "i.tif", s);
    EXPECT_FALSE(read_rgb_for_display((tmp / "i.tif").string()).crs.present());
}

}  // namespace
}  // namespace df::builder
