// Number text as the system writes it everywhere a value has no format of its own.
#pragma once

#include <cstdint>
#include <string>

namespace df {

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

// True when the whole text is a plain decimal number: an optional sign, digits with an optional
// point (digits on at least one side) and an optional exponent; or inf / infinity / nan in any
// letter case with an optional sign. No blanks, no digit separators, no hexadecimal.
bool is_decimal_text(const std::string& text);

// Parses a whole text as a double (leading/trailing blanks allowed; also inf/nan in any case).
// Returns false when the text is not a number.
bool parse_double(const std::string& text, double& out);
// Parses a whole text as a decimal integer (optional sign; leading/trailing blanks allowed).
bool parse_int(const std::string& text, std::int64_t& out);

}  // namespace df
