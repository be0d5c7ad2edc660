// Number text both ways: as the system writes it everywhere a value has no format of its own, and
// the one set of rules by which it reads a number from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace df {

class Value;

// Shortest decimal text that reads back as the same double. Fixed notation with at least one
// digit after the point for decimal exponents -4..15 (0.6, 2000.0, 0.0001, -0.0); otherwise
// exponent form with a sign and at least two exponent digits (1e-05, 1e+16, 1.5e-07);
// inf, -inf and nan for the non-finite values.
std::string float_text(double v);

// General number format: at most six significant digits (round half to even from the exact
// value), positional for decimal exponents -4..5, otherwise exponent form with a sign and at
// least two exponent digits; trailing zeros and a bare point removed (5, 2.5, 1e-05, 1.23457e+06,
// nan, inf, -inf). This is C's "%g".
std::string general_text(double v);

// Plain decimal digits with a leading minus when negative.
std::string int_text(std::int64_t v);

// Reading numbers from text. Every reader of the system goes through these, so one text reads the
// same everywhere: a number text is an optional sign, digits with an optional point (digits on at
// least one side) and an optional exponent ("e" or "E", an optional sign, digits); or inf /
// infinity / nan in any letter case with an optional sign. No digit separators, no hexadecimal.
// A magnitude beyond the double range reads as an infinity, one below it as zero (or the nearest
// subnormal), as strtod gives them. A whole number is an optional sign and decimal digits inside
// the 64-bit range; beyond it the text is no whole number (it does not saturate).

// True when the whole text, without blanks around it, is a number text.
bool is_decimal_text(std::string_view text);

// Reads a whole text as a double; blanks (space, tab, line ends) around it are allowed.
// Returns false when the text is not a number text.
bool parse_double(std::string_view text, double& out);
// Reads a whole text as a whole number; blanks around it are allowed.
bool parse_int(std::string_view text, std::int64_t& out);

// The number a parameter or setting value gives: an integer or floating value as it is, a text
// read by parse_double. Non-finite values are numbers here; whoever computes with a value checks
// its range. Nothing when the value has no number reading.
std::optional<double> number_of(const Value& v);
// The whole number of a value: an integer as it is, a floating value cut toward zero when it is
// finite and inside the 64-bit range, a text read by parse_int. Nothing otherwise.
std::optional<std::int64_t> whole_number_of(const Value& v);

}  // namespace df
