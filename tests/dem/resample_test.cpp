// The metric coordinate system and the resampling of the DEM preparation program.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "dem/dem_fixture.hpp"
#include "dem/ombrin.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using demtest::DemSpec;
using demtest::make_dem;
using demtest::read_tif;

namespace {

// Shared by the refused cell sizes (NaN and both infinities) and by the NaN no-data marker cases
// below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Hands the dataset back to GDAL through GDALClose, so an in-memory raster is released when its
// MemPtr leaves scope, also when a test returns early after a failed assertion.
struct MemDeleter {
    void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using MemPtr = std::unique_ptr<GDALDataset, MemDeleter>;

// Builds the spec's raster with GDAL's in-memory driver, so no file is written and the name passed
// to make_dem is empty; the spec is taken by value, so the driver change stays local to this call.
MemPtr mem_dem(DemSpec s) {
    s.driver = "MEM";
    return MemPtr(make_dem("", s));
}

// A geographic DEM of 20 x 20 cells of 0.001 degrees centred at (lon, lat).
DemSpec geographic(double lon, double lat) {
    DemSpec s;
    s.rows = s.cols = 20;
    s.epsg = 4326;
    // The origin is the upper-left corner, half the extent (10 cells of 0.001 = 0.01 degrees) west
    // and north of the centre, and the negative last term makes rows run south; for (104.9, 30.0)
    // the outline spans 104.89 to 104.91 and 29.99 to 30.01.
    s.gt = {lon - 0.01, 0.001, 0.0, lat + 0.01, 0.0, -0.001};
    return s;
}

// Linear interpolation between cell centres of a north-first grid at a fractional pixel
// position (px, py) counted from the outer corner.
double bilinear(const std::function<double(int, int)>& f, double px, double py) {
    // Cell centres sit at half-integer pixel positions, so subtracting 0.5 puts centre k at k; for
    // example px = 2.75 gives fx = 2.25, column c0 = 2 and weight tx = 0.25 on column 3.
    const double fx = px - 0.5, fy = py - 0.5;
    // floor rather than truncation keeps a negative position in the cell to its left; the callers
    // keep every point between source centres, so all four neighbours exist.
    const int c0 = static_cast<int>(std::floor(fx)), r0 = static_cast<int>(std::floor(fy));
    const double tx = fx - c0, ty = fy - r0;
    // Blends along the columns on both rows, then between the rows; f is called as f(row, column),
    // the same order as DemSpec::value.
    return (1 - ty) * ((1 - tx) * f(r0, c0) + tx * f(r0, c0 + 1)) +
           ty * ((1 - tx) * f(r0 + 1, c0) + tx * f(r0 + 1, c0 + 1));
}

}  // namespace

// ---------------------------------------------------------------- UTM zone

struct UtmCase {
    double lon, lat;
    int code;
};

class UtmCode : public ::testing::TestWithParam<UtmCase> {};

TEST_P(UtmCode, ZoneAndHemisphere) {
    const UtmCase& c = GetParam();
    // The expected codes follow the WGS 84 / UTM numbering of EPSG, 326zz for the north and 327zz
    // for the south; 104.9 lies in zone floor((104.9 + 180) / 6) + 1 = 48.
    EXPECT_EQ(df::utm_epsg_code(c.lon, c.lat), c.code) << c.lon << ", " << c.lat;
}

// The cases pin the edges: latitude 0 counts as north and -0.0001 as south, a zone edge belongs to
// the zone east of it (-174 gives zone 2, -174.0001 zone 1), 180 gives zone 60, -180 zone 1, and
// longitudes beyond ±180 still give zone 60 or 1.
INSTANTIATE_TEST_SUITE_P(Zones, UtmCode,
                         ::testing::Values(UtmCase{104.9, 30.0, 32648}, UtmCase{104.9, -12.0, 32748},
                                           UtmCase{104.9, 0.0, 32648}, UtmCase{104.9, -0.0001, 32748},
                                           UtmCase{180.0, 10.0, 32660}, UtmCase{-180.0, 10.0, 32601},
                                           UtmCase{-174.0, 10.0, 32602}, UtmCase{-174.0001, 10.0, 32601},
                                           UtmCase{0.0, 45.0, 32631}, UtmCase{-0.0001, 45.0, 32630},
                                           UtmCase{179.9999, -45.0, 32760}, UtmCase{200.0, 1.0, 32660},
                                           UtmCase{-200.0, -1.0, 32701}));

// A raster's EPSG code and geotransform, with the 'EPSG:n' text expected for the UTM zone of its
// centre.
struct CentreCase {
    int epsg;
    std::array<double, 6> gt;
    std::string expected;
};

class AutoUtm : public ::testing::TestWithParam<CentreCase> {};

TEST_P(AutoUtm, ZoneOfTheCentre) {
    DemSpec s;
    s.epsg = GetParam().epsg;
    s.gt = GetParam().gt;
    MemPtr ds = mem_dem(s);
    // The default raster size is used, so the geotransform alone sets where the centre lies; the
    // result is compared as the text the function returns.
    EXPECT_EQ(df::_auto_utm_crs_from_src(*ds), GetParam().expected);
}

// Default 10 x 10 cells of 0.02 degrees put the centre 0.1 degrees east and south of the origin,
// so an origin latitude of 0.0999 puts the centre at -0.0001, the southern side; the zone 50
// raster is centred at (500000, 3300000), on its central meridian.
INSTANTIATE_TEST_SUITE_P(Rasters, AutoUtm,
                         ::testing::Values(
                             // 10 x 10 cells of 0.02 degrees: centre (104.9, 30.0)
                             CentreCase{4326, {104.8, 0.02, 0.0, 30.1, 0.0, -0.02}, "EPSG:32648"},
                             CentreCase{4326, {104.8, 0.02, 0.0, -11.9, 0.0, -0.02}, "EPSG:32748"},
                             // centred on the equator: north
                             CentreCase{4326, {104.8, 0.02, 0.0, 0.1, 0.0, -0.02}, "EPSG:32648"},
                             // centred just south of it
                             CentreCase{4326, {104.8, 0.02, 0.0, 0.0999, 0.0, -0.02}, "EPSG:32748"},
                             // a projected raster in zone 50 (central meridian 117) goes through longitude/latitude
                             CentreCase{32650, {499950.0, 10.0, 0.0, 3300050.0, 0.0, -10.0}, "EPSG:32650"},
                             // a Web Mercator raster near Chengdu
                             CentreCase{3857, {11677000.0, 100.0, 0.0, 3503000.0, 0.0, -100.0}, "EPSG:32648"}));

// ---------------------------------------------------------------- the target system

TEST(ChooseMeterCrs, GivenSystemIsUsedUnchanged) {
    MemPtr ds = mem_dem(geographic(104.9, 30.0));
    // An explicit target text is used as given, even a geographic one, so the cell size then
    // follows that system's unit.
    const df::TargetCrs t = df::_choose_meter_crs(*ds, std::string("EPSG:4326"));
    EXPECT_EQ(t.text, "EPSG:4326");
    EXPECT_TRUE(t.srs.IsGeographic());
}

TEST(ChooseMeterCrs, GeographicInputGoesToUtm) {
    MemPtr ds = mem_dem(geographic(104.9, -12.0));
    // With no target given, a centre at latitude -12 and longitude 104.9 picks zone 48 south.
    const df::TargetCrs t = df::_choose_meter_crs(*ds);
    EXPECT_EQ(t.text, "EPSG:32748");
    EXPECT_TRUE(t.srs.IsProjected());
}

TEST(ChooseMeterCrs, ProjectedInputKeepsItsSystemWhateverTheUnit) {
    DemSpec s;
    s.epsg = 2263;  // NAD83 / New York Long Island (ftUS)
    s.gt = {980000.0, 10.0, 0.0, 200000.0, 0.0, -10.0};
    MemPtr ds = mem_dem(s);
    // A projected system is kept although its unit is the US survey foot: nothing converts it to
    // metres.
    const df::TargetCrs t = df::_choose_meter_crs(*ds);
    EXPECT_EQ(t.text, "EPSG:2263");
    EXPECT_TRUE(t.srs.IsProjected());
}

TEST(ChooseMeterCrs, NoSystemIsAnInvalidValue) {
    DemSpec s;
    s.epsg = 0;
    MemPtr ds = mem_dem(s);
    // The try/catch form lets the test compare the exact message; FAIL() is reached only if the
    // call returns normally.
    try {
        df::_choose_meter_crs(*ds);
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        EXPECT_STREQ(e.what(), "输入 DEM 没有 CRS；请传入 dst_crs（如 EPSG:32648）。");
    }
}

TEST(ChooseMeterCrs, NeitherGeographicNorProjectedIsAnInvalidValue) {
    DemSpec s;
    s.epsg = 4978;  // WGS 84 geocentric
    MemPtr ds = mem_dem(s);
    try {
        // A geocentric system is neither geographic nor projected, so no metric target can be
        // chosen and the call refuses it.
        df::_choose_meter_crs(*ds);
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        EXPECT_STREQ(e.what(), "输入 CRS 无法判定为米制投影：EPSG:4978；请显式传入 dst_crs（如 EPSG:32648）。");
    }
}

// ---------------------------------------------------------------- resampling

class Resample : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, and in() and out() name the input DEM and the
    // resampled output inside it.
    testsupport::TempDir dir;
    std::string in() const { return (dir / "dem.tif").string(); }
    std::string out() const { return (dir / "z_5m.tif").string(); }
};

TEST_F(Resample, ProjectedInputKeepsItsGridOriginAndInterpolatesBilinearly) {
    DemSpec s;  // 10 x 10 cells of 10 m in zone 48
    // The square in the columns makes the bilinear and the exact values differ, which shows the
    // kernel used; the row term is linear and is reproduced exactly.
    s.value = [](int r, int c) { return 1.0 * c * c + 10.0 * r; };
    make_dem(in(), s);
    // Collects what resample_to_meter prints, so the summary lines can be compared.
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 5.0, out());

    const auto t = read_tif(out());
    // Halving 10 m cells to 5 m gives 20 x 20 cells over the same 100 m extent, written as one
    // Float32 band with -9999 as no-data.
    EXPECT_EQ(t.rows, 20);
    EXPECT_EQ(t.cols, 20);
    EXPECT_EQ(t.bands, 1);
    EXPECT_EQ(t.type, GDT_Float32);
    EXPECT_EQ(t.auth, "EPSG:32648");
    ASSERT_TRUE(t.nodata);
    EXPECT_EQ(*t.nodata, -9999.0);
    // A projected input keeps its origin (500000, 3300000) exactly, with no shift of the grid by
    // half a cell.
    EXPECT_NEAR(t.gt[0], 500000.0, 1e-6);
    EXPECT_NEAR(t.gt[3], 3300000.0, 1e-6);
    EXPECT_EQ(t.gt[1], 5.0);
    EXPECT_EQ(t.gt[5], -5.0);
    EXPECT_EQ(t.gt[2], 0.0);
    EXPECT_EQ(t.gt[4], 0.0);
    // Inside the source's cell centres the value is the linear interpolation between them (the
    // square in the columns is not reproduced exactly, as a cubic kernel would).
    for (int r = 1; r < 19; ++r)
        for (int c = 1; c < 19; ++c) {
            // Output cell c has its centre at (c + 0.5) * 5 m, which is source pixel (c + 0.5) /
            // 2; keeping r and c from 1 to 18 holds that between source centres 0.5 and 9.5, where
            // all four neighbours exist.
            const double expected = bilinear(s.value, (c + 0.5) / 2.0, (r + 0.5) / 2.0);
            EXPECT_NEAR(t.at(r, c), expected, 1e-3) << r << "," << c;
        }
    // Cell (5, 5) lies a quarter of the way from centre 2 to centre 3 in both directions: the
    // straight line between 2² and 3² is 0.1875 above the square itself.
    const double exact = 2.25 * 2.25 + 10.0 * 2.25;
    // Worked: in the columns the line gives 4 + 0.25 * (9 - 4) = 5.25 against 2.25² = 5.0625, a
    // difference of 0.1875; the row term 22.5 is the same in both.
    EXPECT_NEAR(t.at(5, 5) - exact, 0.1875, 1e-4);

    // The whole printout is compared, paths included, and a whole cell size prints without
    // decimals.
    EXPECT_EQ(cap.text(),
              "✅ 完成：输出已在米制坐标系下并按米重采样\n"
              "输入: " +
                  in() +
                  "\n"
                  "输出: " +
                  out() +
                  "\n"
                  "目标分辨率: 5 m\n"
                  "输出 CRS: EPSG:32648\n");
}

TEST_F(Resample, GridCoversAnExtentThatIsNotAWholeNumberOfCells) {
    make_dem(in(), DemSpec{});  // 100 m x 100 m
    df::ConsoleCapture cap;
    // 100 m / 30 m = 3.33 cells becomes 4, so the grid reaches 120 m and covers the whole extent
    // from the kept origin.
    df::resample_to_meter(in(), 30.0, out());
    const auto t = read_tif(out());
    EXPECT_EQ(t.cols, 4);
    EXPECT_EQ(t.rows, 4);
    EXPECT_EQ(t.gt[1], 30.0);
    EXPECT_NEAR(t.gt[0], 500000.0, 1e-6);
    EXPECT_NEAR(t.gt[3], 3300000.0, 1e-6);
    // Only the resolution line is searched for; the rest of the printout is compared in the first
    // test.
    EXPECT_NE(cap.text().find("目标分辨率: 30 m\n"), std::string::npos);
}

TEST_F(Resample, GeographicInputGoesToTheUtmZoneOfItsCentre) {
    DemSpec s = geographic(104.9, 30.0);
    // A plane in rows and columns, which bilinear interpolation reproduces exactly, so the check
    // below can use the plane itself.
    s.value = [](int r, int c) { return 1000.0 + 5.0 * c + 3.0 * r; };
    make_dem(in(), s);
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 50.0, out());
    const auto t = read_tif(out());
    EXPECT_EQ(t.auth, "EPSG:32648");
    EXPECT_EQ(t.gt[1], 50.0);
    EXPECT_EQ(t.gt[5], -50.0);
    EXPECT_NE(cap.text().find("输出 CRS: EPSG:32648\n"), std::string::npos);

    // Separate GDAL transformations between WGS 84 and zone 48 north; the traditional GIS axis
    // order makes x the longitude and y the latitude in both directions.
    OGRSpatialReference geo, utm;
    geo.importFromEPSG(4326);
    utm.importFromEPSG(32648);
    geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // OGRCreateCoordinateTransformation returns an object the caller owns, so unique_ptr deletes
    // it.
    std::unique_ptr<OGRCoordinateTransformation> to_utm(OGRCreateCoordinateTransformation(&geo, &utm));
    std::unique_ptr<OGRCoordinateTransformation> to_geo(OGRCreateCoordinateTransformation(&utm, &geo));

    // The grid starts at the upper-left corner of the source's outline in UTM (densified edges).
    // GDAL's suggested extent is a whole number of its own suggested cells (about 100 m here), so
    // the far sides may differ from the outline by up to half such a cell, plus our last cell.
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    // Walks each outline edge in 100 steps, because edges that are straight in degrees bow in UTM,
    // and the corners alone could miss the extreme x or y.
    for (int i = 0; i <= 100; ++i) {
        const double f = i / 100.0;
        const double xs[4] = {104.89 + 0.02 * f, 104.89 + 0.02 * f, 104.89, 104.91};
        const double ys[4] = {29.99, 30.01, 29.99 + 0.02 * f, 29.99 + 0.02 * f};
        for (int k = 0; k < 4; ++k) {
            double x = xs[k], y = ys[k];
            // Transform returns false when it fails, which would leave x and y untouched and the
            // extent wrong.
            ASSERT_TRUE(to_utm->Transform(1, &x, &y));
            minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        }
    }
    // The grid origin matches the west and north extremes of the densified outline to within half
    // a metre.
    EXPECT_NEAR(t.gt[0], minx, 0.5);
    EXPECT_NEAR(t.gt[3], maxy, 0.5);
    // The right and bottom edges come from the cell counts; they may fall short of the outline by
    // half of GDAL's own cell, about 50 m, or go beyond it by that plus one 50 m output cell, with
    // 10 m to spare either way.
    const double right = t.gt[0] + 50.0 * t.cols, bottom = t.gt[3] - 50.0 * t.rows;
    EXPECT_GT(right, maxx - 60.0);
    EXPECT_LT(right, maxx + 50.0 + 60.0);
    EXPECT_LT(bottom, miny + 60.0);
    EXPECT_GT(bottom, miny - 50.0 - 60.0);

    // Well inside, each value is the plane of the source at the cell centre taken back to
    // longitude/latitude; near the corners of the rotated outline cells stay no-data.
    int inside = 0, missing = 0;
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c) {
            // Centre of output cell (r, c) in UTM, taken back to longitude and latitude.
            double x = t.gt[0] + 50.0 * (c + 0.5), y = t.gt[3] - 50.0 * (r + 0.5);
            ASSERT_TRUE(to_geo->Transform(1, &x, &y));
            // Fractional source pixel counted from the outer corner at 0.001 degrees per cell; for
            // example longitude 104.9005 gives px = 10.5, the centre of column 10.
            const double px = (x - 104.89) / 0.001, py = (30.01 - y) / 0.001;
            // Only points more than two cells inside the edges are tested, so every interpolation
            // neighbour is a real cell; the plane is evaluated at centre position px - 0.5, py -
            // 0.5.
            if (px > 2.0 && px < 18.0 && py > 2.0 && py < 18.0) {
                ++inside;
                EXPECT_NEAR(t.at(r, c), 1000.0 + 5.0 * (px - 0.5) + 3.0 * (py - 0.5), 0.05) << r << "," << c;
            }
            // Points more than half a cell outside the source have nothing to interpolate and must
            // hold the -9999 marker.
            if (px < -0.5 || px > 20.5 || py < -0.5 || py > 20.5) {
                ++missing;
                EXPECT_EQ(t.at(r, c), -9999.0) << r << "," << c;
            }
        }
    // More than 100 checked cells shows the inner check was not skipped for every cell.
    EXPECT_GT(inside, 100);
}

// A no-data case: the value declared on the input band, or none, and the value written into the
// missing cells.
struct NodataCase {
    std::string name;
    std::optional<double> declared;
    double marker;  // what the missing cells hold
};

class ResampleNodata : public ::testing::TestWithParam<NodataCase> {
protected:
    testsupport::TempDir dir;
};

TEST_P(ResampleNodata, MissingCellsTakeNoPartAndComeOutAsNodata) {
    const NodataCase& p = GetParam();
    DemSpec s;
    s.nodata = p.declared;
    const double marker = p.marker;
    // Rows and columns 4 to 6 hold the marker, and every other cell holds 100 + r + c, from 100 to
    // 118.
    s.value = [marker](int r, int c) { return (r >= 4 && r <= 6 && c >= 4 && c <= 6) ? marker : 100.0 + r + c; };
    const std::string in = (dir / "dem.tif").string(), out = (dir / "z_5m.tif").string();
    make_dem(in, s);
    df::ConsoleCapture cap;
    df::resample_to_meter(in, 5.0, out);
    const auto t = read_tif(out);
    ASSERT_TRUE(t.nodata);
    EXPECT_EQ(*t.nodata, -9999.0);
    // The centre of the missing block has no valid source around it.
    EXPECT_EQ(t.at(10, 10), -9999.0);
    EXPECT_EQ(t.at(11, 11), -9999.0);
    // Beside it only the valid cells count, renormalised: not pulled towards the marker.
    EXPECT_NEAR(t.at(10, 7), 107.75, 1e-4);
    for (double v : t.values) {
        // Any value outside 100..118 other than -9999 would show a marker mixed into a result.
        EXPECT_TRUE(v == -9999.0 || (v >= 100.0 && v <= 118.0)) << v;
    }
}

// The undeclared cases need -9999 and NaN to count as missing without a band no-data value; the
// last argument names each case in gtest's output.
INSTANTIATE_TEST_SUITE_P(Markers, ResampleNodata,
                         ::testing::Values(NodataCase{"Declared32768", -32768.0, -32768.0},
                                           NodataCase{"Declared9999", -9999.0, -9999.0},
                                           NodataCase{"Undeclared9999", std::nullopt, -9999.0},
                                           NodataCase{"DeclaredNaN", kNaN, kNaN},
                                           NodataCase{"UndeclaredNaN", std::nullopt, kNaN}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST_F(Resample, TilingAndCompressionOfTheInputAreCarriedOver) {
    DemSpec s;
    s.rows = s.cols = 40;
    s.tile = 16;
    s.compress = "DEFLATE";
    make_dem(in(), s);
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 5.0, out());
    const auto t = read_tif(out());
    // 40 cells of 10 m become 80 cells of 5 m, still in 16 x 16 tiles with DEFLATE.
    EXPECT_EQ(t.cols, 80);
    EXPECT_EQ(t.block_x, 16);
    EXPECT_EQ(t.block_y, 16);
    EXPECT_EQ(t.compression, "DEFLATE");
}

TEST_F(Resample, PlainStripsStayUncompressed) {
    make_dem(in(), DemSpec{});
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 5.0, out());
    const auto t = read_tif(out());
    // A striped input gives a striped output, with each block one full row and no compression
    // reported.
    EXPECT_EQ(t.block_x, t.cols);
    EXPECT_EQ(t.compression, "");
}

TEST_F(Resample, OnlyTheFirstBandIsUsed) {
    DemSpec s;
    s.bands = 3;
    // All bands hold 250, so the output value cannot tell which band was read; the band count
    // shows that only one was written.
    s.value = [](int, int) { return 250.0; };
    make_dem(in(), s);
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 5.0, out());
    const auto t = read_tif(out());
    EXPECT_EQ(t.bands, 1);
    EXPECT_EQ(t.at(3, 3), 250.0);
}

TEST_F(Resample, CellSizeIsInTheUnitOfAProjectedSystemInFeet) {
    DemSpec s;
    s.epsg = 2263;
    // Ten cells of 10 feet make 100 feet, and at 20 units per cell that is 5 columns, so the cell
    // size is taken in feet.
    s.gt = {980000.0, 10.0, 0.0, 200000.0, 0.0, -10.0};
    make_dem(in(), s);
    df::ConsoleCapture cap;
    df::resample_to_meter(in(), 20.0, out());
    const auto t = read_tif(out());
    EXPECT_EQ(t.auth, "EPSG:2263");
    EXPECT_EQ(t.gt[1], 20.0);
    EXPECT_EQ(t.cols, 5);
    EXPECT_NE(cap.text().find("输出 CRS: EPSG:2263\n"), std::string::npos);
}

TEST_F(Resample, GivenGeographicSystemTakesTheCellSizeInDegrees) {
    make_dem(in(), geographic(104.9, 30.0));
    df::ConsoleCapture cap;
    // 20 cells of 0.001 degrees span 0.02 degrees, which at 0.002 per cell is 10 cells each way.
    df::resample_to_meter(in(), 0.002, out(), std::string("EPSG:4326"));
    const auto t = read_tif(out());
    EXPECT_EQ(t.auth, "EPSG:4326");
    EXPECT_EQ(t.cols, 10);
    EXPECT_EQ(t.rows, 10);
    EXPECT_NE(cap.text().find("输出 CRS: EPSG:4326\n"), std::string::npos);
}

TEST_F(Resample, MissingOutputFolderIsCreatedAndAnEarlierFileReplaced) {
    make_dem(in(), DemSpec{});
    const fs::path nested = dir / "a" / "b" / "z.tif";
    df::ConsoleCapture cap;
    // The folders a and b are created on the way, and 100 m / 5 m gives 20 columns.
    df::resample_to_meter(in(), 5.0, nested.string());
    EXPECT_EQ(read_tif(nested.string()).cols, 20);
    // The second call replaces the file: 100 m / 25 m gives 4 columns.
    df::resample_to_meter(in(), 25.0, nested.string());
    EXPECT_EQ(read_tif(nested.string()).cols, 4);
    // Nothing but the output was left in its folder.
    int n = 0;
    for (const auto& e : fs::directory_iterator(nested.parent_path())) ++n, (void)e;
    EXPECT_EQ(n, 1);
}

class BadResolution : public ::testing::TestWithParam<double> {
protected:
    testsupport::TempDir dir;
};

TEST_P(BadResolution, EndsBeforeTheOutputIsCreated) {
    const std::string in = (dir / "dem.tif").string(), out = (dir / "z.tif").string();
    make_dem(in, DemSpec{});
    df::ConsoleCapture cap;
    // Zero, negative zero, a negative value, NaN and both infinities are each refused with
    // InvalidValue, before anything is printed or any file is made.
    EXPECT_THROW(df::resample_to_meter(in, GetParam(), out), df::InvalidValue);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(cap.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Values, BadResolution, ::testing::Values(0.0, -5.0, -0.0, kNaN, kInf, -kInf));

TEST_F(Resample, MissingInputEndsWithGdalsReason) {
    df::ConsoleCapture cap;
    try {
        df::resample_to_meter(in(), 5.0, out());
        FAIL() << "no error";
    } catch (const df::Error& e) {
        // The message starts with the fixed prefix and the input path, then GDAL's reason, which
        // for a missing file holds the system's error text.
        EXPECT_EQ(std::string(e.what()).rfind("无法打开 DEM：" + in() + "（", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(cap.text(), "");
}

TEST_F(Resample, NotARasterEndsWithAnError) {
    // A text file with a .tif name cannot be opened as a raster; any df::Error is accepted.
    testsupport::write_text(in(), "not a raster\n");
    df::ConsoleCapture cap;
    EXPECT_THROW(df::resample_to_meter(in(), 5.0, out()), df::Error);
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Resample, InputWithoutCoordinateSystemWritesNothing) {
    DemSpec s;
    s.epsg = 0;
    make_dem(in(), s);
    df::ConsoleCapture cap;
    try {
        df::resample_to_meter(in(), 5.0, out());
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        EXPECT_STREQ(e.what(), "输入 DEM 没有 CRS；请传入 dst_crs（如 EPSG:32648）。");
    }
    // The output is checked by name and the folder by count, so no temporary file survives either.
    EXPECT_FALSE(fs::exists(out()));
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) ++n, (void)e;
    EXPECT_EQ(n, 1);  // only the input
}

// A caller's target system does not stand in for the input's own: without it the cells have no
// place on the ground, so the call ends with an error and writes nothing.
TEST_F(Resample, GivenSystemWithAnInputWithoutOneWritesNothing) {
    DemSpec s;
    s.epsg = 0;
    make_dem(in(), s);
    df::ConsoleCapture cap;
    try {
        df::resample_to_meter(in(), 5.0, out(), std::string("EPSG:32648"));
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        // This message names the requested target, unlike the one for a call without a target.
        EXPECT_STREQ(e.what(), "输入 DEM 没有 CRS，无法转换到 EPSG:32648。");
    }
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(cap.text(), "");
}

TEST_F(Resample, CellSizeIsUsedInFullWhateverItsPrintedDigits) {
    make_dem(in(), DemSpec{});
    df::ConsoleCapture cap;
    // The geotransform keeps the cell size in full; only the printout rounds it to six significant
    // digits, 12.3457.
    df::resample_to_meter(in(), 12.345671, out());
    const auto t = read_tif(out());
    EXPECT_EQ(t.gt[1], 12.345671);
    EXPECT_EQ(t.gt[5], -12.345671);
    EXPECT_EQ(t.cols, 9);  // 100 m / 12.345671 m = 8.1 cells
    EXPECT_NE(cap.text().find("目标分辨率: 12.3457 m\n"), std::string::npos);
}

TEST_F(Resample, FailedWriteLeavesNothingBehind) {
    make_dem(in(), DemSpec{});
    // The output name is taken by a folder: the finished file cannot be put in its place.
    fs::create_directories(dir / "z_5m.tif" / "inside");
    df::ConsoleCapture cap;
    EXPECT_THROW(df::resample_to_meter(in(), 5.0, out()), df::Error);
    // The folder and its content survive, and nothing is printed, since the summary follows only a
    // finished write.
    EXPECT_TRUE(fs::is_directory(dir / "z_5m.tif" / "inside"));
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) ++n, (void)e;
    EXPECT_EQ(n, 2);  // the input and the folder: no temporary file left
    EXPECT_EQ(cap.text(), "");
}

TEST(ChooseMeterCrsGiven, AFileNameIsNotReadAsASystem) {
    testsupport::TempDir dir;
    const fs::path prj = dir / "target.prj";
    // The file holds valid WKT, yet the given target is taken as a system text only, so its path
    // is refused.
    testsupport::write_text(prj, demtest::wkt_of_epsg(32648));
    MemPtr ds = mem_dem(geographic(104.9, 30.0));
    EXPECT_THROW(df::_choose_meter_crs(*ds, prj.string()), df::InvalidValue);
}
