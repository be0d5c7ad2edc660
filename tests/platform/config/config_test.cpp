/*
 * Tests the parameter-file reader. Each case writes text to a parameters.txt in a fresh temporary
 * folder, reads it back through df::read_parameters or df::read_parameter_lines, and checks the
 * kinds, order and shown text of the values. The tests also cover the layouts the reader accepts
 * and the exceptions it throws. Two parameterized suites, for value kinds and for bad lines, each
 * have a PrintTo overload so gtest names every case by its input or its line.
 */
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "config/config.hpp"
#include "support/test_support.hpp"

using df::Value;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// The file is written and read while dir is still in scope, so the returned ParameterSet is
// complete before the temporary folder goes away at return.
df::ParameterSet read_text_as_parameters(const std::string& text) {
    TempDir dir;
    write_text(dir / "parameters.txt", text);
    return df::read_parameters((dir / "parameters.txt").string());
}

// ---------------------------------------------------------------- value kinds

struct KindCase {
    // Only the value part: the test writes it after "x = " and before a newline.
    std::string text;
    Value::Kind kind;
    std::string shown;  // str() of the value read back
};

// Names each case by its source text in quotes, so a failing case shows which input it was.
void PrintTo(const KindCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class ValueKinds : public ::testing::TestWithParam<KindCase> {};

// One line must give exactly one entry, and its kind and str() must match. For example, "+5" reads
// back as Integer with str() "5", dropping the sign, and "5." reads back as Floating with str()
// "5.0".
TEST_P(ValueKinds, LineValueKeepsItsKind) {
    const auto& c = GetParam();
    const auto p = read_text_as_parameters("x = " + c.text + "\n");
    ASSERT_EQ(p.size(), 1u);
    const Value& v = p.at("x");
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.str(), c.shown);
}

// The 20-digit number is not kept as Integer; it becomes Floating and shows as 1e+20. Hex,
// underscores, a bare exponent, "nan(1)" and "True" all stay Text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueKinds,
    ::testing::Values(
        KindCase{"1800", Value::Kind::Integer, "1800"}, KindCase{"0", Value::Kind::Integer, "0"},
        KindCase{"-3", Value::Kind::Integer, "-3"}, KindCase{"+5", Value::Kind::Integer, "5"},
        KindCase{"0.6", Value::Kind::Floating, "0.6"}, KindCase{"2000.0", Value::Kind::Floating, "2000.0"},
        KindCase{"1e-06", Value::Kind::Floating, "1e-06"}, KindCase{"1.5e+16", Value::Kind::Floating, "1.5e+16"},
        KindCase{".5", Value::Kind::Floating, "0.5"}, KindCase{"5.", Value::Kind::Floating, "5.0"},
        KindCase{"-0.0", Value::Kind::Floating, "-0.0"}, KindCase{"inf", Value::Kind::Floating, "inf"},
        KindCase{"-Infinity", Value::Kind::Floating, "-inf"}, KindCase{"nan", Value::Kind::Floating, "nan"},
        KindCase{"99999999999999999999", Value::Kind::Floating, "1e+20"},
        KindCase{"voellmy", Value::Kind::Text, "voellmy"}, KindCase{"Voellmy", Value::Kind::Text, "Voellmy"},
        KindCase{"1_000", Value::Kind::Text, "1_000"}, KindCase{"0x10", Value::Kind::Text, "0x10"},
        KindCase{"1e", Value::Kind::Text, "1e"}, KindCase{"nan(1)", Value::Kind::Text, "nan(1)"},
        KindCase{"True", Value::Kind::Text, "True"}));

// Both forms must give an empty text value: "= " with the trailing space and "=" with nothing
// after it.
TEST(ReadParameters, EmptyValueIsEmptyText) {
    // The writer leaves the space after the equals sign; a hand-edited file may not.
    const auto p = read_text_as_parameters("rain_intensity = \ncfl =\n");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p.at("rain_intensity").is_text());
    EXPECT_EQ(p.at("rain_intensity").as_text(), "");
    EXPECT_EQ(p.at("cfl").as_text(), "");
}

// ---------------------------------------------------------------- file layout

TEST(ReadParameters, WriterLayoutWithHeadersAndBlankLines) {
    // The literal is split after the escaped bytes because "C" is a hex digit and would otherwise
    // extend the \x escape.
    const std::string text =
        "# ===== 模型与通用参数 =====\nmodel = mcv\nrho = 1800\n\n"
        "# ===== Voellmy 参数 =====\n\n"
        "# ===== Mohr\xE2\x80\x93"
        "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\n\n"
        "# ===== 降雨机制 =====\nrain = 0\n\n"
        "# ===== 模拟控制 =====\ndt = 0.01\n\n";
    const auto p = read_text_as_parameters(text);
    // Header comments and the group with no parameters give no entries, and the keys keep file
    // order.
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"model", "rho", "coh", "phi", "rain", "dt"}));
    // Text values are shown quoted, and numbers are shown as read: 1800 stays an integer and
    // 2000.0 keeps its decimal point.
    EXPECT_EQ(df::mapping_text(p), "{'model': 'mcv', 'rho': 1800, 'coh': 2000.0, 'phi': 30.0, 'rain': 0, 'dt': 0.01}");
}

TEST(ReadParameters, CrlfByteOrderMarkAndNamesOutsideTheGroups) {
    // A byte order mark before the first comment, CRLF endings, and a last line without a newline
    // must all read cleanly.
    const auto p =
        read_text_as_parameters("\xEF\xBB\xBF# header\r\nmodel = coulomb\r\n\r\nh_dry = 0.0001\r\nv_cap = 80.0");
    ASSERT_EQ(p.keys(), (std::vector<std::string>{"model", "h_dry", "v_cap"}));
    EXPECT_EQ(p.at("model").as_text(), "coulomb");
    EXPECT_DOUBLE_EQ(p.at("h_dry").as_double(), 1e-4);
    EXPECT_TRUE(p.at("v_cap").is_floating());
}

TEST(ReadParameters, SpacingAroundTheEqualsSignAndRepeatedNames) {
    // The whitespace-only line is skipped, and the spaces around both the name and the value of
    // "tall   =   60  " are trimmed.
    const auto p = read_text_as_parameters("  # indented comment\nrho=1800\n   \ntall   =   60  \nrho = 2000\n");
    ASSERT_EQ(p.keys(), (std::vector<std::string>{"rho", "tall"}));
    EXPECT_EQ(p.at("rho").as_int(), 2000);  // the last value, at the first position
    EXPECT_EQ(p.at("tall").as_int(), 60);
}

TEST(ReadParameters, TextValueHoldingAnEqualsSignSplitsAtTheFirst) {
    // Only the first "=" separates the name from the value; the rest, spaces included, becomes the
    // text value.
    const auto p = read_text_as_parameters("note = a = b\n");
    EXPECT_EQ(p.at("note").as_text(), "a = b");
}

// Comment lines come with the parameter lines, in file order and as the file holds them; empty
// lines give none; the values the file gives are those of read_parameters.
TEST(ReadParameterLines, CommentsAndParametersInFileOrder) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    // A lone "\r" inside a line stays in the comment ("# a\rb"), while a "\r\r\n" ending loses
    // both carriage returns.
    write_text(path,
               "\xEF\xBB\xBF# calibrated on the 2019 event\r\nrho = 1800\r\n\r\n  # indented = note  \r\n"
               "tall=60\n   \nrho = 2000\n# twice converted\r\r\n# a\rb\r\n#\n");
    const auto lines = df::read_parameter_lines(path);
    EXPECT_EQ(lines, (std::vector<df::ParameterLine>{{"", "# calibrated on the 2019 event"},
                                                     {"rho", "1800"},
                                                     {"", "  # indented = note  "},
                                                     {"tall", "60"},
                                                     {"rho", "2000"},
                                                     {"", "# twice converted"},
                                                     {"", "# a\rb"},
                                                     {"", "#"}}));
    EXPECT_TRUE(lines[0].is_comment());
    EXPECT_FALSE(lines[1].is_comment());
    // parameter_texts drops the comment lines and keeps the last value of each name at that name's
    // first position, matching read_parameters.
    EXPECT_EQ(df::parameter_texts(lines), (df::OrderedMap<std::string>{{"rho", "2000"}, {"tall", "60"}}));
    EXPECT_EQ(df::read_parameter_texts(path), df::parameter_texts(lines));
    EXPECT_EQ(df::read_parameters(path).keys(), (std::vector<std::string>{"rho", "tall"}));
}

// No lines at all gives an empty set rather than an error.
TEST(ReadParameters, EmptyFileGivesNoEntries) { EXPECT_TRUE(read_text_as_parameters("").empty()); }

// ---------------------------------------------------------------- errors

struct BadLineCase {
    std::string text;
    // The 1-based line number that the error message must name.
    int line;
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << "line " << c.line; }

class BadLines : public ::testing::TestWithParam<BadLineCase> {};

// The InvalidValue message must name both the file path and the line in its "第 N 行" form.
TEST_P(BadLines, InvalidValueNamesFileAndLine) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    write_text(path, GetParam().text);
    try {
        df::read_parameters(path);
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
        EXPECT_NE(msg.find("第 " + std::to_string(GetParam().line) + " 行"), std::string::npos) << msg;
    }
}

// The second case counts comment and blank lines, so the bad line is 4. The third has an empty
// name, and the last has a value whose bytes are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Lines, BadLines,
                         ::testing::Values(BadLineCase{"rho 1800\n", 1},
                                           BadLineCase{"# ok\nmodel = mcv\n\njust words\n", 4},
                                           BadLineCase{"model = mcv\r\n = 5\r\n", 2},
                                           BadLineCase{"model = \xFF\xFE\n", 1}));

// The parent folder does not exist either, and the reader must throw NotFound naming the full
// path.
TEST(ReadParameters, MissingFileIsNotFoundNamingIt) {
    TempDir dir;
    const auto path = (dir / "nope" / "parameters.txt").string();
    try {
        df::read_parameters(path);
        FAIL() << "no error";
    } catch (const df::NotFound& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
}

// A path to a folder exists but cannot be read as a file, so the reader must throw IoError rather
// than NotFound.
TEST(ReadParameters, FolderIsAnIoErrorNamingIt) {
    TempDir dir;
    try {
        df::read_parameters(dir.path().string());
        FAIL() << "no error";
    } catch (const df::IoError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
    }
}

}  // namespace
