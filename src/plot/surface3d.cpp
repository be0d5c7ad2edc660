// The 3-D surface panel. PLplot draws the surface itself on the figure's own cairo context; the
// box around it (back panes with grid lines, the three axes with their ticks, tick labels and
// labels) is drawn here with cairo and Pango in the same projection, so that the panel's texts
// have the sizes and fonts of the 2-D panels and every axis is drawn once.
#include <plplot/plplot.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "plot/detail.hpp"

namespace df::plot::detail {

std::string escape_plplot_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '#')
            out += "##";
        else
            out += c;
    }
    return out;
}

namespace {

constexpr double k_tick_fs = 10.0;    // points, as on the 2-D axes
constexpr double k_label_fs = 10.0;   // points
constexpr double k_tick_len = 3.5;    // points
constexpr double k_tick_pad = 3.0;    // points
constexpr double k_label_pad = 5.0;   // points
constexpr double k_line_width = 0.8;  // points
constexpr double k_facet_px = 7.0;    // the surface is sampled at about one facet per this many pixels
constexpr int k_max_facets = 200;     // per side

// PLplot keeps global state per stream: one stream is made for the panel and ended after it,
// and the stream that was current before is made current again.
class PlStream {
public:
    PlStream() {
        plgstrm(&previous_);
        plmkstrm(&id_);
    }
    ~PlStream() {
        plend1();
        plsstrm(previous_);
    }

private:
    PLINT previous_ = 0;
    PLINT id_ = 0;
};

// The projection of the data box onto the picture plane, computed as PLplot's plw3d sets it up
// (the same box proportions, view angles and the same slight widening of the ranges), so that
// what is drawn here lies exactly on PLplot's surface.
struct Projection {
    double xmin, xmax, ymin, ymax, zmin, zmax;  // as widened
    double basex, basey, height, alt, az;
    double cxx = 0, cxy = 0, cyx = 0, cyy = 0, cyz = 0, xc = 0, yc = 0;

    Projection(double x0, double x1, double y0, double y1, double z0, double z1, double bx, double by, double h,
               double alt_deg, double az_deg)
        : basex(bx), basey(by), height(h), alt(alt_deg), az(az_deg) {
        const double dx = 1e-5 * (x1 - x0), dy = 1e-5 * (y1 - y0), dz = 1e-5 * (z1 - z0);
        xmin = x0 - dx, xmax = x1 + dx, ymin = y0 - dy, ymax = y1 + dy, zmin = z0 - dz, zmax = z1 + dz;
        const double cx = basex / (xmax - xmin), cy = basey / (ymax - ymin), cz = height / (zmax - zmin);
        const double d2r = M_PI / 180.0;
        const double saz = std::sin(d2r * az), caz = std::cos(d2r * az);
        const double salt = std::sin(d2r * alt), calt = std::cos(d2r * alt);
        cxx = cx * caz;
        cxy = -cy * saz;
        cyx = cx * saz * salt;
        cyy = cy * caz * salt;
        cyz = cz * calt;
        xc = 0.5 * (xmin + xmax);
        yc = 0.5 * (ymin + ymax);
    }
    double wx(double x, double y) const { return (x - xc) * cxx + (y - yc) * cxy; }
    double wy(double x, double y, double z) const { return (x - xc) * cyx + (y - yc) * cyy + (z - zmin) * cyz; }
};

// Projected world coordinates to picture pixels: a uniform scale (x and y alike) and an offset.
struct Placement {
    double scale = 1.0, ox = 0.0, oy = 0.0;
    std::array<double, 2> px(const Projection& p, double x, double y, double z) const {
        return {ox + p.wx(x, y) * scale, oy - p.wy(x, y, z) * scale};
    }
};

struct WorldBox {
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
};

WorldBox world_box(const Projection& p, double x0, double x1, double y0, double y1, double z0, double z1) {
    WorldBox b;
    for (double x : {x0, x1})
        for (double y : {y0, y1})
            for (double z : {z0, z1}) {
                b.x0 = std::min(b.x0, p.wx(x, y)), b.x1 = std::max(b.x1, p.wx(x, y));
                b.y0 = std::min(b.y0, p.wy(x, y, z)), b.y1 = std::max(b.y1, p.wy(x, y, z));
            }
    return b;
}

// Value of the sampled grid at fractional column u and row v: a cubic (Catmull-Rom) blend of the
// 4 x 4 nearest cells, so that a surface sampled finer than its grid shows no creases along the
// grid lines. The caller clamps the result to the value range.
double interpolate(const SurfaceData& s, double u, double v) {
    const long nx = static_cast<long>(s.x.size()), ny = static_cast<long>(s.y.size());
    u = std::clamp(u, 0.0, double(nx - 1));
    v = std::clamp(v, 0.0, double(ny - 1));
    const long c1 = std::min(static_cast<long>(u), nx - 2), r1 = std::min(static_cast<long>(v), ny - 2);
    const double fu = u - double(c1), fv = v - double(r1);
    auto weights = [](double t, double w[4]) {
        const double t2 = t * t, t3 = t2 * t;
        w[0] = -0.5 * t3 + t2 - 0.5 * t;
        w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
        w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
        w[3] = 0.5 * t3 - 0.5 * t2;
    };
    double wu[4], wv[4];
    weights(fu, wu);
    weights(fv, wv);
    double out = 0.0;
    for (int j = 0; j < 4; ++j) {
        const long r = std::clamp(r1 - 1 + j, 0L, ny - 1);
        double row = 0.0;
        for (int i = 0; i < 4; ++i) {
            const long c = std::clamp(c1 - 1 + i, 0L, nx - 1);
            row += wu[i] * s.z[static_cast<std::size_t>(r * nx + c)];
        }
        out += wv[j] * row;
    }
    return out;
}

// Coordinates of n samples over a coordinate list, in fractional index and in value.
void resample_axis(const std::vector<double>& coords, std::size_t n, std::vector<double>& at_index,
                   std::vector<double>& value) {
    at_index.resize(n);
    value.resize(n);
    const double last = double(coords.size() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const double u = n == 1 ? 0.0 : last * double(k) / double(n - 1);
        at_index[k] = u;
        const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), coords.size() - 2);
        const double f = u - double(i);
        value[k] = coords[i] * (1 - f) + coords[i + 1] * f;
    }
}

// One axis of the box: a projected edge with ticks, tick labels and a label on its outer side.
struct AxisDraw {
    std::array<double, 2> p0, p1;  // edge ends, pixels
    std::array<double, 2> out;     // unit direction away from the box, pixels
    std::vector<std::array<double, 2>> tick_at;
    std::vector<bool> shown;  // per tick: its label is drawn
    Ticks ticks;
    std::string label;
    bool upright_label = false;  // the vertical axis' label reads bottom to top
    const char* tick_role = "xtick";
    const char* label_role = "xlabel";
};

// Centre of a text box of size (w, h) placed beyond `at` in direction `dir`, `gap` pixels off.
std::array<double, 2> beyond(std::array<double, 2> at, std::array<double, 2> dir, double gap, double w, double h) {
    const double half = std::fabs(dir[0]) * w / 2 + std::fabs(dir[1]) * h / 2;
    return {at[0] + dir[0] * (gap + half), at[1] + dir[1] * (gap + half)};
}

// Draws (or measures) the ticks, tick labels and label of an axis; returns what it covers.
Box draw_axis(Canvas& cv, const AxisDraw& a) {
    Box covered = Box::of(std::min(a.p0[0], a.p1[0]), std::min(a.p0[1], a.p1[1]), std::max(a.p0[0], a.p1[0]),
                          std::max(a.p0[1], a.p1[1]));
    const double tl = cv.pt(k_tick_len);
    if (!cv.measure_only) {
        cairo_t* cr = cv.cr;
        cairo_save(cr);
        set_color(cr, Color{0, 0, 0, 1});
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, cv.pt(k_line_width));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, a.p0[0], a.p0[1]);
        cairo_line_to(cr, a.p1[0], a.p1[1]);
        for (const auto& t : a.tick_at) {
            cairo_move_to(cr, t[0], t[1]);
            cairo_line_to(cr, t[0] + a.out[0] * tl, t[1] + a.out[1] * tl);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    TextSpec t;
    t.fontsize = k_tick_fs;
    t.ha = HAlign::center;
    t.va = VAlign::center;
    t.role = a.tick_role;
    double reach = 0.0;  // how far the tick labels reach out from the edge
    for (std::size_t i = 0; i < a.tick_at.size(); ++i) {
        if (i < a.shown.size() && !a.shown[i]) continue;
        t.text = a.ticks.labels[i];
        const auto [w, h] = text_size(cv, t.text, k_tick_fs);
        const auto c = beyond(a.tick_at[i], a.out, tl + cv.pt(k_tick_pad), w, h);
        covered.add(draw_text(cv, t, c[0], c[1]));
        reach = std::max(reach, std::fabs(a.out[0]) * w + std::fabs(a.out[1]) * h);
    }
    const std::array<double, 2> mid{(a.p0[0] + a.p1[0]) / 2, (a.p0[1] + a.p1[1]) / 2};
    if (!a.ticks.offset.empty()) {
        // The multiplier of the tick labels, once, beyond the far end of the axis.
        t.text = a.ticks.offset;
        t.role = "offset";
        const auto [w, h] = text_size(cv, t.text, k_tick_fs);
        const std::array<double, 2> far = a.p0[1] < a.p1[1] ? a.p0 : a.p1;  // the upper end
        covered.add(draw_text(cv, t, far[0], far[1] - cv.pt(k_tick_pad) - h / 2));
        (void)w;
    }
    if (!a.label.empty()) {
        t.text = a.label;
        t.role = a.label_role;
        t.fontsize = k_label_fs;
        t.rotation = a.upright_label ? 90.0 : 0.0;
        auto [w, h] = text_size(cv, t.text, k_label_fs);
        if (a.upright_label) std::swap(w, h);
        const auto c = beyond(mid, a.out, tl + cv.pt(k_tick_pad) + reach + cv.pt(k_label_pad), w, h);
        covered.add(draw_text(cv, t, c[0], c[1]));
    }
    return covered;
}

struct Layout {
    Placement place;
    std::vector<AxisDraw> axes;
    Box covered;  // box, ticks and labels
};

std::array<double, 2> unit(double x, double y) {
    const double n = std::hypot(x, y);
    return n > 0 ? std::array<double, 2>{x / n, y / n} : std::array<double, 2>{0.0, 1.0};
}

// Ticks for an edge of `length_px` pixels, as many as fit without their labels running into
// each other along the edge.
Ticks edge_ticks(Canvas& cv, double v0, double v1, double length_px, std::array<double, 2> dir) {
    int nbins = std::clamp(static_cast<int>(length_px / cv.pt(k_tick_fs * 4.0)), 1, 8);
    Ticks t = make_ticks(v0, v1, nbins, std::nullopt);
    while (nbins > 1 && t.values.size() >= 2) {
        double need = 0;
        for (const auto& l : t.labels) {
            const auto [w, h] = text_size(cv, l, k_tick_fs);
            need = std::max(need, std::fabs(dir[0]) * w + std::fabs(dir[1]) * h);
        }
        const double spacing = std::fabs(t.values[1] - t.values[0]) / std::fabs(v1 - v0) * length_px;
        if (need + cv.pt(0.6 * k_tick_fs) <= spacing) break;
        --nbins;
        t = make_ticks(v0, v1, nbins, std::nullopt);
    }
    return t;
}

Layout lay_out(Canvas& cv, const Projection& p, const Placement& place, const std::string& xlabel,
               const std::string& ylabel, const std::string& zlabel, double x0, double x1, double y0, double y1,
               double z0, double z1) {
    Layout L;
    L.place = place;
    // The base corner nearest to the viewer is the lowest on the picture; the x and y axes run
    // along the two base edges that meet there. The vertical axis stands at the leftmost corner.
    std::array<double, 2> front{x0, y0};
    std::array<double, 2> left{x0, y0};
    for (double x : {x0, x1})
        for (double y : {y0, y1}) {
            if (p.wy(x, y, z0) < p.wy(front[0], front[1], z0)) front = {x, y};
            if (p.wx(x, y) < p.wx(left[0], left[1])) left = {x, y};
        }
    const double xm = 0.5 * (x0 + x1), ym = 0.5 * (y0 + y1);
    auto P = [&](double x, double y, double z) { return place.px(p, x, y, z); };
    {
        AxisDraw a;
        a.p0 = P(x0, front[1], z0), a.p1 = P(x1, front[1], z0);
        const auto from = P(xm, ym, z0), to = P(xm, front[1], z0);
        a.out = unit(to[0] - from[0], to[1] - from[1]);
        a.ticks = edge_ticks(cv, x0, x1, std::hypot(a.p1[0] - a.p0[0], a.p1[1] - a.p0[1]), a.out);
        for (double v : a.ticks.values) a.tick_at.push_back(P(v, front[1], z0));
        a.label = xlabel;
        L.axes.push_back(std::move(a));
    }
    {
        AxisDraw a;
        a.p0 = P(front[0], y0, z0), a.p1 = P(front[0], y1, z0);
        const auto from = P(xm, ym, z0), to = P(front[0], ym, z0);
        a.out = unit(to[0] - from[0], to[1] - from[1]);
        a.ticks = edge_ticks(cv, y0, y1, std::hypot(a.p1[0] - a.p0[0], a.p1[1] - a.p0[1]), a.out);
        for (double v : a.ticks.values) a.tick_at.push_back(P(front[0], v, z0));
        a.label = ylabel;
        a.tick_role = "ytick";
        a.label_role = "ylabel";
        L.axes.push_back(std::move(a));
    }
    {
        AxisDraw a;
        a.p0 = P(left[0], left[1], z0), a.p1 = P(left[0], left[1], z1);
        a.out = {-1.0, 0.0};
        a.ticks = edge_ticks(cv, z0, z1, std::fabs(a.p1[1] - a.p0[1]), {0.0, 1.0});
        for (double v : a.ticks.values) a.tick_at.push_back(P(left[0], left[1], v));
        a.label = zlabel;
        a.upright_label = true;
        a.tick_role = "ztick";
        a.label_role = "zlabel";
        L.axes.push_back(std::move(a));
    }
    // Where two axes meet, a tick label that would run into one of another axis is left out
    // (the later axis gives way).
    const bool was = cv.measure_only;
    cv.measure_only = true;
    std::vector<Box> placed;
    for (auto& a : L.axes) {
        a.shown.assign(a.tick_at.size(), true);
        TextSpec t;
        t.fontsize = k_tick_fs;
        t.ha = HAlign::center;
        t.va = VAlign::center;
        const double gap = cv.pt(k_tick_len + k_tick_pad);
        std::vector<Box> mine;
        for (std::size_t i = 0; i < a.tick_at.size(); ++i) {
            t.text = a.ticks.labels[i];
            const auto [w, h] = text_size(cv, t.text, k_tick_fs);
            const auto c = beyond(a.tick_at[i], a.out, gap, w, h);
            const Box b = draw_text(cv, t, c[0], c[1]);
            for (const Box& o : placed)
                if (b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1) a.shown[i] = false;
            if (a.shown[i]) mine.push_back(b);
        }
        placed.insert(placed.end(), mine.begin(), mine.end());
    }
    for (const auto& a : L.axes) L.covered.add(draw_axis(cv, a));
    cv.measure_only = was;
    for (double x : {x0, x1})
        for (double y : {y0, y1})
            for (double z : {z0, z1}) {
                const auto q = P(x, y, z);
                L.covered.add_point(q[0], q[1]);
            }
    return L;
}

// The back panes (floor and the two walls behind the surface) with grid lines at the ticks.
void draw_panes(Canvas& cv, const Projection& p, const Layout& L, double x0, double x1, double y0, double y1, double z0,
                double z1) {
    std::array<double, 2> back{x0, y0};
    for (double x : {x0, x1})
        for (double y : {y0, y1})
            if (p.wy(x, y, z0) > p.wy(back[0], back[1], z0)) back = {x, y};
    auto P = [&](double x, double y, double z) { return L.place.px(p, x, y, z); };
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    auto quad = [&](std::array<std::array<double, 3>, 4> q) {
        cairo_new_path(cr);
        for (int k = 0; k < 4; ++k) {
            const auto v = P(q[k][0], q[k][1], q[k][2]);
            if (k == 0)
                cairo_move_to(cr, v[0], v[1]);
            else
                cairo_line_to(cr, v[0], v[1]);
        }
        cairo_close_path(cr);
        set_color(cr, Color{0.95, 0.95, 0.95, 1});
        cairo_fill_preserve(cr);
        set_color(cr, Color{0.8, 0.8, 0.8, 1});
        cairo_set_line_width(cr, cv.pt(k_line_width));
        cairo_stroke(cr);
    };
    const double ox = back[0] == x0 ? x1 : x0, oy = back[1] == y0 ? y1 : y0;
    quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}});                      // floor
    quad({{{back[0], y0, z0}, {back[0], y1, z0}, {back[0], y1, z1}, {back[0], y0, z1}}});  // wall across y
    quad({{{x0, back[1], z0}, {x1, back[1], z0}, {x1, back[1], z1}, {x0, back[1], z1}}});  // wall across x
    // grid lines
    set_color(cr, Color{0.82, 0.82, 0.82, 1});
    cairo_set_line_width(cr, cv.pt(0.6));
    cairo_new_path(cr);
    auto line = [&](std::array<double, 3> a, std::array<double, 3> b) {
        const auto u = P(a[0], a[1], a[2]), v = P(b[0], b[1], b[2]);
        cairo_move_to(cr, u[0], u[1]);
        cairo_line_to(cr, v[0], v[1]);
    };
    for (double v : L.axes[0].ticks.values) {  // x
        line({v, oy, z0}, {v, back[1], z0});
        line({v, back[1], z0}, {v, back[1], z1});
    }
    for (double v : L.axes[1].ticks.values) {  // y
        line({ox, v, z0}, {back[0], v, z0});
        line({back[0], v, z0}, {back[0], v, z1});
    }
    for (double v : L.axes[2].ticks.values) {  // z
        line({back[0], y0, v}, {back[0], y1, v});
        line({x0, back[1], v}, {x1, back[1], v});
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

void draw_surface_panel(Canvas& cv, const Box& area, const SurfaceData& s, const std::string& xlabel,
                        const std::string& ylabel, const std::string& zlabel) {
    // Validate everything PLplot is handed: it ends the process on fatal errors.
    const int W = static_cast<int>(std::lround(cv.W)), H = static_cast<int>(std::lround(cv.H));
    if (W < 2 || H < 2 || !(area.width() >= 4) || !(area.height() >= 4)) return;
    if (s.x.size() < 2 || s.y.size() < 2 || s.z.size() != s.x.size() * s.y.size()) return;
    double xmin = s.x.front(), xmax = s.x.back(), ymin = s.y.front(), ymax = s.y.back();
    for (double v : s.x) xmin = std::min(xmin, v), xmax = std::max(xmax, v);
    for (double v : s.y) ymin = std::min(ymin, v), ymax = std::max(ymax, v);
    if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax)) return;
    if (!(xmax > xmin)) std::tie(xmin, xmax) = nonsingular(xmin, xmax);
    if (!(ymax > ymin)) std::tie(ymin, ymax) = nonsingular(ymin, ymax);
    auto [zmin, zmax] = nonsingular(s.zmin, s.zmax);
    if (!(zmax > zmin) || !(xmax > xmin) || !(ymax > ymin)) return;
    const double alt = std::isfinite(s.opt.elev) ? std::clamp(s.opt.elev, 0.0, 90.0) : 30.0;
    const double az = std::isfinite(s.opt.azim) ? s.opt.azim : -60.0;

    // Box proportions: the base keeps the data's aspect within 1:2 and 2:1; the height is chosen
    // so that the projected box has about the shape of the panel's place.
    const double aspect = std::clamp((ymax - ymin) / (xmax - xmin), 0.5, 2.0);
    const double basex = 1.0 / std::sqrt(aspect), basey = std::sqrt(aspect);
    const double want = area.height() / area.width();
    double height = 0.75;
    for (int it = 0; it < 30; ++it) {  // bisection on the projected height-to-width ratio
        const Projection p(xmin, xmax, ymin, ymax, zmin, zmax, basex, basey, height, alt, az);
        const WorldBox b = world_box(p, xmin, xmax, ymin, ymax, zmin, zmax);
        const double ratio = (b.y1 - b.y0) / (b.x1 - b.x0);
        height *= ratio < want * 0.9 ? 1.1 : (ratio > want * 1.1 ? 0.9 : 1.0);
    }
    height = std::clamp(height, 0.45, 1.1);
    const Projection proj(xmin, xmax, ymin, ymax, zmin, zmax, basex, basey, height, alt, az);
    const WorldBox wb = world_box(proj, xmin, xmax, ymin, ymax, zmin, zmax);
    if (!(wb.x1 > wb.x0) || !(wb.y1 > wb.y0)) return;

    // Fit the box with its ticks and labels into the area: place it, measure what the labels add
    // around it, and place it again in what is left.
    auto fit = [&](double l, double t, double r, double b) {
        Placement pl;
        const double aw = area.width() - l - r, ah = area.height() - t - b;
        pl.scale = std::max(1e-9, std::min(aw / (wb.x1 - wb.x0), ah / (wb.y1 - wb.y0)));
        const double cx = area.x0 + l + aw / 2, cy = area.y0 + t + ah / 2;
        pl.ox = cx - (wb.x0 + wb.x1) / 2 * pl.scale;
        pl.oy = cy + (wb.y0 + wb.y1) / 2 * pl.scale;
        return pl;
    };
    Placement place = fit(0, 0, 0, 0);
    Layout L = lay_out(cv, proj, place, xlabel, ylabel, zlabel, xmin, xmax, ymin, ymax, zmin, zmax);
    for (int pass = 0; pass < 3; ++pass) {
        // margins the labels take beyond the projected box
        const auto c0 = place.px(proj, xmin, ymin, zmin);
        Box boxpx = Box::of(c0[0], c0[1], c0[0], c0[1]);
        for (double x : {xmin, xmax})
            for (double y : {ymin, ymax})
                for (double z : {zmin, zmax}) {
                    const auto q = place.px(proj, x, y, z);
                    boxpx.add_point(q[0], q[1]);
                }
        const double l = std::max(0.0, boxpx.x0 - L.covered.x0), r = std::max(0.0, L.covered.x1 - boxpx.x1);
        const double t = std::max(0.0, boxpx.y0 - L.covered.y0), b = std::max(0.0, L.covered.y1 - boxpx.y1);
        if (l + r > 0.8 * area.width() || t + b > 0.8 * area.height()) break;  // no room for labels: keep the fit
        place = fit(l, t, r, b);
        L = lay_out(cv, proj, place, xlabel, ylabel, zlabel, xmin, xmax, ymin, ymax, zmin, zmax);
    }
    if (cv.measure_only) {
        cv.ink.add(L.covered);
        return;
    }

    // The surface's pixel viewport in normalised device coordinates, and its world window.
    const double bx0 = place.ox + wb.x0 * place.scale, bx1 = place.ox + wb.x1 * place.scale;
    const double by0 = place.oy - wb.y1 * place.scale, by1 = place.oy - wb.y0 * place.scale;
    const double vx0 = bx0 / cv.W, vx1 = bx1 / cv.W, vy0 = 1.0 - by1 / cv.H, vy1 = 1.0 - by0 / cv.H;
    if (!(vx0 >= 0.0) || !(vx1 <= 1.0) || !(vy0 >= 0.0) || !(vy1 <= 1.0) || !(vx1 - vx0 > 1e-3) || !(vy1 - vy0 > 1e-3))
        return;

    draw_panes(cv, proj, L, xmin, xmax, ymin, ymax, zmin, zmax);

    // The surface, sampled at about one facet per few pixels of its projected edges (finer grids
    // are thinned, coarser ones interpolated), so that it looks smooth at the picture's size.
    const auto e00 = place.px(proj, xmin, ymin, zmin), e10 = place.px(proj, xmax, ymin, zmin),
               e01 = place.px(proj, xmin, ymax, zmin);
    const double len_x = std::hypot(e10[0] - e00[0], e10[1] - e00[1]);
    const double len_y = std::hypot(e01[0] - e00[0], e01[1] - e00[1]);
    const int cap = s.opt.max_samples > 1 ? s.opt.max_samples : k_max_facets + 1;
    const std::size_t nx = static_cast<std::size_t>(std::clamp(static_cast<int>(len_x / k_facet_px) + 1, 2, cap));
    const std::size_t ny = static_cast<std::size_t>(std::clamp(static_cast<int>(len_y / k_facet_px) + 1, 2, cap));
    std::vector<double> ux, vx_, uy, vy_;
    resample_axis(s.x, nx, ux, vx_);
    resample_axis(s.y, ny, uy, vy_);

    // The surface heights, computed before taking PLplot's turn (rows of x, as PLplot wants).
    std::vector<PLFLT> heights(nx * ny);
    std::vector<PLFLT*> height_rows(nx);
    for (std::size_t i = 0; i < nx; ++i) {
        height_rows[i] = &heights[i * ny];
        for (std::size_t j = 0; j < ny; ++j) height_rows[i][j] = std::clamp(interpolate(s, ux[i], uy[j]), zmin, zmax);
    }

    // PLplot's streams are global: figures drawn on several threads take turns in here.
    static std::mutex plplot_mutex;
    std::lock_guard<std::mutex> plplot_lock(plplot_mutex);
    cairo_save(cv.cr);
    {
        PlStream stream;
        plsdev("extcairo");
        const double dpi = cv.scale * 72.0;
        plspage(dpi, dpi, W, H, 0, 0);
        plsexit([](const char*) -> int { return 0; });
        plinit();
        pl_cmd(PLESC_DEVINIT, cv.cr);
        plscol0(0, 255, 255, 255);
        plscol0(1, 0, 0, 0);
        plcol0(1);
        pladv(0);
        plvpor(vx0, vx1, vy0, vy1);
        plwind(wb.x0, wb.x1, wb.y0, wb.y1);
        plw3d(basex, basey, height, xmin, xmax, ymin, ymax, zmin, zmax, alt, az);

        const Colormap& cm = Colormap::get(s.opt.cmap);
        std::vector<PLINT> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = cm.entry(i)[0];
            g[i] = cm.entry(i)[1];
            b[i] = cm.entry(i)[2];
        }
        plscmap1(r.data(), g.data(), b.data(), 256);

        // The surface is many small abutting polygons: without antialiasing they leave no
        // hairline seams, and the fill is about ten times faster.
        const cairo_antialias_t aa = cairo_get_antialias(cv.cr);
        cairo_set_antialias(cv.cr, CAIRO_ANTIALIAS_NONE);
        plsurf3d(vx_.data(), vy_.data(), height_rows.data(), static_cast<PLINT>(nx), static_cast<PLINT>(ny), MAG_COLOR,
                 nullptr, 0);
        cairo_set_antialias(cv.cr, aa);
    }
    cairo_restore(cv.cr);

    for (const auto& a : L.axes) draw_axis(cv, a);
    cv.ink.add(L.covered);
}

}  // namespace df::plot::detail
