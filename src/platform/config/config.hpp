// Stand-in for the outside module `config`: reading a case's parameter file.
#pragma once

#include <string>
#include <vector>

#include "common/ordered_map.hpp"

namespace df {

// One line of a parameter file that holds something: a parameter line, or a comment line (its
// first non-blank character is "#"). Empty lines are none.
struct ParameterLine {
    std::string name;  // the parameter's name; empty for a comment line
    std::string text;  // the value text (blanks around it removed), or the whole comment line
                       // as the file holds it, without its line end
    bool is_comment() const { return name.empty(); }
    bool operator==(const ParameterLine&) const = default;
};

// Reads a parameter file ("name = value" lines; lines starting with "#" and empty lines are
// skipped). Integer texts come back as integers, decimal numbers (exponent, inf and nan
// included) as floating-point values, anything else as text; an empty value is the empty text.
// A name given twice keeps its first position and its last value.
// Throws NotFound for a missing file, IoError for an unreadable one and InvalidValue for a
// line that is not a parameter line (naming the file and the line number).
ParameterSet read_parameters(const std::string& path);

// The value texts of a parameter file as it holds them (blanks around a value removed), by name
// in file order, under the rules and errors of read_parameters.
OrderedMap<std::string> read_parameter_texts(const std::string& path);

// The parameter and comment lines of a parameter file in file order, each parameter line as it
// stands (a name given twice gives two lines), under the rules and errors of read_parameters.
std::vector<ParameterLine> read_parameter_lines(const std::string& path);

// The value texts of the parameter lines by name, in file order; a name given twice keeps its
// first position and its last text. What read_parameter_texts gives for the file of the lines.
OrderedMap<std::string> parameter_texts(const std::vector<ParameterLine>& lines);

// The value of one value text as read_parameters gives it: an integer, a floating-point value or
// the text itself.
Value parameter_value(const std::string& text);

}  // namespace df
