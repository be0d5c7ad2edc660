/*
 * Turns colour text into Color values and builds 256-entry colour maps from raw float tables.
 * parse_color strips and lowercases the text, then tries "none", hex, a cycle index, a named
 * colour and a grey level in that order; named and cycle colours go back through parse_hex.
 * Colormap::get finds the base name (without "_r") among the detail tables, builds the map once
 * and caches it under the full requested name behind a mutex. Norm maps data values to 0..1, and
 * Colormap::at turns such a value into a colour.
 */
#include "plot/color.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "plot/colormap_data.hpp"

namespace df::plot {

namespace {

// Built on first use. Keys are lowercase, but parse_color looks up one-character input as typed,
// so "B" misses "b" and ends in the exception.
const std::map<std::string, std::string>& named_colors() {
    static const std::map<std::string, std::string> m = {
        {"black", "#000000"},
        {"white", "#ffffff"},
        {"red", "#ff0000"},
        {"green", "#008000"},
        {"blue", "#0000ff"},
        {"yellow", "#ffff00"},
        {"cyan", "#00ffff"},
        {"magenta", "#ff00ff"},
        {"orange", "#ffa500"},
        {"gray", "#808080"},
        {"grey", "#808080"},
        {"lightgray", "#d3d3d3"},
        {"lightgrey", "#d3d3d3"},
        {"darkgray", "#a9a9a9"},
        {"darkgrey", "#a9a9a9"},
        {"silver", "#c0c0c0"},
        {"purple", "#800080"},
        {"brown", "#a52a2a"},
        {"pink", "#ffc0cb"},
        {"lime", "#00ff00"},
        {"navy", "#000080"},
        {"gold", "#ffd700"},
        {"darkred", "#8b0000"},
        {"darkblue", "#00008b"},
        {"darkgreen", "#006400"},
        {"skyblue", "#87ceeb"},
        {"lightblue", "#add8e6"},
        {"tab:blue", "#1f77b4"},
        {"tab:orange", "#ff7f0e"},
        {"tab:green", "#2ca02c"},
        {"tab:red", "#d62728"},
        {"tab:purple", "#9467bd"},
        {"tab:brown", "#8c564b"},
        {"tab:pink", "#e377c2"},
        {"tab:gray", "#7f7f7f"},
        {"tab:olive", "#bcbd22"},
        {"tab:cyan", "#17becf"},
        // one-letter codes
        {"b", "#0000ff"},
        {"g", "#008000"},
        {"r", "#ff0000"},
        {"c", "#00bfbf"},
        {"m", "#bf00bf"},
        {"y", "#bfbf00"},
        {"k", "#000000"},
        {"w", "#ffffff"},
    };
    return m;
}

// Returns 0..15, or -1 for a non-hex character; a-f are accepted in either case.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts '#' and then 3, 6 or 8 hex digits. Every character is checked before the length, so
// "#12g" fails on the 'g'. Three digits are doubled ("#f80" becomes "ff8800"), and each pair
// divided by 255 gives 0..1, e.g. "80" is 128/255, about 0.502. Alpha is 1 unless 8 digits are
// given. On failure `out` is left unchanged.
bool parse_hex(const std::string& s, Color& out) {
    if (s.empty() || s[0] != '#') return false;
    std::string h = s.substr(1);
    for (char c : h)
        if (hex_digit(c) < 0) return false;
    if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
    if (h.size() != 6 && h.size() != 8) return false;
    auto byte = [&](std::size_t i) { return (hex_digit(h[i]) * 16 + hex_digit(h[i + 1])) / 255.0; };
    out = Color{byte(0), byte(2), byte(4), h.size() == 8 ? byte(6) : 1.0};
    return true;
}

}  // namespace

const std::vector<std::string>& color_cycle_hex() {
    static const std::vector<std::string> c = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    return c;
}

Color cycle_color(std::size_t index) {
    Color c;
    // The index wraps modulo ten: index 12 gives entry 2, "#2ca02c".
    parse_hex(color_cycle_hex()[index % color_cycle_hex().size()], c);
    return c;
}

// All whitespace is dropped first, so " r ed" reads as "red". Hex is tried before names, and a
// cycle index before the one-letter "c".
Color parse_color(const std::string& text) {
    std::string s;
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch))) s += ch;
    std::string lower = s;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Color c;
    // Alpha 0 as well as black, so transparent() holds.
    if (lower == "none") return Color{0, 0, 0, 0};
    if (parse_hex(lower, c)) return c;
    // Needs at least two characters, so a lone "c" still reaches the one-letter code below. Any
    // non-negative integer wraps, so "C12" equals "C2"; if parse_int rejects the rest, e.g. "c1x",
    // the name lookup runs.
    if (lower.size() >= 2 && lower[0] == 'c' && std::isdigit(static_cast<unsigned char>(lower[1]))) {
        std::int64_t k = 0;
        if (parse_int(lower.substr(1), k) && k >= 0) return cycle_color(static_cast<std::size_t>(k));
    }
    auto it = named_colors().find(s.size() == 1 ? s : lower);
    if (it != named_colors().end()) {
        parse_hex(it->second, c);
        return c;
    }
    double level = 0.0;
    // The first-character test excludes signs, so "-0.5" throws. "0.8" gives (0.8, 0.8, 0.8, 1),
    // and "1.5" fails the range test and throws.
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.') && parse_double(s, level) &&
        level >= 0.0 && level <= 1.0)
        return Color{level, level, level, 1.0};
    // The message carries the caller's original text, whitespace included.
    throw InvalidValue("无效的颜色：" + text);
}

// ---------------------------------------------------------------------------------------------

Colormap::Colormap(std::string name, const float (*table)[3], bool reversed) : name_(std::move(name)) {
    // The table must have 256 rows. When reversed, entry 0 is read from source row 255. lut_ keeps
    // the raw floats. lut8_ clamps and rounds, so 0.5 becomes lround(127.5) = 128, and its alpha
    // is 255.
    for (int i = 0; i < 256; ++i) {
        const float* src = table[reversed ? 255 - i : i];
        for (int k = 0; k < 3; ++k) {
            lut_[i][k] = src[k];
            lut8_[i][k] = static_cast<std::uint8_t>(std::lround(std::clamp(src[k], 0.0f, 1.0f) * 255.0f));
        }
        lut8_[i][3] = 255;
    }
}

// Infinities fall into the two range tests, +inf giving 255 and -inf giving 0. Otherwise the
// result is floor(x * 256): 0.5 gives 128 and 0.999 gives 255.
int Colormap::index_of(double x) {
    if (std::isnan(x)) return -1;
    if (x <= 0.0) return 0;
    if (x >= 1.0) return 255;
    int i = static_cast<int>(x * 256.0);
    return std::min(i, 255);
}

Color Colormap::entry_color(int i) const {
    i = std::clamp(i, 0, 255);
    return Color{lut_[i][0], lut_[i][1], lut_[i][2], 1.0};
}

Color Colormap::at(double x) const {
    int i = index_of(x);
    // NaN yields the fully transparent "bad" colour.
    if (i < 0) return Color{0, 0, 0, 0};
    return entry_color(i);
}

std::vector<std::string> Colormap::names() {
    std::vector<std::string> out;
    for (int i = 0; i < detail::k_colormap_table_count; ++i) out.push_back(detail::k_colormap_tables[i].name);
    return out;
}

// The lock is held through lookup and construction. Each map is owned by a unique_ptr, so its
// address stays the same as the cache grows and returned references remain valid. Keys are the
// full requested name, so "viridis" and "viridis_r", or "grey" and "gray", are separate entries.
const Colormap& Colormap::get(const std::string& name) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<Colormap>> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(name);
    if (it != cache.end()) return *it->second;
    std::string base = name;
    bool reversed = false;
    // The length test keeps the bare name "_r" from being stripped to an empty base.
    if (base.size() > 2 && base.compare(base.size() - 2, 2, "_r") == 0) {
        base = base.substr(0, base.size() - 2);
        reversed = true;
    }
    if (base == "grey") base = "gray";
    for (int i = 0; i < detail::k_colormap_table_count; ++i) {
        if (base == detail::k_colormap_tables[i].name) {
            auto cm = std::make_unique<Colormap>(name, detail::k_colormap_tables[i].rgb, reversed);
            const Colormap& ref = *cm;
            cache.emplace(name, std::move(cm));
            return ref;
        }
    }
    // Nothing is cached on failure, so every later request for an unknown name scans the tables
    // again.
    throw InvalidValue("未知的颜色表：" + name);
}

// NaN passes through. Bounds with vmax not above vmin, or NaN bounds, give 0. Results are not
// clipped: with vmin 0 and vmax 10, v = 15 gives 1.5, and Colormap::at then clips it to the last
// entry.
double Norm::operator()(double v) const {
    if (std::isnan(v)) return v;
    if (!(vmax > vmin)) return 0.0;
    return (v - vmin) / (vmax - vmin);
}

}  // namespace df::plot
