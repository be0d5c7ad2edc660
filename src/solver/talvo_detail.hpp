// Helpers shared by the solver's source files (not part of the public interface).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "solver/talvo.hpp"

namespace df::detail {

std::shared_ptr<McvChart> make_mcv_chart();
// Fixed-point text with one decimal ("%.1f").
std::string fixed1(double v);
std::vector<std::string> split_blanks(const std::string& line);
std::string strip_comment(const std::string& line);
std::vector<std::string> read_lines(const std::filesystem::path& path, std::string* raw_out);
// A named option as a double (numbers, or text that reads as one); InvalidValue otherwise.
double number_option(const Value& v, const std::string& name);
// A named option as an integer (integers; reals truncated toward zero; text spelling an integer).
std::int64_t integer_option(const Value& v, const std::string& name);

// A step's passes take one more thread for every `cells` window cells; returns the previous
// number (tests lower it so that their small windows are shared among threads).
std::size_t set_cells_per_thread(std::size_t cells);

// numpy-style maximum: NaN in either operand gives NaN.
inline double nmax(double a, double b) { return ((a >= b) | (a != a)) ? a : b; }
inline double nmin(double a, double b) { return ((a <= b) | (a != a)) ? a : b; }

}  // namespace df::detail
