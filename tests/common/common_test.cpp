/*
 * Tests the shared helpers: number-to-text formatting, the tagged Value and the insertion-ordered
 * ParameterSet, the text-to-number readers, the escaping and shortening of user text in messages,
 * the row-major Grid, console capture and atomic file replacement. Number reading runs through
 * parse_double, parse_int, number_of, whole_number_of and is_decimal_text on one shared table, so
 * all of them must agree on every text. Parameterised tables name their instances after each
 * case's name field.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/grid.hpp"
#include "common/numtext.hpp"
#include "common/ordered_map.hpp"
#include "common/user_text.hpp"
#include "common/value.hpp"
#include "support/test_support.hpp"

using namespace df;

struct FloatCase {
    double value;
    const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, WritesShortestRoundTripText) {
    const auto& c = GetParam();
    EXPECT_EQ(float_text(c.value), c.text);
}

// Whole numbers keep a trailing .0; fixed notation holds from 0.0001 up to 9999999999999998.0,
// while 1e-05 and 1e+16 switch to an exponent with a sign and at least two digits.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatText,
    ::testing::Values(FloatCase{0.6, "0.6"}, FloatCase{2000.0, "2000.0"}, FloatCase{0.0001, "0.0001"},
                      FloatCase{1e-05, "1e-05"}, FloatCase{1e16, "1e+16"}, FloatCase{1.5e-07, "1.5e-07"},
                      FloatCase{-0.0, "-0.0"}, FloatCase{0.0, "0.0"}, FloatCase{5.0, "5.0"}, FloatCase{2.5, "2.5"},
                      FloatCase{-9999.0, "-9999.0"}, FloatCase{0.1 + 0.2, "0.30000000000000004"},
                      FloatCase{123456789012345.6, "123456789012345.6"},
                      FloatCase{9999999999999998.0, "9999999999999998.0"},
                      FloatCase{1.2345678901234568e+17, "1.2345678901234568e+17"}, FloatCase{0.00012, "0.00012"},
                      FloatCase{-1e-06, "-1e-06"}, FloatCase{1e100, "1e+100"}, FloatCase{5e-324, "5e-324"},
                      FloatCase{1e22, "1e+22"}, FloatCase{30.0, "30.0"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "nan"}));

// Each sample must come back bit-for-bit through parse_double, which is the round-trip half of
// shortest text.
TEST(FloatText, EveryTextReadsBack) {
    const double samples[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 6.02214076e23, 9.81, 1800.5, 1e-4 * 0.999};
    for (double v : samples) {
        double back = 0;
        ASSERT_TRUE(parse_double(float_text(v), back)) << float_text(v);
        EXPECT_EQ(back, v) << float_text(v);
    }
}

TEST(ValueText, KindsStayApart) {
    EXPECT_EQ(Value(1800).str(), "1800");
    EXPECT_EQ(Value(-3).str(), "-3");
    EXPECT_EQ(Value(2000.0).str(), "2000.0");
    // Booleans print as True and False yet count as the Integer kind, and an integer and an equal
    // float are unequal values.
    EXPECT_EQ(Value(true).str(), "True");
    EXPECT_EQ(Value(false).str(), "False");
    EXPECT_EQ(Value("coulomb").str(), "coulomb");
    EXPECT_EQ(Value("").str(), "");
    EXPECT_TRUE(Value(true).is_integer());
    EXPECT_EQ(Value(true).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(0.5).kind(), Value::Kind::Floating);
    EXPECT_EQ(Value("0.5").kind(), Value::Kind::Text);
    EXPECT_FALSE(Value(1) == Value(1.0));
    EXPECT_DOUBLE_EQ(Value(1800).as_double(), 1800.0);
    EXPECT_THROW(Value("x").as_double(), InvalidValue);
    EXPECT_THROW(Value(0.5).as_int(), InvalidValue);
}

TEST(MappingText, PrintsPairsInInsertionOrder) {
    ParameterSet p;
    p.set("coh", 2000);
    p.set("phi", 30.0);
    p.set("lamb_w", 0.0);
    p.set("name", "it's");
    // Text values are single-quoted with an inner apostrophe escaped by a backslash, while
    // integers and floats keep their own text forms.
    EXPECT_EQ(mapping_text(p), "{'coh': 2000, 'phi': 30.0, 'lamb_w': 0.0, 'name': 'it\\'s'}");
    p.set("coh", 1e-06);  // replacing keeps the position
    EXPECT_EQ(p.keys().front(), "coh");
    EXPECT_EQ(p.at("coh").str(), "1e-06");
    EXPECT_THROW(p.at("missing"), MissingKey);
}

struct ParseCase {
    const char* text;
    bool ok;
    double value;
};

class ParseDouble : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDouble, AcceptsDecimalNumbersOnly) {
    const auto& c = GetParam();
    double v = -1;
    EXPECT_EQ(parse_double(c.text, v), c.ok) << c.text;
    // NaN never equals itself, so NaN cases only check that the result is NaN.
    if (c.ok && !std::isnan(c.value)) {
        EXPECT_EQ(v, c.value) << c.text;
    }
    if (c.ok && std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(v));
    }
}

// Blanks around the text, a leading + and a bare leading point are accepted, as are nan and inf
// words and overflow to infinity; any leftover character or second sign fails.
INSTANTIATE_TEST_SUITE_P(Table, ParseDouble,
                         ::testing::Values(ParseCase{"1.5", true, 1.5}, ParseCase{" -2e3 ", true, -2000.0},
                                           ParseCase{"+4", true, 4.0}, ParseCase{".5", true, 0.5},
                                           ParseCase{"nan", true, NAN}, ParseCase{"NaN", true, NAN},
                                           ParseCase{"-inf", true, -INFINITY}, ParseCase{"1e999", true, INFINITY},
                                           ParseCase{"", false, 0}, ParseCase{"abc", false, 0},
                                           ParseCase{"1.5x", false, 0}, ParseCase{"+-1", false, 0},
                                           ParseCase{"1 2", false, 0}));

TEST(ParseInt, WholeTextOnly) {
    std::int64_t v = 0;
    EXPECT_TRUE(parse_int(" 12 ", v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(parse_int("-7", v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(parse_int("1.0", v));
    EXPECT_FALSE(parse_int("", v));
    // A whole number outside the 64-bit range is rejected, not clamped.
    EXPECT_FALSE(parse_int("99999999999999999999", v));
}

// ---------------------------------------------------------------- reading numbers

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<double> number;       // what parse_double and number_of read
    std::optional<std::int64_t> whole;  // what parse_int and whole_number_of read
};

// gtest finds this overload when printing a failing parameter, so failures show the case name.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

// Compares as the tables need: NaN matches only NaN, and zeros must share their sign so −0 and +0
// differ.
bool same_number(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

class NumberReading : public ::testing::TestWithParam<NumberCase> {};

// A text reads the same through the text readers and through a text value.
TEST_P(NumberReading, OneRuleForTextAndTextValues) {
    const auto& c = GetParam();
    double d = -123.0;
    ASSERT_EQ(parse_double(c.text, d), c.number.has_value());
    const std::optional<double> from_value = number_of(Value(c.text));
    ASSERT_EQ(from_value.has_value(), c.number.has_value());
    if (c.number) {
        EXPECT_TRUE(same_number(d, *c.number)) << d;
        EXPECT_TRUE(same_number(*from_value, *c.number)) << *from_value;
    }
    std::int64_t i = -123;
    ASSERT_EQ(parse_int(c.text, i), c.whole.has_value());
    EXPECT_EQ(whole_number_of(Value(c.text)), c.whole);
    if (c.whole) {
        EXPECT_EQ(i, *c.whole);
    }
    // The grammar check agrees with the reader on every text without blanks around it.
    if (c.text.find_first_of(" \t\r\n") == std::string::npos) {
        // The blank check matters because is_decimal_text rejects surrounding blanks that the
        // readers skip.
        EXPECT_EQ(is_decimal_text(c.text), c.number.has_value());
    }
}

// An exponent, a point or an infinity makes a text no whole number even when its value is
// integral, as 5. and 1E+3 show, while -0 reads as whole 0. The zero-byte case uses the length
// constructor to keep the embedded byte, and splits the literal so \0 and 2 do not merge into one
// octal escape; the readers must reject the whole text rather than stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberReading,
    ::testing::Values(
        NumberCase{"fraction", "1.5", 1.5, std::nullopt},
        NumberCase{"blanks_around", " \t-2e3\r\n", -2000.0, std::nullopt}, NumberCase{"plus_sign", "+4", 4.0, 4},
        NumberCase{"whole", "42", 42.0, 42}, NumberCase{"negative_zero", "-0", -0.0, 0},
        NumberCase{"leading_point", ".5", 0.5, std::nullopt}, NumberCase{"trailing_point", "5.", 5.0, std::nullopt},
        NumberCase{"exponent_only_digits", "1E+3", 1000.0, std::nullopt},
        NumberCase{"overflow_is_infinite", "1e999", kInf, std::nullopt},
        NumberCase{"overflow_with_a_tail", "1e999x", std::nullopt, std::nullopt},
        NumberCase{"two_leading_signs", "--1", std::nullopt, std::nullopt},
        NumberCase{"underflow_is_zero", "-1e-400", -0.0, std::nullopt}, NumberCase{"nan", "nan", kNaN, std::nullopt},
        NumberCase{"infinity_word", "-Infinity", -kInf, std::nullopt},
        NumberCase{"inf_any_case", "INF", kInf, std::nullopt},
        NumberCase{"largest_whole", "9223372036854775807", 9223372036854775807.0, INT64_MAX},
        NumberCase{"smallest_whole", "-9223372036854775808", -9223372036854775808.0, INT64_MIN},
        // Beyond the 64-bit range a text is still a number but no whole number: it never saturates.
        NumberCase{"whole_beyond_range", "9223372036854775808", 9223372036854775808.0, std::nullopt},
        NumberCase{"empty", "", std::nullopt, std::nullopt},
        NumberCase{"blanks_only", "  ", std::nullopt, std::nullopt},
        NumberCase{"word", "abc", std::nullopt, std::nullopt}, NumberCase{"comma", "1,5", std::nullopt, std::nullopt},
        NumberCase{"separator", "1_000", std::nullopt, std::nullopt},
        NumberCase{"hexadecimal", "0x10", std::nullopt, std::nullopt},
        NumberCase{"two_points", "1.2.3", std::nullopt, std::nullopt},
        NumberCase{"bare_exponent", "e5", std::nullopt, std::nullopt},
        NumberCase{"exponent_without_digits", "1e", std::nullopt, std::nullopt},
        NumberCase{"two_signs", "+-1", std::nullopt, std::nullopt},
        NumberCase{"two_numbers", "1 2", std::nullopt, std::nullopt},
        NumberCase{"nan_with_payload", "nan(1)", std::nullopt, std::nullopt},
        NumberCase{"infinity_with_tail", "infx", std::nullopt, std::nullopt},
        NumberCase{"bare_point", ".", std::nullopt, std::nullopt},
        NumberCase{"sign_only", "-", std::nullopt, std::nullopt},
        NumberCase{"zero_byte_inside",
                   std::string("1\0"
                               "2",
                               3),
                   std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<NumberCase>& case_info) { return std::string(case_info.param.name); });

struct ValueNumberCase {
    const char* name;
    Value value;
    std::optional<double> number;
    std::optional<std::int64_t> whole;
};

void PrintTo(const ValueNumberCase& c, std::ostream* os) { *os << c.name; }

class ValueNumberReading : public ::testing::TestWithParam<ValueNumberCase> {};

// Numbers keep their value; a real number gives the whole number cut toward zero only when it
// has one (finite and inside the 64-bit range).
TEST_P(ValueNumberReading, NumbersAndTheirWholePart) {
    const auto& c = GetParam();
    const std::optional<double> d = number_of(c.value);
    ASSERT_EQ(d.has_value(), c.number.has_value());
    if (c.number) {
        EXPECT_TRUE(same_number(*d, *c.number)) << *d;
    }
    EXPECT_EQ(whole_number_of(c.value), c.whole);
}

// 2^63 is exact as a double but one above INT64_MAX, so it has no whole number; text values follow
// the text rules, so 2.5 as text gives a number but no whole one.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueNumberReading,
    ::testing::Values(ValueNumberCase{"integer", Value(7), 7.0, 7}, ValueNumberCase{"boolean", Value(true), 1.0, 1},
                      ValueNumberCase{"fraction_cut_down", Value(2.9), 2.9, 2},
                      ValueNumberCase{"negative_fraction_cut_up", Value(-2.9), -2.9, -2},
                      ValueNumberCase{"beyond_range", Value(1e19), 1e19, std::nullopt},
                      ValueNumberCase{"beyond_range_below", Value(-1e19), -1e19, std::nullopt},
                      ValueNumberCase{"two_to_the_63", Value(9223372036854775808.0), 9223372036854775808.0,
                                      std::nullopt},
                      ValueNumberCase{"nan", Value(kNaN), kNaN, std::nullopt},
                      ValueNumberCase{"infinite", Value(-kInf), -kInf, std::nullopt},
                      ValueNumberCase{"fraction_text_is_no_whole_number", Value("2.5"), 2.5, std::nullopt},
                      ValueNumberCase{"text_without_number", Value("every"), std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ValueNumberCase>& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------- user text in messages

struct ShownCase {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string shown;
};

// Printing only the name keeps the ten-megabyte case out of failure output.
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class UserText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(UserText, ShowsReadableText) {
    const auto& c = GetParam();
    EXPECT_EQ(user_text(c.text, c.limit), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserText,
    ::testing::Values(ShownCase{"plain", "mu = 0.2", 80, "mu = 0.2"}, ShownCase{"chinese", "滑坡体积", 80, "滑坡体积"},
                      ShownCase{"backslash_kept", "C:\\cases", 80, "C:\\cases"},
                      ShownCase{"tab_and_line_ends", "a\tb\r\nc", 80, "a\\tb\\r\\nc"},
                      ShownCase{"control_bytes", std::string("\x01\x00\x7f", 3), 80, "\\x01\\x00\\x7f"},
                      ShownCase{"bytes_that_are_no_utf8", "x\xff\xfe", 80, "x\\xff\\xfe"},
                      ShownCase{"cut_utf8_sequence", "\xe6\xbb", 80, "\\xe6\\xbb"},
                      ShownCase{"c1_control", "a\xc2\x85", 80, "a\\u0085"},
                      ShownCase{"direction_control",
                                "abc\xe2\x80\xae"
                                "fdp.exe",
                                80, "abc\\u202efdp.exe"},
                      ShownCase{"exactly_the_limit", std::string(10, 'x'), 10, std::string(10, 'x')},
                      ShownCase{"one_beyond_the_limit", std::string(11, 'x'), 10, std::string(10, 'x') + "…"},
                      ShownCase{"cut_on_a_character", "滑坡滑坡滑坡", 4, "滑坡滑坡…"},
                      ShownCase{"escape_that_does_not_fit", "abc\n", 4, "abc…"},
                      ShownCase{"ten_megabytes", std::string(10'000'000, '7'), kShownChars,
                                std::string(kShownChars, '7') + "…"}),
    [](const ::testing::TestParamInfo<ShownCase>& case_info) { return std::string(case_info.param.name); });

TEST(UserText, APrintedValueStaysOneShortLine) {
    ParameterSet p;
    p.set("mu", Value(std::string(10'000'000, '9') + "\n"));
    p.set("note", Value("it's\x01"));
    // mapping_text shows each text value by the same rules, so the ten-megabyte value is cut at
    // kShownChars characters before its newline, and the 0x01 byte is escaped next to the escaped
    // apostrophe.
    const std::string text = mapping_text(p);
    EXPECT_EQ(text, "{'mu': '" + std::string(kShownChars, '9') + "…', 'note': 'it\\'s\\x01'}");
}

TEST(Grid, IndexesRowMajorAndFlips) {
    Grid g(2, 3);
    g(0, 0) = 1;
    g(1, 2) = 6;
    EXPECT_EQ(g.row(1)[2], 6);
    // flipped_rows reverses the row order, so row 0 becomes the last row.
    Grid f = g.flipped_rows();
    EXPECT_EQ(f(1, 0), 1);
    EXPECT_EQ(f(0, 2), 6);
    EXPECT_EQ(shape_text(g), "(2, 3)");
    // at() checks bounds, and building from a vector whose size is not rows × cols throws
    // InvalidValue.
    EXPECT_THROW(g.at(2, 0), std::out_of_range);
    EXPECT_THROW(Grid(2, 2, std::vector<double>(3)), InvalidValue);
    GridF gf = g.cast<float>();
    EXPECT_EQ(gf(1, 2), 6.0f);
}

TEST(Console, CaptureRedirectsAndRestores) {
    ConsoleCapture outer;
    print_line("a");
    {
        // Captures nest: the inner one sees only b, and once it ends output returns to the outer
        // one, which holds a and c but not b.
        ConsoleCapture inner;
        print_line("b");
        EXPECT_EQ(inner.text(), "b\n");
    }
    print_line("c");
    EXPECT_EQ(outer.text(), "a\nc\n");
}

TEST(AtomicFile, ReplacesWholeOrNotAtAll) {
    testsupport::TempDir dir;
    auto target = dir / "out.txt";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second");
    EXPECT_EQ(testsupport::read_text(target), "second");
    {
        // A PendingFile dropped without commit must leave the target untouched and remove its own
        // temporary file, which the directory count below checks.
        PendingFile pending(target);
        testsupport::write_text(pending.path(), "abandoned");
    }  // not committed
    EXPECT_EQ(testsupport::read_text(target), "second");
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
    EXPECT_EQ(n, 1u) << "no temporary file may stay behind";
    // Writing under a directory that does not exist fails with IoError.
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x.txt", "y"), IoError);
}

TEST(AtomicFileWriter, PiecesAppearTogetherOrNotAtAll) {
    testsupport::TempDir dir;
    auto target = dir / "out.txt";
    {
        AtomicFileWriter out(target);
        out.write("first ");
        // 3 << 20 = 3,145,728 bytes, so the finished file is 6 + 3,145,728 + 4 bytes long, the
        // size checked after the abandoned writer below.
        out.write(std::string(3 << 20, 'x'));
        out.write("last", 4);
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing shows before finish";
        out.finish();
    }
    EXPECT_EQ(testsupport::read_text(target), "first " + std::string(3 << 20, 'x') + "last");
    {
        AtomicFileWriter out(target);
        out.write("abandoned");
    }  // an error on the way: never finished
    EXPECT_EQ(testsupport::read_text(target).size(), 6u + (3u << 20) + 4u) << "the earlier file stays";
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
    EXPECT_EQ(n, 1u) << "no temporary file may stay behind";
    EXPECT_THROW(AtomicFileWriter(dir / "missing" / "x.txt"), IoError);
}

TEST(DecimalText, PlainDecimalNumbersOnly) {
    // Unlike the readers, the grammar check allows no blanks around the number.
    for (const char* ok : {"1", "-2.5", "+.5", "5.", "1e-05", "2E+3", "inf", "-Infinity", "NaN"})
        EXPECT_TRUE(is_decimal_text(ok)) << ok;
    for (const char* bad : {"", ".", "-", "1e", "1e+", " 1", "1 ", "1_000", "0x10", "1.2.3", "e5", "infx"})
        EXPECT_FALSE(is_decimal_text(bad)) << bad;
}

TEST(GeneralText, SixSignificantDigits) {
    // Six significant digits with trailing zeros dropped: 12345650 is an exact tie at the sixth
    // digit and must show as 1.23456e+07, while 1.0000005 shows as 1.
    const std::pair<double, const char*> cases[] = {
        {5.0, "5"},
        {2.5, "2.5"},
        {0.00001, "1e-05"},
        {1234567.0, "1.23457e+06"},
        {123456.0, "123456"},
        {0.0001, "0.0001"},
        {-0.5, "-0.5"},
        {0.125, "0.125"},
        {2.5e-7, "2.5e-07"},
        {1e100, "1e+100"},
        {0.0, "0"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {1.0000005, "1"},
        {12345650.0, "1.23456e+07"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(general_text(v), text) << v;
}
