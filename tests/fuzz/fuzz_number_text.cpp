// The number grammar: parse_double / is_decimal_text / parse_int on arbitrary text, and the
// round trip of every double through float_text and of every integer through int_text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/numtext.hpp"
#include "fuzz_support.hpp"

namespace {

bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

void check_round_trip(double v) {
    const std::string text = df::float_text(v);
    double back = 0.0;
    if (!df::is_decimal_text(text)) fuzz::fail("float_text gives text outside the grammar: " + text);
    if (!df::parse_double(text, back)) fuzz::fail("float_text does not read back: " + text);
    if (!same_double(v, back)) fuzz::fail("float_text reads back differently: " + text);
    double g = 0.0;
    const std::string general = df::general_text(v);
    if (!df::parse_double(general, g)) fuzz::fail("general_text does not read back: " + general);
    if (std::isfinite(v) && !(std::fabs(g - v) <= std::fabs(v) * 1e-5))
        fuzz::fail("general_text is more than six digits off: " + general);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::expect_own_errors([&] {
        double v = 0.0;
        const bool grammar = df::is_decimal_text(text);
        const bool parsed = df::parse_double(text, v);
        // Every text of the strict grammar reads as a number.
        if (grammar && !parsed) fuzz::fail("decimal text that parse_double refuses: " + text);
        if (parsed) check_round_trip(v);

        std::int64_t i = 0;
        if (df::parse_int(text, i)) {
            std::int64_t back = 0;
            if (!df::parse_int(df::int_text(i), back) || back != i)
                fuzz::fail("int_text reads back differently: " + text);
            double d = 0.0;
            if (!df::parse_double(text, d)) fuzz::fail("integer text that parse_double refuses: " + text);
        }

        // The raw bytes as doubles: every bit pattern must survive float_text.
        for (std::size_t k = 0; k + 8 <= size && k < 64; k += 8) {
            double raw = 0.0;
            std::memcpy(&raw, data + k, 8);
            check_round_trip(raw);
        }
    });
    return 0;
}
