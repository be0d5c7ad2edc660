/*
 * Tests read_arc_ascii, which reads ESRI ASCII grids. It flips the body rows so row 0 is the
 * southern row, and it derives the xo/yo corner coordinates from xllcorner, yllcorner and
 * cellsize. The cases also cover header spelling and layout tolerance, nodata and nan cells
 * turning into NaN, the error type and file-naming message for each kind of bad content, and a
 * sweep over truncated and randomly changed files. Each test writes its text into a TempDir and
 * reads it back through the same helper.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "grids/gravint.hpp"
#include "support/test_support.hpp"

using namespace df;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// A 3×2 grid whose lower-left corner is at (1000, 2000), with 5-unit cells.
const char* kBasic =
    "ncols         3\n"
    "nrows         2\n"
    "xllcorner     1000.0\n"
    "yllcorner     2000.0\n"
    "cellsize      5.0\n"
    "NODATA_value  -9999\n"
    "1 2 3\n"
    "4 5 6\n";

// The name parameter lets one test put two files in the same folder.
AsciiGrid read_text_grid(const TempDir& dir, const std::string& text, const std::string& name = "g.txt") {
    write_text(dir / name, text);
    return read_arc_ascii(dir / name);
}

}  // namespace

TEST(ReadArcAscii, ReadsSouthRowFirstWithCornerCoordinates) {
    TempDir dir;
    const AsciiGrid g = read_text_grid(dir, kBasic);
    ASSERT_EQ(g.z.rows(), 2u);
    ASSERT_EQ(g.z.cols(), 3u);
    // Row 0 is the last body line (the southern row).
    EXPECT_EQ(g.z(0, 0), 4.0);
    EXPECT_EQ(g.z(0, 2), 6.0);
    EXPECT_EQ(g.z(1, 0), 1.0);
    EXPECT_EQ(g.z(1, 2), 3.0);
    EXPECT_EQ(g.dx, 5.0);
    EXPECT_EQ(g.dy, 5.0);
    // xo steps from xllcorner by cellsize: 1000, 1005, 1010. yo rises from yllcorner: 2000, 2005.
    EXPECT_EQ(g.xo, (std::vector<double>{1000.0, 1005.0, 1010.0}));
    EXPECT_EQ(g.yo, (std::vector<double>{2000.0, 2005.0}));
}

TEST(ReadArcAscii, ThreeBodyLinesAreReversed) {
    TempDir dir;
    const AsciiGrid g = read_text_grid(
        dir, "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 1\n2 2\n3 3\n");
    EXPECT_EQ(g.z(0, 0), 3.0);
    EXPECT_EQ(g.z(1, 0), 2.0);
    EXPECT_EQ(g.z(2, 0), 1.0);
}

TEST(ReadArcAscii, SingleColumnGivesOneCoordinate) {
    TempDir dir;
    const AsciiGrid g =
        read_text_grid(dir, "ncols 1\nnrows 2\nxllcorner 7.5\nyllcorner 0\ncellsize 2.5\nnodata_value -9999\n1\n2\n");
    EXPECT_EQ(g.z.shape(), std::make_pair(std::size_t{2}, std::size_t{1}));
    EXPECT_EQ(g.xo, std::vector<double>{7.5});
    EXPECT_EQ(g.yo, (std::vector<double>{0.0, 2.5}));
}

// Header layout variants that must all read as kBasic does.
class HeaderVariant : public ::testing::TestWithParam<const char*> {};

TEST_P(HeaderVariant, ReadsLikeTheCanonicalFile) {
    TempDir dir;
    const AsciiGrid expect = read_text_grid(dir, kBasic, "a.txt");
    const AsciiGrid got = read_text_grid(dir, GetParam(), "b.txt");
    // Each variant is compared with kBasic read from a separate file, so any difference in values
    // or coordinates shows.
    EXPECT_EQ(got.z, expect.z);
    EXPECT_EQ(got.xo, expect.xo);
    EXPECT_EQ(got.yo, expect.yo);
    EXPECT_EQ(got.dx, expect.dx);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderVariant,
    ::testing::Values(
        // upper case keys
        "NCOLS 3\nNROWS 2\nXLLCORNER 1000\nYLLCORNER 2000\nCELLSIZE 5\nNODATA_VALUE -9999\n1 2 3\n4 5 6\n",
        // mixed case, any order
        "CellSize 5\nnRows 2\nNoData_Value -9999\nYllCorner 2000\nNcols 3\nxllCorner 1000\n1 2 3\n4 5 6\n",
        // a byte-order mark before the first key
        "\xEF\xBB\xBFncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 5\nNODATA_value -9999\n1 2 3\n4 5 6\n",
        // CRLF line ends
        "ncols 3\r\nnrows 2\r\nxllcorner 1000\r\nyllcorner 2000\r\ncellsize 5\r\nNODATA_value -9999\r\n1 2 3\r\n4 5 "
        "6\r\n",
        // lone CR line ends, no final line end
        "ncols 3\rnrows 2\rxllcorner 1000\ryllcorner 2000\rcellsize 5\rNODATA_value -9999\r1 2 3\r4 5 6",
        // tabs, leading blanks, blank and comment lines in the body, number forms
        "  ncols\t3\nnrows\t\t2\nxllcorner 1e3\nyllcorner +2000.0\ncellsize 5.\nNODATA_value -9999\n\n"
        "# north row\n1.0\t2 +3   # trailing note\n   \n4e0 .5e1 6.000\n"));

// A repeated key takes the place of another: the one left out is reported missing.
TEST(ReadArcAscii, DuplicateKeyLeavesSixthKeyMissing) {
    TempDir dir;
    // The sixth header line repeats ncols, so the header fills up without nodata_value; the key is
    // reported in lower case whatever case the file uses.
    write_text(dir / "g.txt", "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 5\nncols 3\n1 2 3\n4 5 6\n");
    try {
        read_arc_ascii(dir / "g.txt");
        FAIL() << "expected an error";
    } catch (const MissingKey& e) {
        EXPECT_EQ(e.key(), "nodata_value");
    }
}

TEST(ReadArcAscii, NodataAndNanCellsBecomeNaN) {
    TempDir dir;
    // Cells are matched to the nodata value by number, not by text. All three spellings of -9999
    // become NaN, -9999.0001 stays as it is, and the text nan also becomes NaN.
    const AsciiGrid g = read_text_grid(dir,
                                       "ncols 5\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
                                       "-9999 -9999.0 -9999.0000 -9999.0001 nan\n");
    EXPECT_TRUE(std::isnan(g.z(0, 0)));
    EXPECT_TRUE(std::isnan(g.z(0, 1)));
    EXPECT_TRUE(std::isnan(g.z(0, 2)));
    EXPECT_EQ(g.z(0, 3), -9999.0001);
    EXPECT_TRUE(std::isnan(g.z(0, 4)));
}

TEST(ReadArcAscii, FractionalCountIsCutToItsIntegerPart) {
    TempDir dir;
    // 3.9 is cut to 3 and 2.2 to 2, so the 2×3 body matches the header.
    const AsciiGrid g = read_text_grid(
        dir, "ncols 3.9\nnrows 2.2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 5 6\n");
    EXPECT_EQ(g.xo.size(), 3u);
    EXPECT_EQ(g.yo.size(), 2u);
}

TEST(ReadArcAscii, MissingFileIsNotFoundNamingTheFile) {
    TempDir dir;
    try {
        read_arc_ascii(dir / "absent.txt");
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        EXPECT_NE(std::string(e.what()).find("absent.txt"), std::string::npos) << e.what();
    }
}

TEST(ReadArcAscii, FolderIsAnIoError) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    // A path that exists but is a folder gives IoError, not NotFound.
    EXPECT_THROW(read_arc_ascii(dir / "sub"), IoError);
}

// Bad content: each case names the file and says what is wrong.
struct BadCase {
    const char* name;
    const char* text;
    const char* expect;  // a part of the message besides the file name
    // Chooses which exception is expected. For MissingKey, expect is the key name; for
    // InvalidValue, it is a part of the message.
    bool missing_key;
};

class BadGrid : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadGrid, FailsWithAClearError) {
    const BadCase& c = GetParam();
    TempDir dir;
    write_text(dir / "bad_grid.txt", c.text);
    // Any other error type matches neither catch and escapes, so gtest reports the test as failed.
    try {
        read_arc_ascii(dir / "bad_grid.txt");
        FAIL() << "expected an error for " << c.name;
    } catch (const MissingKey& e) {
        EXPECT_TRUE(c.missing_key) << e.what();
        EXPECT_EQ(e.key(), c.expect);
        EXPECT_NE(std::string(e.what()).find("bad_grid.txt"), std::string::npos) << e.what();
    } catch (const InvalidValue& e) {
        EXPECT_FALSE(c.missing_key) << e.what();
        const std::string msg = e.what();
        EXPECT_NE(msg.find("bad_grid.txt"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
    }
}

#define HDR6 "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"

// With three columns, the line "1 2 3" fails as the sixth header line. With two columns, "1 2" is
// taken as a key and value, so the header finishes with nodata_value missing. Unlike body lines,
// header lines take no trailing comment. Non-finite, negative and oversized counts, a zero or NaN
// cell size, an infinite corner and binary bytes are all rejected as InvalidValue.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadGrid,
    ::testing::Values(
        BadCase{"EmptyFile", "", "文件头第 1 行", false},
        BadCase{"FiveLineHeader", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n4 5 6\n",
                "文件头第 6 行", false},
        BadCase{"FiveLineHeaderTwoColumns", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n",
                "nodata_value", true},
        BadCase{"CentreKey",
                "ncols 3\nnrows 2\nxllcenter 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 5 6\n",
                "xllcorner", true},
        BadCase{"HeaderComment",
                "ncols 3 # columns\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n",
                "文件头第 1 行", false},
        BadCase{"HeaderNotNumber", "ncols three\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n",
                "'three'", false},
        BadCase{"BodyNotNumber", HDR6 "1 2 3\n4 x5 6\n", "第 8 行的值 'x5'", false},
        BadCase{"RaggedRows", HDR6 "1 2 3\n4 5\n", "第 8 行有 2 个值", false},
        BadCase{"TruncatedBody",
                "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 5 6\n",
                "数据体形状 (2, 3) 与文件头 nrows/ncols 给出的形状 (3, 3) 不一致", false},
        BadCase{"WiderBody",
                "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3 4 5\n1 2 3 4 5\n",
                "数据体形状 (2, 5) 与文件头 nrows/ncols 给出的形状 (2, 4)", false},
        BadCase{"EmptyBody", HDR6, "数据体没有数值", false},
        BadCase{"NcolsNaN", "ncols nan\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n",
                "ncols 的值 nan", false},
        BadCase{"NcolsInf", "ncols inf\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n",
                "ncols 的值 inf", false},
        BadCase{"NrowsNegative", "ncols 3\nnrows -2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n",
                "nrows 的值 -2.0", false},
        BadCase{"NrowsHuge", "ncols 3\nnrows 1e20\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n",
                "nrows 的值 1e+20", false},
        BadCase{"CellsizeZero",
                "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\nNODATA_value -9999\n1 2 3\n4 5 6\n",
                "cellsize", false},
        BadCase{"CellsizeNaN",
                "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize nan\nNODATA_value -9999\n1 2 3\n4 5 6\n",
                "cellsize", false},
        BadCase{"CornerInf",
                "ncols 3\nnrows 2\nxllcorner -inf\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3\n4 5 6\n", "角点",
                false},
        BadCase{"BinaryJunk",
                "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n\x01\x02\xff\xfe\n",
                "不是数字", false}),
    [](const ::testing::TestParamInfo<BadCase>& case_info) { return std::string(case_info.param.name); });

// Whatever a file holds, reading it either succeeds with a consistent grid or throws one of the
// system's errors: every prefix of a valid file, and files with random bytes changed.
TEST(ReadArcAscii, DamagedFilesNeverCrash) {
    TempDir dir;
    // The reference file has CRLF line ends, a nodata cell, a nan cell and exponent forms, so its
    // prefixes cut through every kind of token.
    const std::string good =
        "ncols 4\r\nnrows 3\r\nxllcorner 10.5\r\nyllcorner -3\r\ncellsize 2.5\r\nNODATA_value -9999\r\n"
        "1.25 -9999 3e2 nan\r\n5 6 7 8\r\n-1 -2 -3.5 4e-3\r\n";
    // A successful read must give a grid whose storage and coordinate lengths match its shape. Any
    // df::Error counts as a proper answer.
    auto check = [&](const std::string& text) {
        write_text(dir / "d.txt", text);
        try {
            const AsciiGrid g = read_arc_ascii(dir / "d.txt");
            EXPECT_EQ(g.z.size(), g.z.rows() * g.z.cols());
            EXPECT_EQ(g.xo.size(), g.z.cols());
            EXPECT_EQ(g.yo.size(), g.z.rows());
        } catch (const Error&) {
        }
    };
    // n runs from 0 to the full length, so both the empty file and the whole file are tried.
    for (std::size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
    // The fixed seed makes the changed files the same on every run.
    std::mt19937 rng(12345);
    // The length is given as 25 so the embedded zero byte and the 0xff byte stay in the alphabet.
    const std::string alphabet("0123456789 .-+eE\r\n\t#nai\0\xff", 25);
    for (int trial = 0; trial < 300; ++trial) {
        std::string t = good;
        // Each trial changes 1 to 4 randomly chosen bytes, and the same position may be hit twice.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
        check(t);
    }
}
