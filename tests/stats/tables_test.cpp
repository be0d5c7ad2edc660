/*
 * Tests csv_table_text and csv_field: a header of column names, then one line per position with
 * NaN as an empty field. Numbers print as their shortest round-trip text, and whole values keep a
 * decimal point. Columns of unequal length throw InvalidValue.
 */
#include <limits>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "stats/tables.hpp"

using namespace df;

TEST(CsvTable, HeaderThenOneLinePerPositionWithNaNEmpty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> a{0.1 + 0.2, 12.0, nan};
    std::vector<double> b{1e-06, nan, -2.5};
    const std::string text = csv_table_text({{"time", &a}, {"D50", &b}});
    const std::string e = LINE_END;
    // 0.1 + 0.2 keeps all 17 significant digits, 12.0 keeps its .0, 1e-06 stays in exponent form,
    // and each NaN leaves its field empty.
    EXPECT_EQ(text, "time,D50" + e + "0.30000000000000004,1e-06" + e + "12.0," + e + ",-2.5" + e);
}

TEST(CsvTable, EmptyColumnsGiveTheHeaderAlone) {
    std::vector<double> a, b;
    EXPECT_EQ(csv_table_text({{"x", &a}, {"y", &b}}), std::string("x,y") + LINE_END);
}

TEST(CsvTable, UnequalColumnsAreRefused) {
    std::vector<double> a{1.0, 2.0}, b{1.0};
    EXPECT_THROW(csv_table_text({{"x", &a}, {"y", &b}}), InvalidValue);
}

TEST(CsvTable, InfinityIsWrittenAsText) {
    EXPECT_EQ(csv_field(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(csv_field(1e16), "1e+16");
}
