/*
 * Checks the two writers that save a grid shaped like a reference raster, as ESRI ASCII text or as
 * GeoTIFF. A grid's row 0 is the south row, and both writers take the size, corner or
 * geotransform, and coordinate system from the reference while writing the north row first. ASCII
 * cases cover header number text, no-data for NaN and infinities, cell formats that must equal
 * printf, and formats that are refused. GeoTIFF cases cover the cell type, the choice of no-data,
 * compression and block layout. The BothWriters suite runs shared rules on each writer: reference
 * errors, folder creation, replacement, and that a failed write, even part-way, leaves the earlier
 * file and no temporary one.
 */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "grids/gravint.hpp"
#include "grids/orvath.hpp"
#include "reference_raster.hpp"
#include "support/test_support.hpp"

using namespace df;
using gridtest::make_ref_tif;
using gridtest::read_tif;
using gridtest::RefSpec;
using testsupport::read_text;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// 3 rows x 4 columns, row 0 south: value = 10 * row + column, one NaN and one negative cell.
Grid sample_grid() {
    // Row 0 is south, so after writing, row 2 (values 20 to 23) is the file's first data line.
    Grid g(3, 4);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 4; ++c) g(r, c) = 10.0 * r + c;
    g(0, 1) = kNaN;
    g(1, 3) = -2.5;
    return g;
}

// Files in a folder other than the given names (temporary leftovers).
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted, so results compare against literal vectors regardless of directory order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// ---------------------------------------------------------------- ESRI ASCII

TEST(SaveAsciiLike, WritesHeaderAndNorthRowFirst) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    save_as_ascii_txt_like(sample_grid(), (dir / "out.txt").string(), (dir / "ref.tif").string());
    // North row first. The NaN at (0, 1) is written as the no-data value -9999 in the default
    // "%.4f". Corner and cell size come from the default reference.
    EXPECT_EQ(read_text(dir / "out.txt"),
              "ncols         4\n"
              "nrows         3\n"
              "xllcorner     1000.0\n"
              "yllcorner     2000.0\n"
              "cellsize      5.0\n"
              "NODATA_value  -9999\n"
              "20.0000 21.0000 22.0000 23.0000\n"
              "10.0000 11.0000 12.0000 -2.5000\n"
              "0.0000 -9999.0000 2.0000 3.0000\n");
}

// gt is in GDAL order: origin x, pixel width, row rotation, top y, column rotation, pixel height
// (negative for north-up).
struct HeaderCase {
    const char* name;
    std::array<double, 6> gt;
    Value nodata;
    std::vector<std::string> header;  // the six header lines
};

class AsciiHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AsciiHeader, ValuesUseNumberText) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    RefSpec rs;
    rs.gt = c.gt;
    make_ref_tif((dir / "ref.tif").string(), rs);
    save_as_ascii_txt_like(Grid(3, 4, 1.0), (dir / "o.txt").string(), (dir / "ref.tif").string(), c.nodata);
    const std::string text = read_text(dir / "o.txt");
    std::string expect;
    for (const auto& l : c.header) expect += l + "\n";
    // Only the six header lines are compared.
    EXPECT_EQ(text.substr(0, expect.size()), expect);
}

// yllcorner is top y plus rows times pixel height: 1.5 + 3 × -0.5 = 0.0, and 3000000 + 3 × -2.5 =
// 2999992.5. An integer no-data prints as "-1", a double as "-9999.0". The tiny cell is 2^-17 =
// 7.62939453125e-06, with 3·2^-17 - 3·2^-17 = 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiHeader,
    ::testing::Values(HeaderCase{"IntegerNodata",
                                 {0.5, 0.5, 0, 1.5, 0, -0.5},
                                 Value(-1),
                                 {"ncols         4", "nrows         3", "xllcorner     0.5", "yllcorner     0.0",
                                  "cellsize      0.5", "NODATA_value  -1"}},
                      HeaderCase{"DoubleNodata",
                                 {500000.25, 2.5, 0, 3000000, 0, -2.5},
                                 Value(-9999.0),
                                 {"ncols         4", "nrows         3", "xllcorner     500000.25",
                                  "yllcorner     2999992.5", "cellsize      2.5", "NODATA_value  -9999.0"}},
                      HeaderCase{"TinyCell",
                                 {0, 0x1p-17, 0, 0x3p-17, 0, -0x1p-17},
                                 Value(-9999),
                                 {"ncols         4", "nrows         3", "xllcorner     0.0", "yllcorner     0.0",
                                  "cellsize      7.62939453125e-06", "NODATA_value  -9999"}}),
    [](const ::testing::TestParamInfo<HeaderCase>& case_info) { return std::string(case_info.param.name); });

TEST(SaveAsciiLike, InfinitiesTakeTheNodataValue) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 1;
    rs.cols = 3;
    make_ref_tif((dir / "ref.tif").string(), rs);
    Grid g(1, 3);
    g(0, 0) = std::numeric_limits<double>::infinity();
    g(0, 1) = -std::numeric_limits<double>::infinity();
    g(0, 2) = 0.00005;  // a tie at four decimals, rounded as printf rounds
    save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string(), Value(-1));
    const std::string text = read_text(dir / "o.txt");
    char tie[32];
    // The expected tie is produced by snprintf itself, so the check follows the C library's
    // rounding rather than a fixed digit.
    std::snprintf(tie, sizeof tie, "%.4f", 0.00005);
    // Both infinities become the given no-data value -1, printed in the cell format.
    EXPECT_EQ(text.substr(text.rfind("NODATA")), std::string("NODATA_value  -1\n-1.0000 -1.0000 ") + tie + "\n");
}

TEST(SaveAsciiLike, SinglePrecisionGridIsWrittenToo) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    // NaN survives the cast to float, so it is still written as the no-data value.
    GridF g = sample_grid().cast<float>();
    g(2, 0) = 0.1f;
    save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string());
    const std::string text = read_text(dir / "o.txt");
    // 0.1f is printed to four decimals as 0.1000.
    EXPECT_NE(text.find("\n0.1000 21.0000"), std::string::npos) << text;
    EXPECT_NE(text.find("\n0.0000 -9999.0000 2.0000 3.0000\n"), std::string::npos) << text;
}

TEST(SaveAsciiLike, OtherFormatsAreUsedPerCell) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 1;
    rs.cols = 2;
    make_ref_tif((dir / "ref.tif").string(), rs);
    Grid g(1, 2);
    g(0, 0) = 1234.5678;
    g(0, 1) = kNaN;
    save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string(), Value(-9999), "%10.3e");
    const std::string text = read_text(dir / "o.txt");
    // The no-data value also goes through the given format: -9999 becomes -9.999e+03. rfind from
    // size - 2 skips the final newline to find the start of the last line.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), " 1.235e+03 -9.999e+03\n");
}

// Formats that are not one floating-point conversion could read past their one argument.
class BadFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(BadFormat, IsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    EXPECT_THROW(save_as_ascii_txt_like(sample_grid(), (dir / "new" / "o.txt").string(), (dir / "ref.tif").string(),
                                        Value(-9999), GetParam()),
                 InvalidValue);
    // The format is checked before the output folder is created.
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// The refused formats: non-floating conversions, %n, two conversions, no conversion, a star width,
// a long double modifier, the wide width and precision shown, and a lone %.
INSTANTIATE_TEST_SUITE_P(Cases, BadFormat,
                         ::testing::Values("%s", "%d", "%n", "%.4f %.4f", "value", "%*f", "%.4Lf", "%123f", "%.100f",
                                           "%"));

// The fast fixed-point path must give exactly what printf gives.
TEST(SaveAsciiLike, FixedDecimalsMatchPrintf) {
    TempDir dir;
    const int n = 2000;
    RefSpec rs;
    rs.rows = 1;
    rs.cols = n;
    make_ref_tif((dir / "ref.tif").string(), rs);
    // A fixed seed keeps the values the same on every run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mag(-8.0, 8.0);
    Grid g(1, n);
    for (int c = 0; c < n; ++c) {
        // Magnitudes from 1e-8 to 1e8, with a random sign.
        const double v = std::pow(10.0, mag(rng)) * ((rng() & 1) ? -1.0 : 1.0);
        g(0, c) = (c % 7 == 0) ? std::round(v * 20000.0) / 20000.0 : v;  // many exact ties
    }
    // Negative zero must print with its minus sign, as printf prints it.
    g(0, 0) = -0.0;
    g(0, 1) = 0.12345;
    // Doubles near 1e15 are spaced 0.125 apart, so 1e15 + 0.5 is stored exactly and is a true tie
    // for "%.0f".
    g(0, 2) = 1e15 + 0.5;
    for (const char* fmt : {"%.4f", "%.0f", "%.12f"}) {
        save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string(), Value(-9999), fmt);
        std::string expect;
        char buf[512];
        for (int c = 0; c < n; ++c) {
            std::snprintf(buf, sizeof buf, fmt, g(0, c));
            if (c) expect += ' ';
            expect += buf;
        }
        const std::string text = read_text(dir / "o.txt");
        // Only the last data line and its newline are compared; the grid has a single row.
        EXPECT_EQ(text.substr(text.size() - expect.size() - 1), expect + "\n") << fmt;
    }
}

// A grid whose text is several of the pieces the writer hands to the file at a time: the file is
// the whole text, north row first, each cell as printf formats it.
TEST(SaveAsciiLike, TextOfManyWritePiecesIsWholeAndInOrder) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 420;
    rs.cols = 500;
    make_ref_tif((dir / "ref.tif").string(), rs);
    Grid g(420, 500);
    for (std::size_t r = 0; r < 420; ++r)
        for (std::size_t c = 0; c < 500; ++c) g(r, c) = (r * 500.0 + c) / 7.0 - 1000.0;
    g(0, 0) = kNaN;
    g(419, 499) = kNaN;
    save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string());
    std::string expect;
    char buf[64];
    // Counts r down from 419 to 0, the file's north-first order.
    for (std::size_t r = 420; r-- > 0;) {
        for (std::size_t c = 0; c < 500; ++c) {
            std::snprintf(buf, sizeof buf, "%.4f", std::isnan(g(r, c)) ? -9999.0 : g(r, c));
            if (c) expect += ' ';
            expect += buf;
        }
        expect += '\n';
    }
    // More than 2 MiB of text.
    ASSERT_GT(expect.size(), std::size_t{2} << 20) << "the text must span several pieces";
    const std::string text = read_text(dir / "o.txt");
    ASSERT_GT(text.size(), expect.size());
    EXPECT_EQ(text.substr(0, 14), "ncols         ");
    EXPECT_TRUE(text.compare(text.size() - expect.size(), expect.size(), expect) == 0);
    // Six header lines plus one line per row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6 + 420);
    // No temporary file is left beside the output.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.txt", "ref.tif"}));
}

TEST(SaveAsciiLike, ReadsBackWithTheReader) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    Grid g = sample_grid();
    g(2, 2) = -9999.0;  // equal to the no-data value: NaN on reading
    g(2, 3) = 1.23456;
    save_as_ascii_txt_like(g, (dir / "o.txt").string(), (dir / "ref.tif").string());
    const AsciiGrid back = read_arc_ascii(dir / "o.txt");
    ASSERT_EQ(back.z.shape(), g.shape());
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            if (std::isnan(g(r, c)) || g(r, c) == -9999.0)
                EXPECT_TRUE(std::isnan(back.z(r, c))) << r << "," << c;
            else
                EXPECT_NEAR(back.z(r, c), g(r, c), 0.5e-4) << r << "," << c;
        }
    EXPECT_EQ(back.xo.front(), 1000.0);
    EXPECT_EQ(back.yo.front(), 2000.0);
    EXPECT_EQ(back.dx, 5.0);
}

TEST(SaveAsciiLike, TextNodataIsRefused) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    EXPECT_THROW(
        save_as_ascii_txt_like(sample_grid(), (dir / "o.txt").string(), (dir / "ref.tif").string(), Value("none")),
        InvalidValue);
    // The refusal comes before the output file is made.
    EXPECT_FALSE(fs::exists(dir / "o.txt"));
}

// ---------------------------------------------------------------- GeoTIFF

TEST(SaveGeotiffLike, DoubleGridIsFloat64NorthUpOnTheReferenceGrid) {
    TempDir dir;
    RefSpec rs;
    rs.nodata = -9999.0;
    make_ref_tif((dir / "ref.tif").string(), rs);
    const Grid g = sample_grid();
    save_as_geotiff_like(g, (dir / "out.tif").string(), (dir / "ref.tif").string(), Value(-9999));
    const auto ref = read_tif((dir / "ref.tif").string());
    const auto t = read_tif((dir / "out.tif").string());
    EXPECT_EQ(t.type, GDT_Float64);
    EXPECT_EQ(t.bands, 1);
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t.cols, 4);
    EXPECT_EQ(t.gt, ref.gt);
    EXPECT_EQ(t.wkt, ref.wkt);
    EXPECT_FALSE(t.wkt.empty());
    ASSERT_TRUE(t.nodata.has_value());
    EXPECT_EQ(*t.nodata, -9999.0);
    // DEFLATE is the compression when the call gives none.
    EXPECT_EQ(t.compression, "DEFLATE");
    // File row 0 is the grid's last (northern) row; NaN stays NaN.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // File row r holds grid row 2 - r.
            const double expect = g(2 - r, c);
            if (std::isnan(expect))
                EXPECT_TRUE(std::isnan(t.at(r, c)));
            else
                EXPECT_EQ(t.at(r, c), expect);
        }
}

TEST(SaveGeotiffLike, SinglePrecisionGridIsFloat32) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    GridF g(3, 4, 0.0f);
    g(0, 0) = 0.1f;  // south-west corner: last file row
    save_as_geotiff_like(g, (dir / "out.tif").string(), (dir / "ref.tif").string(), Value(-1));
    const auto t = read_tif((dir / "out.tif").string());
    EXPECT_EQ(t.type, GDT_Float32);
    // The float value is stored exactly and read back as a double.
    EXPECT_EQ(t.at(2, 0), static_cast<double>(0.1f));
    EXPECT_EQ(t.at(0, 0), 0.0);
    EXPECT_EQ(*t.nodata, -1.0);
}

// A given value wins over the reference's no-data value; with neither, the output has none.
struct NodataCase {
    const char* name;
    std::optional<double> ref_nodata;
    std::optional<Value> given;
    std::optional<double> expect;
};

class GeotiffNodata : public ::testing::TestWithParam<NodataCase> {};

TEST_P(GeotiffNodata, GivenElseReferenceElseNone) {
    const NodataCase& c = GetParam();
    TempDir dir;
    RefSpec rs;
    rs.nodata = c.ref_nodata;
    make_ref_tif((dir / "ref.tif").string(), rs);
    save_as_geotiff_like(sample_grid(), (dir / "out.tif").string(), (dir / "ref.tif").string(), c.given);
    EXPECT_EQ(read_tif((dir / "out.tif").string()).nodata, c.expect);
}

// Cases for each branch: reference only, none anywhere, given integer, and given double.
INSTANTIATE_TEST_SUITE_P(Cases, GeotiffNodata,
                         ::testing::Values(NodataCase{"FromReference", -9999.0, std::nullopt, -9999.0},
                                           NodataCase{"NoneAnywhere", std::nullopt, std::nullopt, std::nullopt},
                                           NodataCase{"GivenInteger", -9999.0, Value(-1), -1.0},
                                           NodataCase{"GivenDouble", std::nullopt, Value(-9999.5), -9999.5}),
                         [](const ::testing::TestParamInfo<NodataCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(SaveGeotiffLike, TiledReferenceGivesTiledOutput) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 40;
    rs.cols = 50;
    rs.tile = 16;
    make_ref_tif((dir / "ref.tif").string(), rs);
    // The compression name is accepted in lower case and reported as "LZW".
    save_as_geotiff_like(Grid(40, 50, 1.0), (dir / "out.tif").string(), (dir / "ref.tif").string(), std::nullopt,
                         "lzw");
    const auto t = read_tif((dir / "out.tif").string());
    EXPECT_EQ(t.block_x, 16);
    EXPECT_EQ(t.block_y, 16);
    EXPECT_EQ(t.compression, "LZW");
}

// A grid taller than the rows the writer hands to GDAL at a time, on striped and tiled
// references (tiles cut at the right and bottom edges): every cell reads back north-up.
class GeotiffManyBands : public ::testing::TestWithParam<int> {};

TEST_P(GeotiffManyBands, EveryCellReadsBackNorthUp) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 1100;
    rs.cols = 520;
    // 0 makes a striped reference; other values set square tiles. 1100 by 520 is not a multiple of
    // 16 or 256.
    rs.tile = GetParam();
    make_ref_tif((dir / "ref.tif").string(), rs);
    Grid g(1100, 520);
    for (std::size_t r = 0; r < 1100; ++r)
        for (std::size_t c = 0; c < 520; ++c) g(r, c) = r * 1000.0 + c;
    g(0, 0) = kNaN;
    g(1099, 519) = kNaN;
    save_as_geotiff_like(g, (dir / "out.tif").string(), (dir / "ref.tif").string());
    const auto ref = read_tif((dir / "ref.tif").string());
    const auto t = read_tif((dir / "out.tif").string());
    ASSERT_EQ(t.rows, 1100);
    ASSERT_EQ(t.cols, 520);
    EXPECT_EQ(t.block_x, ref.block_x);
    EXPECT_EQ(t.block_y, ref.block_y);
    std::size_t wrong = 0;
    for (int r = 0; r < 1100; ++r)
        for (int c = 0; c < 520; ++c) {
            const double expect = g(1099 - r, c);
            const double got = t.at(r, c);
            if (std::isnan(expect) ? !std::isnan(got) : got != expect) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
    // Grid cell (0, 0) lands in file row 1099, column 0, and grid cell (1099, 519) in file row 0,
    // column 519.
    EXPECT_TRUE(std::isnan(t.at(0, 519)));
    EXPECT_TRUE(std::isnan(t.at(1099, 0)));
    // No temporary files are left.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.tif", "ref.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeotiffManyBands, ::testing::Values(0, 16, 256),
                         [](const ::testing::TestParamInfo<int>& layout) {
                             return layout.param == 0 ? std::string("strips") : "tiles" + std::to_string(layout.param);
                         });

TEST(SaveGeotiffLike, ReferenceWithoutCoordinateSystem) {
    TempDir dir;
    RefSpec rs;
    rs.epsg = 0;
    make_ref_tif((dir / "ref.tif").string(), rs);
    save_as_geotiff_like(sample_grid(), (dir / "out.tif").string(), (dir / "ref.tif").string());
    const auto t = read_tif((dir / "out.tif").string());
    // An EPSG of 0 gives a reference without a coordinate system, so the output has an empty WKT.
    // The geotransform is still copied.
    EXPECT_TRUE(t.wkt.empty());
    EXPECT_EQ(t.gt[0], 1000.0);
}

// ---------------------------------------------------------------- both writers

enum class Writer { Tif, Asc };

// Only the GeoTIFF call passes a no-data value; the ASCII call uses its default.
void write_with(Writer w, const Grid& g, const std::string& out, const std::string& ref) {
    if (w == Writer::Tif)
        save_as_geotiff_like(g, out, ref, Value(-9999));
    else
        save_as_ascii_txt_like(g, out, ref);
}

class BothWriters : public ::testing::TestWithParam<Writer> {};

TEST_P(BothWriters, ShapeMismatchNamesBothShapes) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 101;
    rs.cols = 200;
    make_ref_tif((dir / "ref.tif").string(), rs);
    const std::string out = (dir / "sub" / "o.dat").string();
    try {
        write_with(GetParam(), Grid(100, 200), out, (dir / "ref.tif").string());
        FAIL() << "expected an error";
    } catch (const InvalidValue& e) {
        // Shapes are printed as (rows, columns), the grid's first, then the reference's.
        EXPECT_STREQ(e.what(), "data.shape=(100, 200) 与参考栅格 shape=(101, 200) 不一致。");
    }
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    // The output folder is created before the shape check fails, but no file is left in it.
    EXPECT_TRUE(entries(dir / "sub").empty());
}

TEST_P(BothWriters, MissingReferenceIsNotFound) {
    TempDir dir;
    try {
        write_with(GetParam(), sample_grid(), (dir / "sub" / "o.dat").string(), (dir / "z_dem.tif").string());
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        EXPECT_NE(std::string(e.what()).find("z_dem.tif"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    // A missing reference likewise leaves the new folder empty.
    EXPECT_TRUE(entries(dir / "sub").empty());
}

TEST_P(BothWriters, UnreadableReferenceIsAnError) {
    TempDir dir;
    testsupport::write_text(dir / "ref.tif", "not a raster");
    EXPECT_THROW(write_with(GetParam(), sample_grid(), (dir / "o.dat").string(), (dir / "ref.tif").string()), IoError);
    // A file that is not a raster gives IoError and no output file.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ref.tif"});
}

TEST_P(BothWriters, CreatesMissingFoldersAndReplacesExistingFile) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    const fs::path out = dir / "a" / "b" / "o.dat";
    write_with(GetParam(), Grid(3, 4, 1.0), out.string(), (dir / "ref.tif").string());
    write_with(GetParam(), sample_grid(), out.string(), (dir / "ref.tif").string());
    // The second write replaces the first in place, with no second file or temporary file.
    EXPECT_EQ(entries(out.parent_path()), std::vector<std::string>{"o.dat"});
    // The second grid's cell (1, 3) is -2.5; row 1 is the middle row in either order.
    const double cell = GetParam() == Writer::Tif ? read_tif(out.string()).at(1, 3) : read_arc_ascii(out).z(1, 3);
    EXPECT_EQ(cell, -2.5);
}

TEST_P(BothWriters, BareFileNameGoesToCurrentFolder) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    testsupport::ScopedCwd cwd(dir.path());
    write_with(GetParam(), sample_grid(), "frame.dat", "ref.tif");
    // A bare name with no folder part is written in the current folder.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"frame.dat", "ref.tif"}));
}

// A write that cannot complete leaves neither a partial file nor a temporary one, and an earlier
// file of that name as it was.
TEST_P(BothWriters, FailedWriteLeavesNothingBehind) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    // A folder already occupies the output path, so the final file cannot be put there.
    fs::create_directories(dir / "out" / "o.dat");  // a folder in the way of the file
    EXPECT_THROW(write_with(GetParam(), sample_grid(), (dir / "out" / "o.dat").string(), (dir / "ref.tif").string()),
                 Error);
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"o.dat"});
    EXPECT_TRUE(fs::is_directory(dir / "out" / "o.dat"));

    const fs::path good = dir / "out" / "g.dat";
    write_with(GetParam(), sample_grid(), good.string(), (dir / "ref.tif").string());
    const std::string before = read_text(good);
    // A shape mismatch on an existing output leaves its earlier content unchanged.
    EXPECT_THROW(write_with(GetParam(), Grid(2, 2), good.string(), (dir / "ref.tif").string()), InvalidValue);
    EXPECT_EQ(read_text(good), before);
}

// A write that fails part-way (the file size limit stands in for a full disk) is an error, and
// the earlier file of that name stays whole with no temporary file beside it.
TEST_P(BothWriters, WriteFailingPartWayKeepsTheEarlierFile) {
    TempDir dir;
    RefSpec rs;
    rs.rows = 300;
    rs.cols = 300;
    make_ref_tif((dir / "ref.tif").string(), rs);
    Grid g(300, 300);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> any(-1000.0, 1000.0);
    for (double& v : g.values()) v = any(rng);  // hardly compressible, and wider as text
    const fs::path out = dir / "o.dat";
    // The earlier file comes from a uniform grid, so it is small in either format.
    write_with(GetParam(), Grid(300, 300, 1.0), out.string(), (dir / "ref.tif").string());
    const std::string before = read_text(out);

    // SIGXFSZ is ignored, so exceeding the size limit makes the write fail with an error instead
    // of ending the process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Room for the earlier file's size plus 1000 bytes.
    small.rlim_cur = before.size() + 1000;  // the earlier file fits, the new one does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        write_with(GetParam(), g, out.string(), (dir / "ref.tif").string());
    } catch (const Error&) {
        threw = true;
    }
    // The limit and the signal action are restored before the checks, which read files and may
    // fail.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_text(out), before);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"o.dat", "ref.tif"}));
}

TEST_P(BothWriters, FolderBlockedByAFileIsAnError) {
    TempDir dir;
    make_ref_tif((dir / "ref.tif").string(), RefSpec{});
    testsupport::write_text(dir / "blocked", "x");
    EXPECT_THROW(
        write_with(GetParam(), sample_grid(), (dir / "blocked" / "o.dat").string(), (dir / "ref.tif").string()),
        IoError);
}

// Each shared case runs once per writer, named GeoTiff or Ascii.
INSTANTIATE_TEST_SUITE_P(Writers, BothWriters, ::testing::Values(Writer::Tif, Writer::Asc),
                         [](const ::testing::TestParamInfo<Writer>& case_info) {
                             return std::string(case_info.param == Writer::Tif ? "GeoTiff" : "Ascii");
                         });

TEST(EnsureDir, CreatesParentsOnlyForAFolderPart) {
    TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // A bare name has no folder part, so nothing is created.
    _ensure_dir("plain.tif");
    EXPECT_TRUE(entries(dir.path()).empty());
    _ensure_dir("x/y/z.tif");
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
    // Only the parent folders are made, never the file itself.
    EXPECT_FALSE(fs::exists(dir / "x" / "y" / "z.tif"));
    // Calling it again on existing folders is not an error.
    _ensure_dir("x/y/z.tif");  // existing folder: no error
}
