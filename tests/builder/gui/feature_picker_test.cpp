/*
 * Tests three feature-picker helpers: choosing the column that labels a feature, formatting one
 * row of the picker list, and turning a chosen index list into the confirmed selection.
 */
#include <gtest/gtest.h>

#include "builder/gui/feature_picker.hpp"

namespace df::builder {
namespace {

FeatureTable table_with(std::vector<std::string> cols) {
    FeatureTable t;
    t.columns = std::move(cols);
    return t;
}

struct LabelCase {
    std::vector<std::string> columns;
    std::optional<std::string> label;
};

class GuessLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(GuessLabel, PicksThePreferredColumn) {
    EXPECT_EQ(guess_label_field(table_with(GetParam().columns)), GetParam().label);
}

// The expected labels show that a column named geometry is never chosen in any letter case, that
// "NAME" wins over "Name", that "Name" and "OBJECTID" win over columns listed before them, and
// that otherwise the first other column is used.
INSTANTIATE_TEST_SUITE_P(Cases, GuessLabel,
                         ::testing::Values(LabelCase{{"ID", "Name", "geometry"}, "Name"},
                                           LabelCase{{"code", "OBJECTID"}, "OBJECTID"},
                                           LabelCase{{"area", "perim"}, "area"}, LabelCase{{"Name", "NAME"}, "NAME"},
                                           LabelCase{{"GEOMETRY"}, std::nullopt}, LabelCase{{}, std::nullopt},
                                           LabelCase{{"Geometry", "Type"}, "Type"}));

TEST(RowText, IndexAndLabelValue) {
    FeatureTable t = table_with({"NAME", "area"});
    // Row 1 has no NAME value, and no row 3 exists, which covers the missing-value and
    // out-of-range cases.
    t.values = {{Value("Zone A"), Value(12.5)}, {std::nullopt, Value(3.0)}, {Value(7), Value(1)}};
    EXPECT_EQ(feature_row_text(t, 0, std::string("NAME")), "[0]  NAME=Zone A");
    EXPECT_EQ(feature_row_text(t, 0, std::string("area")), "[0]  area=12.5");
    // A double prints at least one decimal (3.0 as "3.0"), while the integer 7 prints as "7".
    EXPECT_EQ(feature_row_text(t, 1, std::string("area")), "[1]  area=3.0");
    EXPECT_EQ(feature_row_text(t, 2, std::string("NAME")), "[2]  NAME=7");
    // A missing value prints as a fixed placeholder text instead of an empty string.
    EXPECT_EQ(feature_row_text(t, 1, std::string("NAME")), "[1]  NAME=（空）");
    EXPECT_EQ(feature_row_text(t, 3, std::nullopt), "[3]");
}

// The selection comes back sorted and without duplicates, and an empty choice yields no selection
// at all.
TEST(ConfirmSelection, AscendingWithoutRepeatsOrNothing) {
    EXPECT_EQ(*confirm_selection({4, 1, 2}), (std::vector<long long>{1, 2, 4}));
    EXPECT_EQ(*confirm_selection({2, 2}), (std::vector<long long>{2}));
    EXPECT_FALSE(confirm_selection({}).has_value());
}

}  // namespace
}  // namespace df::builder
