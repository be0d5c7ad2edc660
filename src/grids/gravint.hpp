// ESRI ASCII grid reader.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/grid.hpp"

namespace df {

// A grid read from an ESRI ASCII file: `z` with row 0 at the southern edge (NaN where the file
// has no data), the cell size, and the lower-left corner of every column (`xo`) and row (`yo`).
struct AsciiGrid {
    Grid z;
    double dx = 0.0;
    double dy = 0.0;
    std::vector<double> xo;
    std::vector<double> yo;
};

// A required header key is absent. key() is the lower-case key; the message also names the file.
class MissingHeaderKey : public MissingKey {
public:
    MissingHeaderKey(const std::string& key, const std::string& file);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Reads an ESRI ASCII grid: six header lines (ncols, nrows, xllcorner, yllcorner, cellsize,
// NODATA_value; any order, any letter case) and a body of one line per row, north row first.
// Throws NotFound / IoError when the file cannot be opened, MissingHeaderKey for an absent
// header key and InvalidValue for anything else wrong with the content; every message names
// the file.
AsciiGrid read_arc_ascii(const std::filesystem::path& filepath);

}  // namespace df
