// Reading the values of a case's parameter set as the run needs them.
#pragma once

#include <cstdint>
#include <string>

#include "common/ordered_map.hpp"

namespace df::params {

// The whole-number value of a number (a real number cut toward zero) or of a text that reads as
// a whole number. Anything else is an invalid-value error naming the key.
std::int64_t to_integer(const Value& v, const std::string& key);

// The double value of a number or of a text that reads as a decimal number. Anything else is an
// invalid-value error naming the key.
double to_double(const Value& v, const std::string& key);

// A value the run computes with as it is: it must be a number (integer or floating).
double number(const Value& v, const std::string& key);

// Required key read as a number; MissingKey when absent.
double required_number(const ParameterSet& p, const std::string& key);

}  // namespace df::params
