// The working caches of the case builder: the source mask and the source outline, kept between
// builds as NumPy ".npy" files in the working folder.
//
// Mask cache: a two-dimensional array of unsigned bytes (1 source cell, 0 other), C order.
// Outline cache: a one-dimensional array of doubles holding numbers only:
//   [kind (0 one ring, 1 list of rings), ring count, then per ring: vertex count, x0, y0, x1, y1, ...]
// Nothing in either file can run or construct anything when it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

// Writes the mask cache (whole or not at all), replacing an existing file.
void save_mask(const std::filesystem::path& path, const SourceMask& mask_bool);

// Absent when nothing exists at `path`; otherwise the stored mask (1 where the stored value is
// greater than 0). A file that is not a mask cache raises df::InvalidValue.
std::optional<SourceMask> load_mask(const std::filesystem::path& path);

// Writes the outline cache; an absent outline writes nothing (an older file stays).
void save_polygon(const std::filesystem::path& path, const std::optional<SourceOutline>& coords_image);

// Absent when nothing exists at `path` or when the file cannot be read as an outline cache.
std::optional<SourceOutline> load_polygon(const std::filesystem::path& path);

// The ".npy" container, for the two dtypes above.
namespace npy {

struct Array {
    std::string descr;  // "|u1", "<f8", ...
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;
    std::string data;  // raw element bytes
};

// The file bytes of an array (format version 1.0; header padded to a multiple of 64 bytes).
std::string encode(const std::string& descr, const std::vector<std::uint64_t>& shape, const std::string& data);

// Parses the file bytes; throws df::InvalidValue with a reason for anything else than a
// well-formed file whose data length matches its shape and element size.
Array decode(const std::string& bytes);

}  // namespace npy

}  // namespace df::builder
