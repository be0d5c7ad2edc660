/*
 * Tests how slip-surface depths are read from typed text and how they are turned back into text.
 * parse_h_values runs over a table of accepted inputs, with depths expected in typed order. It
 * also runs over a table of refused inputs, whose InvalidValue message must quote the first part
 * that is not a finite number. The remaining tests compare the general, suffix and plain
 * renderings of a depth, and the line that lists the depths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builder/depths.hpp"
#include "builder/driver.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::builder {
namespace {

struct ParseCase {
    std::string text;
    std::vector<double> expected;
};

class ParseDepths : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDepths, GivesTheDepthsInTypedOrder) {
    const ParseCase& c = GetParam();
    const std::vector<double> got = parse_h_values(c.text);
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Exact equality holds because each expected literal spells the same decimal as the text,
        // so both round to the same double.
        EXPECT_EQ(got[i], c.expected[i]) << c.text;
    }
}

// The ASCII rows show commas, spaces, tabs, newlines and semicolons separating depths. Runs of
// separators and leading or trailing ones add no entry, and empty or separator-only text gives
// none. Repeats are kept, "1,000" is 1 and 0, and single underscores between digits are dropped
// ("1_000.2_5" is 1000.25). The two rows that give {2.5} show multi-byte characters serving as the
// decimal point.
INSTANTIATE_TEST_SUITE_P(Table, ParseDepths,
                         ::testing::Values(ParseCase{"5, 2.5", {5.0, 2.5}}, ParseCase{"5 2.5", {5.0, 2.5}},
                                           ParseCase{"5\xef\xbc\x8c"
                                                     "2.5",
                                                     {5.0, 2.5}},
                                           ParseCase{"5\xe3\x80\x81"
                                                     "2.5",
                                                     {5.0, 2.5}},
                                           ParseCase{"5\xef\xbc\x9b"
                                                     "2.5",
                                                     {5.0, 2.5}},
                                           ParseCase{"5;2.5", {5.0, 2.5}}, ParseCase{"5\t2.5\n3", {5.0, 2.5, 3.0}},
                                           ParseCase{"2\xe3\x80\x82"
                                                     "5",
                                                     {2.5}},
                                           ParseCase{"2\xef\xbc\x8e"
                                                     "5",
                                                     {2.5}},
                                           ParseCase{"\xef\xbc\x8c"
                                                     "5,,\xef\xbc\x8c"
                                                     "2\xef\xbc\x9b",
                                                     {5.0, 2.0}},
                                           ParseCase{"", {}}, ParseCase{"  \t \xe3\x80\x80 ", {}},
                                           ParseCase{"\xef\xbc\x8c\xef\xbc\x8c\xef\xbc\x9b", {}},
                                           ParseCase{"5 5", {5.0, 5.0}}, ParseCase{"1,000", {1.0, 0.0}},
                                           ParseCase{"-3", {-3.0}}, ParseCase{"0", {0.0}}, ParseCase{"1e1", {10.0}},
                                           ParseCase{".5 5.", {0.5, 5.0}}, ParseCase{"+2E-1", {0.2}},
                                           ParseCase{"1_0", {10.0}}, ParseCase{"1_000.2_5", {1000.25}},
                                           // full-width digits with a full-width point: "１２．５"
                                           ParseCase{"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x8e\xef\xbc\x95", {12.5}},
                                           // Arabic-Indic digits
                                           ParseCase{"\xd9\xa3", {3.0}},
                                           // leading and trailing ideographic space around the whole text
                                           ParseCase{"\xe3\x80\x80"
                                                     "4\xe3\x80\x80",
                                                     {4.0}}));

struct BadCase {
    std::string text;
    std::string part;
};

// The part is quoted as a message shows user text: control characters and bytes that are no
// UTF-8 escaped.
class ParseDepthErrors : public ::testing::TestWithParam<BadCase> {};

// The FAIL inside the try catches input that parsed. Otherwise the message must quote the whole
// offending part between single quotes.
TEST_P(ParseDepthErrors, NameTheFirstPartThatIsNoNumber) {
    try {
        parse_h_values(GetParam().text);
        FAIL() << "no error for " << GetParam().text;
    } catch (const InvalidValue& e) {
        EXPECT_EQ(std::string(e.what()), "厚度输入包含无法解析的值：'" + GetParam().part + "'");
    }
}

// A part is refused whole. The rows cover a unit ("5m"), two points, a carriage return (no
// separator, quoted as \r) and a byte that is not UTF-8 (quoted as \xff). They also cover doubled,
// leading or trailing underscores, hex, a bare exponent and a doubled sign. An ideographic space
// is trimmed at the ends of the text but refused inside a part.
INSTANTIATE_TEST_SUITE_P(Table, ParseDepthErrors,
                         ::testing::Values(BadCase{"5m", "5m"}, BadCase{"5, abc, 6", "abc"}, BadCase{"1.5.2", "1.5.2"},
                                           BadCase{"5\xe3\x80\x82"
                                                   "0\xe3\x80\x82"
                                                   "1",
                                                   "5.0.1"},
                                           BadCase{"5\xe3\x80\x80"
                                                   "2",
                                                   "5\xe3\x80\x80"
                                                   "2"},
                                           BadCase{"5\r2", "5\\r2"}, BadCase{"1__0", "1__0"}, BadCase{"_1", "_1"},
                                           BadCase{"1_", "1_"}, BadCase{"0x10", "0x10"}, BadCase{"e5", "e5"},
                                           BadCase{"--1", "--1"}, BadCase{"\xff", "\\xff"},
                                           // A depth is a finite number: the words of nan and the
                                           // infinities, and a number too large for a double, are refused.
                                           BadCase{"nan", "nan"}, BadCase{"NaN", "NaN"}, BadCase{"inf", "inf"},
                                           BadCase{"-Infinity", "-Infinity"}, BadCase{"5, infinity, 2", "infinity"},
                                           BadCase{"1e999", "1e999"}));

struct TextCase {
    double value;
    std::string general, suffix, plain;
};

class DepthTexts : public ::testing::TestWithParam<TextCase> {};

// On these rows general_text gives six significant digits in %g style: 1234567 is "1.23457e+06",
// and 999999.5 rounds up to "1e+06". depth_suffix replaces the point with '_' and keeps exponent
// forms. float_text gives the shortest exact form, with ".0" on whole numbers, and 0.1 + 0.2 shows
// all seventeen digits.
TEST_P(DepthTexts, GeneralSuffixAndPlain) {
    const TextCase& c = GetParam();
    EXPECT_EQ(general_text(c.value), c.general);
    EXPECT_EQ(depth_suffix(c.value), c.suffix);
    EXPECT_EQ(float_text(c.value), c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DepthTexts,
    ::testing::Values(TextCase{5, "5", "5", "5.0"}, TextCase{2.5, "2.5", "2_5", "2.5"},
                      TextCase{0.25, "0.25", "0_25", "0.25"}, TextCase{0.0001, "0.0001", "0_0001", "0.0001"},
                      TextCase{0.00001, "1e-05", "1e-05", "1e-05"}, TextCase{100000, "100000", "100000", "100000.0"},
                      TextCase{999999.5, "1e+06", "1e+06", "999999.5"},
                      TextCase{1234567, "1.23457e+06", "1_23457e+06", "1234567.0"},
                      TextCase{-1.5, "-1.5", "-1_5", "-1.5"}, TextCase{0.1 + 0.2, "0.3", "0_3", "0.30000000000000004"},
                      TextCase{1e16, "1e+16", "1e+16", "1e+16"}));

// plain_suffix starts from float_text, so 5.0 gives "5_0" while depth_suffix(5) gives "5". The
// monitor picture is therefore overview_h5_0.png, but the case folder is case_5.
TEST(DepthTexts, MonitorPictureNameUsesThePlainText) {
    EXPECT_EQ(plain_suffix(5.0), "5_0");
    EXPECT_EQ(plain_suffix(2.5), "2_5");
}

// The count comes first, then each depth in its plain text, with infinity as "inf".
TEST(DepthTexts, DepthListLine) {
    EXPECT_EQ(depth_list_line({5.0, 2.5}), "将生成 2 组厚度：[5.0, 2.5]");
    EXPECT_EQ(depth_list_line({1e-05, std::numeric_limits<double>::infinity()}), "将生成 2 组厚度：[1e-05, inf]");
}

}  // namespace
}  // namespace df::builder
