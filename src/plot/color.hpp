// Colours and colour maps of the chart library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace df::plot {

// A colour with straight (not premultiplied) alpha, every channel in 0..1.
struct Color {
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;

    bool transparent() const { return a <= 0.0; }
    Color with_alpha(double alpha) const { return Color{r, g, b, alpha}; }
    bool operator==(const Color&) const = default;
};

// Parses a colour as charts name them: a basic or CSS name ("red", "gray", "orange", ...),
// a one-letter code ("r", "g", "b", "c", "m", "y", "k", "w"), "#rgb", "#rrggbb", "#rrggbbaa",
// a grey level in quotes ("0.8"), "C0".."C9" (the default colour cycle) or "none" (fully
// transparent). Throws df::InvalidValue for anything else.
Color parse_color(const std::string& text);

// The default colour cycle "#1f77b4", "#ff7f0e", ... (ten colours, repeating).
Color cycle_color(std::size_t index);
const std::vector<std::string>& color_cycle_hex();

// A colour map: 256 colours looked up for values normalised to 0..1 (0 gives the first entry,
// 1 the last; value v picks entry floor(v * 256), clipped to 0..255, as the usual plotting
// libraries sample their tables). NaN gives the "bad" colour, fully transparent.
class Colormap {
public:
    // The colour map of that name: viridis, plasma, magma, inferno, cividis, turbo, gray
    // (also "grey"), Reds, Blues, Greens, Oranges, jet, terrain, coolwarm; a name ending in
    // "_r" gives the reversed map. Throws df::InvalidValue for an unknown name.
    static const Colormap& get(const std::string& name);
    static std::vector<std::string> names();

    const std::string& name() const { return name_; }
    // Colour of a value already normalised to 0..1 (values outside are clipped).
    Color at(double x) const;
    // Table entry i (0..255) as 8-bit RGBA.
    const std::array<std::uint8_t, 4>& entry(int i) const { return lut8_[i]; }
    Color entry_color(int i) const;
    // Index into the table for a normalised value (NaN gives -1).
    static int index_of(double x);

    Colormap(std::string name, const float (*table)[3], bool reversed);

private:
    std::string name_;
    std::array<std::array<float, 3>, 256> lut_{};
    std::array<std::array<std::uint8_t, 4>, 256> lut8_{};
};

// Linear normalisation of values to 0..1 between vmin and vmax.
struct Norm {
    double vmin = 0.0;
    double vmax = 1.0;
    double operator()(double v) const;
};

}  // namespace df::plot
