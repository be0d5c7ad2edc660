#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/grid.hpp"
#include "common/numtext.hpp"
#include "common/ordered_map.hpp"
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
    if (c.ok && !std::isnan(c.value)) {
        EXPECT_EQ(v, c.value) << c.text;
    }
    if (c.ok && std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(v));
    }
}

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
    EXPECT_FALSE(parse_int("99999999999999999999", v));
}

TEST(Grid, IndexesRowMajorAndFlips) {
    Grid g(2, 3);
    g(0, 0) = 1;
    g(1, 2) = 6;
    EXPECT_EQ(g.row(1)[2], 6);
    Grid f = g.flipped_rows();
    EXPECT_EQ(f(1, 0), 1);
    EXPECT_EQ(f(0, 2), 6);
    EXPECT_EQ(shape_text(g), "(2, 3)");
    EXPECT_THROW(g.at(2, 0), std::out_of_range);
    EXPECT_THROW(Grid(2, 2, std::vector<double>(3)), InvalidValue);
    GridF gf = g.cast<float>();
    EXPECT_EQ(gf(1, 2), 6.0f);
}

TEST(Console, CaptureRedirectsAndRestores) {
    ConsoleCapture outer;
    print_line("a");
    {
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
        PendingFile pending(target);
        testsupport::write_text(pending.path(), "abandoned");
    }  // not committed
    EXPECT_EQ(testsupport::read_text(target), "second");
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
    EXPECT_EQ(n, 1u) << "no temporary file may stay behind";
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x.txt", "y"), IoError);
}

TEST(DecimalText, PlainDecimalNumbersOnly) {
    for (const char* ok : {"1", "-2.5", "+.5", "5.", "1e-05", "2E+3", "inf", "-Infinity", "NaN"})
        EXPECT_TRUE(is_decimal_text(ok)) << ok;
    for (const char* bad : {"", ".", "-", "1e", "1e+", " 1", "1 ", "1_000", "0x10", "1.2.3", "e5", "infx"})
        EXPECT_FALSE(is_decimal_text(bad)) << bad;
}

TEST(GeneralText, SixSignificantDigits) {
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
