// The depth list typed at the console: one case per maximum slip-surface depth.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace df::builder {

// Splits the typed text into depths (metres), in the order typed, duplicates kept. Blanks, tabs,
// line feeds, ASCII and full-width commas and semicolons and the ideographic enumeration comma
// separate; the ideographic and full-width full stops serve as decimal points; any Unicode
// decimal digit counts as its ASCII digit. Empty text gives an empty list. The first part that
// is not a finite number (nan, inf and infinity included) raises df::InvalidValue
// "厚度输入包含无法解析的值：'<part>'".
std::vector<double> parse_h_values(const std::string& h_str);

// As above; a number for which `usable` says false is refused with the same error, naming its part.
std::vector<double> parse_h_values(const std::string& h_str, const std::function<bool(double)>& usable);

// The general number format of a depth with every "." replaced by "_" (2.5 -> "2_5"): the
// suffix of the per-depth file and case folder names.
std::string depth_suffix(double hv);

// The plain decimal text of a depth with every "." replaced by "_" (5 -> "5_0"): the name part
// of the monitor-point window's picture.
std::string plain_suffix(double hv);

}  // namespace df::builder
