// Stand-in for the outside module `config`: reading a case's parameter file.
#pragma once

#include <string>

#include "common/ordered_map.hpp"

namespace df {

// Reads a parameter file ("name = value" lines; lines starting with "#" and empty lines are
// skipped). Integer texts come back as integers, decimal numbers (exponent, inf and nan
// included) as floating-point values, anything else as text; an empty value is the empty text.
// A name given twice keeps its first position and its last value.
// Throws NotFound for a missing file, IoError for an unreadable one and InvalidValue for a
// line that is not a parameter line (naming the file and the line number).
ParameterSet read_parameters(const std::string& path);

}  // namespace df
