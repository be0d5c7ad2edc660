// The shapefile feature picker: a small topmost list window in which the user picks one or more
// polygon features; it returns their row numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

// The attribute column whose values label the rows: the first of "name", "id", "fid",
// "objectid", "code", "type" present (letter case ignored; of two columns that differ only in
// case the later one), else the first column; absent when the table has no attribute column.
std::optional<std::string> guess_label_field(const FeatureTable& table);

// "[3]  NAME=Zone A", or "[3]" without a label column.
std::string feature_row_text(const FeatureTable& table, std::size_t row, const std::optional<std::string>& label);

// What the "确定" button does with a selection: the rows ascending without repeats, or nothing
// (and the window stays) when no row is selected.
std::optional<std::vector<long long>> confirm_selection(std::vector<long long> selected);

// Shows the list window and blocks until it is gone. The chosen rows ascending, or absent when
// the user cancelled or closed the window.
std::optional<std::vector<long long>> choose_features_from_shp(const FeatureTable& table,
                                                               const std::string& title = "选择 shp 面要素（可多选）");

}  // namespace df::builder
