// The case builder's ESRI ASCII grid writer ("s.txt", "h_*.txt", "z_*.txt").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "builder/gui/builder_types.hpp"
#include "common/grid.hpp"

namespace df::builder {

// The declared no-data value: a whole number is written as one, a double as plain decimal text.
using Nodata = std::variant<std::int64_t, double>;

// Fixed-point text with `decimals` digits after the point, correctly rounded from the exact
// binary value (exact halves to even); "-0.000" for small negatives; nan, inf, -inf.
std::string fixed_text(double v, int decimals);

// The whole file text: six header lines ("ncols", "nrows", "xllcorner", "yllcorner",
// "cellsize", "NODATA_value", each key padded to 14 characters) and one line per row, row 0
// (the northern row) first, each cell with three decimals. Only a, c and f of the transform are
// used; yllcorner = f - rows * a.
std::string ascii_grid_text(const Grid& array, const Affine& transform, const Nodata& nodata = std::int64_t{-9999});

// Writes that text to `path`, whole or not at all (an earlier file stays when writing fails).
void write_ascii(const std::filesystem::path& path, const Grid& array, const Affine& transform,
                 const Nodata& nodata = std::int64_t{-9999});
void write_ascii(const std::filesystem::path& path, const GridF& array, const Affine& transform,
                 const Nodata& nodata = std::int64_t{-9999});

}  // namespace df::builder
