#include "builder/depths.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace df::builder {

namespace {

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself as U+FFFD-like
// code point 0xDC00 + byte (it can never be a digit, separator or space).
std::u32string utf8_to_code_points(const std::string& s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_char_at(s, i, cp);
        if (len == 0) {
            out.push_back(0xDC00 + static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string code_points_to_utf8(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        if (cp >= 0xDC80 && cp <= 0xDCFF) {  // an undecodable byte, given back as it was
            out.push_back(static_cast<char>(cp - 0xDC00));
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Every Unicode white-space character.
bool is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// The zero of every run of ten Unicode decimal digits (general category Nd).
constexpr std::array<char32_t, 66> k_digit_zeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

int digit_value(char32_t c) {
    for (char32_t z : k_digit_zeros)
        if (c >= z && c < z + 10) return static_cast<int>(c - z);
    return -1;
}

std::u32string strip(const std::u32string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The number a part stands for, or false. Digits of any script become ASCII; a single
// underscore between two digits is dropped; what remains must be a plain decimal number or
// inf / infinity / nan with an optional sign.
bool part_value(const std::u32string& part, double& out) {
    std::string ascii;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char32_t c = part[i];
        const int d = digit_value(c);
        if (d >= 0) {
            ascii.push_back(static_cast<char>('0' + d));
        } else if (c == U'_') {
            const bool between =
                i > 0 && i + 1 < part.size() && digit_value(part[i - 1]) >= 0 && digit_value(part[i + 1]) >= 0;
            if (!between) return false;
        } else if (c < 0x80 && c > 0x20) {
            ascii.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    return parse_double(ascii, out);
}

}  // namespace

std::vector<double> parse_h_values(const std::string& h_str) { return parse_h_values(h_str, nullptr); }

std::vector<double> parse_h_values(const std::string& h_str, const std::function<bool(double)>& usable) {
    std::u32string text = strip(utf8_to_code_points(h_str));
    if (text.empty()) return {};
    for (char32_t& c : text) {
        switch (c) {
            case 0xFF0C:
            case 0x3001:
            case 0xFF1B:
            case U';':
            case U'\n':
            case U'\t':
            case U' ': c = U','; break;
            case 0x3002:
            case 0xFF0E: c = U'.'; break;
            default: break;
        }
    }
    std::vector<double> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(U',', start);
        if (end == std::u32string::npos) end = text.size();
        const std::u32string part = strip(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        // A depth must be a finite number of metres: nan and the infinities would fill the
        // case grids with values that are no thickness.
        double v = 0.0;
        if (!part_value(part, v) || !std::isfinite(v) || (usable && !usable(v)))
            throw InvalidValue("厚度输入包含无法解析的值：'" + user_text(code_points_to_utf8(part)) + "'");
        values.push_back(v);
    }
    return values;
}

std::string depth_suffix(double hv) {
    std::string s = general_text(hv);
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

std::string plain_suffix(double hv) {
    std::string s = float_text(hv);
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

}  // namespace df::builder
