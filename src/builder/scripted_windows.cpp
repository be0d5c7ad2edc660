/*
 * Builds the two BuildWindows callbacks from a script file instead of windows. read_script parses
 * every line into one Script up front and throws InvalidValue at the first malformed line, so a
 * bad script fails before any callback runs. Both callbacks capture the same shared Script. The
 * source callback paints a mask from its cell blocks and returns the scripted outline; the monitor
 * callback returns the scripted clicks, cells and off-grid labels, and renders the overview
 * picture when the script says save.
 */
#include "builder/scripted_windows.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builder/overview.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace fs = std::filesystem;

namespace df::builder {

namespace {

// Each block holds r0, c0, r1, c1 with the ends exclusive; `outline` keeps only the last ring or
// rings line.
struct Script {
    bool none = false;
    std::vector<std::array<long long, 4>> blocks;
    std::optional<SourceOutline> outline;
    std::vector<PixelPoint> clicks;
    std::vector<CellIndex> cells;
    std::vector<std::size_t> off_grid;
    bool save = false;
};

// The blank-separated words of a script line.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The offending line is shown through user_text in the error message.
[[noreturn]] void bad_line(const std::string& line) { throw InvalidValue("bad script line: " + user_text(line)); }

// `count` whole numbers from words[first...], exactly.
std::vector<long long> whole_numbers(const std::vector<std::string>& words, std::size_t first, std::size_t count,
                                     const std::string& line) {
    // Exactly `count` numbers must follow; "cell 1 2 3", for example, is rejected.
    if (words.size() != first + count) bad_line(line);
    std::vector<long long> out;
    for (std::size_t k = first; k < words.size(); ++k) {
        std::int64_t v = 0;
        if (!parse_int(words[k], v)) bad_line(line);
        out.push_back(v);
    }
    return out;
}

// x y pairs of numbers.
Ring read_ring(const std::vector<std::string>& words, std::size_t first, const std::string& line) {
    // An odd count of numbers is rejected; a line with no numbers after its word gives an empty
    // ring.
    if ((words.size() - first) % 2 != 0) bad_line(line);
    Ring r;
    for (std::size_t k = first; k < words.size(); k += 2) {
        double x = 0, y = 0;
        if (!parse_double(words[k], x) || !parse_double(words[k + 1], y)) bad_line(line);
        r.push_back({x, y});
    }
    return r;
}

std::shared_ptr<Script> read_script(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw IoError("cannot read the window script " + path.string());
    auto s = std::make_shared<Script>();
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = words_of(line);
        // Any first word that starts with '#' makes a comment, "#x" included.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& word = words[0];
        if (word == "none") {
            s->none = true;
        } else if (word == "cells") {
            const auto v = whole_numbers(words, 1, 4, line);
            s->blocks.push_back({v[0], v[1], v[2], v[3]});
        } else if (word == "ring") {
            s->outline = SourceOutline::one_ring(read_ring(words, 1, line));
        } else if (word == "rings") {
            std::vector<Ring> rings;
            std::string part;
            // The first word is "rings", so the text after its first occurrence holds all the
            // pairs. For example, "rings 0 0 1 0 | 2 2 3 3" gives two rings.
            std::istringstream parts(line.substr(line.find("rings") + 5));
            while (std::getline(parts, part, '|')) rings.push_back(read_ring(words_of(part), 0, line));
            s->outline = SourceOutline::list_of_rings(std::move(rings));
        } else if (word == "click") {
            const auto v = whole_numbers(words, 1, 2, line);
            s->clicks.push_back(PixelPoint{v[0], v[1]});
        } else if (word == "cell") {
            const auto v = whole_numbers(words, 1, 2, line);
            s->cells.push_back(CellIndex{v[0], v[1]});
        } else if (word == "offgrid") {
            const auto v = whole_numbers(words, 1, 1, line);
            // Off-grid labels count clicks from 1, so 0 and negative values are rejected.
            if (v[0] < 1) bad_line(line);
            s->off_grid.push_back(static_cast<std::size_t>(v[0]));
        } else if (word == "save") {
            s->save = true;
        } else {
            bad_line(line);
        }
    }
    return s;
}

}  // namespace

BuildWindows scripted_windows(const fs::path& script) {
    const std::shared_ptr<Script> s = read_script(script);
    BuildWindows w;
    w.select_source_mask = [s](const DisplayRaster&, GridShape shape, const Affine&,
                               const Crs&) -> std::optional<SourceSelection> {
        if (s->none) return std::nullopt;
        SourceSelection sel;
        sel.mask = SourceMask(shape.rows, shape.cols, 0);
        // Each block is clipped to the grid. For example, cells -2 0 3 5 on a grid of 2 rows sets
        // rows 0 and 1, columns 0 to 4; a block with r1 <= r0 sets nothing.
        for (const auto& b : s->blocks)
            for (long long r = std::max(0LL, b[0]); r < b[2] && r < static_cast<long long>(shape.rows); ++r)
                for (long long c = std::max(0LL, b[1]); c < b[3] && c < static_cast<long long>(shape.cols); ++c)
                    sel.mask(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = 1;
        // Without any ring line, the outline is a single empty ring.
        sel.coords_image = s->outline.value_or(SourceOutline::one_ring({}));
        return sel;
    };
    w.select_monitor_points = [s](const DisplayRaster& image, GridShape, const Affine&, const Crs&,
                                  const std::optional<SourceOutline>& outline, std::optional<double> h_value,
                                  const std::string& save_path) {
        // The overview is drawn from the outline and depth the driver passes (depth 0 when absent)
        // and the scripted clicks; an empty save_path becomes "overview.png".
        if (s->save)
            render_overview(image.image, outline, h_value.value_or(0.0), s->clicks,
                            save_path.empty() ? std::string("overview.png") : save_path);
        // Returns the scripted cells, clicks and labels as written, with no check against the
        // image or the grid.
        return MonitorSelection{s->cells, s->clicks, s->off_grid};
    };
    return w;
}

}  // namespace df::builder
