// Reading the values of a case's parameter set as the run needs them.
#pragma once

#include <cstdint>
#include <string>

#include "common/ordered_map.hpp"

namespace df::params {

// The whole-number value of a number (a real number cut toward zero) or of a text that reads as
// a whole number. Anything else is an invalid-value error naming the key.
std::int64_t to_integer(const Value& v, const std::string& key);

// The double value of a number or of a text that reads as a decimal number; it must be finite.
// Anything else (nan and the infinities included) is an invalid-value error naming the key.
double to_double(const Value& v, const std::string& key);

// A value the run computes with as it is: it must be a finite number (integer or floating).
double number(const Value& v, const std::string& key);

// Required key read as a number; MissingKey when absent.
double required_number(const ParameterSet& p, const std::string& key);

// The most steps a run may take at its given time step: a run that needs more cannot end in any
// sensible time.
inline constexpr double kMaxSteps = 1e9;

// The run-control values as the time loop needs them: a `dt` and `output_interval` that are
// finite numbers greater than 0, a finite `tall` and `cfl`, and no more than kMaxSteps steps of
// `dt` to reach `tall`. Anything else is an invalid-value error naming the values.
void check_run_values(double tall, double dt, double cfl, double output_interval);

}  // namespace df::params
