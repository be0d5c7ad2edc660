#include "builder/scripted_windows.hpp"

#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include "builder/overview.hpp"
#include "common/errors.hpp"

namespace fs = std::filesystem;

namespace df::builder {

namespace {

struct Script {
    bool none = false;
    std::vector<std::array<long long, 4>> blocks;
    std::optional<SourceOutline> outline;
    std::vector<PixelPoint> clicks;
    std::vector<CellIndex> cells;
    bool save = false;
};

Ring read_ring(std::istringstream& in) {
    Ring r;
    double x = 0, y = 0;
    while (in >> x >> y) r.push_back({x, y});
    return r;
}

std::shared_ptr<Script> read_script(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw IoError("cannot read the window script " + path.string());
    auto s = std::make_shared<Script>();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word) || word[0] == '#') continue;
        if (word == "none") {
            s->none = true;
        } else if (word == "cells") {
            std::array<long long, 4> b{};
            if (!(ls >> b[0] >> b[1] >> b[2] >> b[3])) throw InvalidValue("bad script line: " + line);
            s->blocks.push_back(b);
        } else if (word == "ring") {
            s->outline = SourceOutline::one_ring(read_ring(ls));
        } else if (word == "rings") {
            std::vector<Ring> rings;
            std::string part;
            std::string rest = line.substr(line.find("rings") + 5);
            std::istringstream parts(rest);
            while (std::getline(parts, part, '|')) {
                std::istringstream ps(part);
                rings.push_back(read_ring(ps));
            }
            s->outline = SourceOutline::list_of_rings(std::move(rings));
        } else if (word == "click") {
            PixelPoint p;
            if (!(ls >> p.x >> p.y)) throw InvalidValue("bad script line: " + line);
            s->clicks.push_back(p);
        } else if (word == "cell") {
            CellIndex c;
            if (!(ls >> c.row >> c.col)) throw InvalidValue("bad script line: " + line);
            s->cells.push_back(c);
        } else if (word == "save") {
            s->save = true;
        } else {
            throw InvalidValue("bad script line: " + line);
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
        for (const auto& b : s->blocks)
            for (long long r = std::max(0LL, b[0]); r < b[2] && r < static_cast<long long>(shape.rows); ++r)
                for (long long c = std::max(0LL, b[1]); c < b[3] && c < static_cast<long long>(shape.cols); ++c)
                    sel.mask(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = 1;
        sel.coords_image = s->outline.value_or(SourceOutline::one_ring({}));
        return sel;
    };
    w.select_monitor_points = [s](const DisplayRaster& image, GridShape, const Affine&, const Crs&,
                                  const std::optional<SourceOutline>& outline, std::optional<double> h_value,
                                  const std::string& save_path) {
        if (s->save)
            render_overview(image.image, outline, h_value.value_or(0.0), s->clicks,
                            save_path.empty() ? std::string("overview.png") : save_path);
        return MonitorSelection{s->cells, s->clicks};
    };
    return w;
}

}  // namespace df::builder
