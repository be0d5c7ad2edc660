// Figure layout and drawing with cairo.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "plot/detail.hpp"
#include "plot/png_writer.hpp"

namespace df::plot {

using detail::Box;
using detail::Canvas;
using detail::set_color;

namespace {

// Tick, spine and padding sizes are in points. They are turned into pixels through cv.pt when
// drawn, so ticks keep their physical size at any resolution.
constexpr double k_tick_len = 3.5;     // points
constexpr double k_tick_pad = 3.5;     // points
constexpr double k_tick_width = 0.8;   // points
constexpr double k_spine_width = 0.8;  // points
constexpr double k_label_pad = 4.0;    // points
constexpr double k_title_pad = 6.0;    // points
constexpr double k_tick_fs = 10.0;     // points
// Limits the figure's pixel size (constructor, set_size_inches, render_at), the tight crop (which
// is clamped to it) and the rows and columns of an image before a surface is wrapped around its
// memory.
constexpr int k_max_pixels = 32000;    // per side (cairo's limit is 32767)

// ---- geometry ------------------------------------------------------------------------------

struct Geom {
    // The slot holds the place before a colour bar takes its share and before equal aspect shrinks
    // the box. tight_layout compares the drawn decorations against it.
    Box slot;  // pixels, the place given to the axes (and its colour bar)
    Box box;   // pixels, the drawing area
    bool has_cbar = false;
    Box cbar;                               // pixels
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // view limits (may be inverted)

    // Linear map from data x to pixels, using the signed span so that inverted limits mirror the
    // axis. Example: limits 0..10 and a box from 100 to 500 px put x = 5 at 300 px.
    double px(double x) const { return box.x0 + (x - x0) / (x1 - x0) * box.width(); }
    // Pixel y grows downwards, so y0 maps to the box's bottom edge (box.y1) and y1 to its top
    // edge.
    double py(double y) const { return box.y1 - (y - y0) / (y1 - y0) * box.height(); }
};

// Collects one axis's data extent. Starting at +inf/-inf keeps the range empty until the first
// finite value arrives.
struct Range {
    double lo = INFINITY, hi = -INFINITY;
    // Edges that the view may end on exactly instead of getting a margin (image extents, contour
    // mesh bounds).
    std::vector<double> sticky;
    // Set from an image whose extent runs backwards; view_limits then swaps the final limits.
    bool inverted = false;
    void add(double v) {
        // NaN and infinities are ignored, so a series made only of NaN leaves the range empty.
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // Written as !(hi >= lo), so it is true for a range that never received a value.
    bool empty() const { return !(hi >= lo); }
};

// View limits of one axis: the data range (a flat one widened first, by 5 % or by 0.05 around
// zero) with 5 % margins, not beyond a sticky edge (images and contour meshes end exactly at
// their edges), then the limits that were set.
std::pair<double, double> view_limits(Range r, std::optional<double> set_lo, std::optional<double> set_hi) {
    double lo, hi;
    // With no data the view is 0..1, unless set limits override it below.
    if (r.empty()) {
        lo = 0.0, hi = 1.0;
    } else {
        double dlo = r.lo, dhi = r.hi;
        // A zero-width range cannot take a relative margin. A range at exactly zero becomes
        // -0.05..0.05; any other is handed to detail::nonsingular.
        if (dhi == dlo) std::tie(dlo, dhi) = dlo == 0.0 ? std::make_pair(-0.05, 0.05) : detail::nonsingular(dlo, dhi);
        // A 5 % margin on each side. Example: data 0..10 gives -0.5..10.5.
        double m = 0.05 * (dhi - dlo);
        lo = dlo - m, hi = dhi + m;
        // A sticky edge replaces a margin only when it lies at the data's own end (within a
        // relative 1e-12) and inside the margin. Example: an image over 0..10 shows exactly 0..10.
        // If a line also reaches -2, then r.lo is -2, the edge at 0 does not qualify, and the
        // margin stays.
        for (double s : r.sticky) {
            if (s <= r.lo + 1e-12 * std::fabs(r.lo) && s >= lo) lo = s;
            if (s >= r.hi - 1e-12 * std::fabs(r.hi) && s <= hi) hi = s;
        }
        // The swap comes after the margins, so an image with bottom > top is drawn with its top
        // edge up while keeping the same limits.
        if (r.inverted) std::swap(lo, hi);
    }
    // Set limits replace the computed ones side by side and may themselves be inverted; only the
    // final nonsingular call adjusts them further.
    if (set_lo) lo = *set_lo;
    if (set_hi) hi = *set_hi;
    auto ns = detail::nonsingular(lo, hi);
    return ns;
}

void data_ranges(const Axes& ax, Range& xr, Range& yr) {
    // Only visible artists count; texts and annotations never widen the view.
    for (const auto& a : ax.impl().artists) {
        if (!a->visible()) continue;
        if (auto* im = dynamic_cast<const ImageLayer*>(a.get())) {
            const Extent& e = im->data().extent;
            xr.add(e.left), xr.add(e.right), yr.add(e.bottom), yr.add(e.top);
            xr.sticky.insert(xr.sticky.end(), {e.left, e.right});
            yr.sticky.insert(yr.sticky.end(), {e.bottom, e.top});
            // The flag is overwritten by each image, so when several images are shown the last
            // visible one in artist order decides.
            xr.inverted = e.left > e.right;
            yr.inverted = e.bottom > e.top;
        } else if (auto* rgb = dynamic_cast<const RgbImageLayer*>(a.get())) {
            const Extent& e = rgb->data().extent;
            xr.add(e.left), xr.add(e.right), yr.add(e.bottom), yr.add(e.top);
            xr.sticky.insert(xr.sticky.end(), {e.left, e.right});
            yr.sticky.insert(yr.sticky.end(), {e.bottom, e.top});
            xr.inverted = e.left > e.right;
            yr.inverted = e.bottom > e.top;
        } else if (auto* ln = dynamic_cast<const LineSeries*>(a.get())) {
            // A point counts only when both its coordinates are finite, so a NaN in either
            // coordinate adds nothing to either axis.
            for (std::size_t i = 0; i < ln->x().size(); ++i)
                if (std::isfinite(ln->x()[i]) && std::isfinite(ln->y()[i])) xr.add(ln->x()[i]), yr.add(ln->y()[i]);
        } else if (auto* sc = dynamic_cast<const ScatterSeries*>(a.get())) {
            for (std::size_t i = 0; i < sc->x().size(); ++i)
                if (std::isfinite(sc->x()[i]) && std::isfinite(sc->y()[i])) xr.add(sc->x()[i]), yr.add(sc->y()[i]);
        } else if (auto* cs = dynamic_cast<const ContourSet*>(a.get())) {
            // A contour set contributes its mesh bounds as both data and sticky edges; it never
            // inverts the view.
            const auto& d = cs->data();
            xr.add(d.xmin), xr.add(d.xmax), yr.add(d.ymin), yr.add(d.ymax);
            xr.sticky.insert(xr.sticky.end(), {d.xmin, d.xmax});
            yr.sticky.insert(yr.sticky.end(), {d.ymin, d.ymax});
        }
    }
}

// Pixel box of the axes' place (y from the top). Subplots derive it from the figure's margins on
// every call; other axes use their stored position.
Box slot_of(const Figure& fig, const Axes& ax, double W, double H) {
    const auto& fi = const_cast<Figure&>(fig).impl();
    const auto& ai = ax.impl();
    Rect r = ax.position();
    if (ai.subplot) {
        const int nr = std::max(1, ai.nrows), nc = std::max(1, ai.ncols);
        const int idx = ai.index - 1;
        const int row = idx / nc, col = idx % nc;
        // Column width chosen so that nc columns and nc-1 gaps of wspace column widths fill
        // left..right. Example: 0.125..0.9 with 2 columns and wspace 0.2 gives cw = 0.775/2.2 ≈
        // 0.352, so column 2 starts at 0.125 + 0.352 × 1.2 ≈ 0.548 and ends at 0.9.
        const double cw = (fi.right - fi.left) / (nc + (nc - 1) * fi.wspace);
        const double ch = (fi.top - fi.bottom) / (nr + (nr - 1) * fi.hspace);
        r.left = fi.left + col * cw * (1 + fi.wspace);
        r.width = cw;
        r.height = ch;
        // Rows count from the top, while fractions count from the bottom. Row 0's bottom is
        // therefore top minus one row height.
        r.bottom = fi.top - row * ch * (1 + fi.hspace) - ch;
    }
    // Converts bottom-origin fractions into pixels with y from the top. Example: H = 480, bottom
    // 0.11, height 0.77 give y0 = 0.12 × 480 = 57.6 and y1 = 0.89 × 480 = 427.2.
    return Box::of(r.left * W, (1.0 - r.bottom - r.height) * H, (r.left + r.width) * W, (1.0 - r.bottom) * H);
}

// Recomputed from the artists on every call (drawing, pixel_box, data_to_pixel, axes_at…), so its
// cost grows with the amount of data shown.
Geom compute_geom(const Figure& fig, const Axes& ax, double W, double H) {
    Geom g;
    g.slot = slot_of(fig, ax, W, H);
    const auto& ai = ax.impl();
    Range xr, yr;
    data_ranges(ax, xr, yr);
    std::tie(g.x0, g.x1) = view_limits(xr, ai.xlo, ai.xhi);
    std::tie(g.y0, g.y1) = view_limits(yr, ai.ylo, ai.yhi);

    Box parent = g.slot;
    double anchor_x = 0.5;
    // Only 2-D axes give up room to a colour bar; a 3-D panel keeps its whole place.
    if (ai.colorbar && !ax.is_3d()) {
        const auto& o = ai.colorbar->opt;
        const double w = g.slot.width();
        // The share clamps keep some axes area left: fraction in 0..0.9, pad in 0..0.5.
        const double fraction = std::clamp(o.fraction, 0.0, 0.9), pad = std::clamp(o.pad, 0.0, 0.5);
        // Example: a 500 px slot with fraction 0.15 and pad 0.05 leaves the axes 400 px. The bar
        // region runs from 425 to 500 px, and the 25 px between is the pad. The axes never get
        // less than 5 % of the slot.
        parent = Box::of(g.slot.x0, g.slot.y0, g.slot.x0 + w * std::max(0.05, 1.0 - fraction - pad), g.slot.y1);
        Box cb = Box::of(g.slot.x0 + w * (1.0 - fraction), g.slot.y0, g.slot.x1, g.slot.y1);
        const double shrink = std::clamp(o.shrink, 0.01, 1.0);
        // The bar is shrink times the slot's height, centred vertically in the slot.
        const double h = cb.height() * shrink;
        const double cy = (cb.y0 + cb.y1) / 2;
        // Thickness is length / aspect, capped by the region's width. Example: 400 px long with
        // aspect 20 gives a bar 20 px thick.
        double bw = std::min(cb.width(), h / std::max(1.0, o.aspect));
        g.cbar = Box::of(cb.x0, cy - h / 2, cb.x0 + bw, cy + h / 2);
        g.has_cbar = true;
        // With a colour bar, an aspect-shrunk box moves right against the bar rather than staying
        // centred in the space left.
        anchor_x = 1.0;
    }
    g.box = parent;
    // Equal aspect makes one data unit the same number of pixels on both axes by shrinking one
    // side of the box.
    if (ai.aspect_equal && !ax.is_3d()) {
        const double dx = std::fabs(g.x1 - g.x0), dy = std::fabs(g.y1 - g.y0);
        if (dx > 0 && dy > 0 && parent.width() > 0 && parent.height() > 0) {
            const double ratio = dy / dx;  // wanted height / width
            double w = parent.width(), h = parent.height();
            // Example: a 400×300 px space with x 0..10 and y 0..5 gives ratio 0.5. Since 300/400 =
            // 0.75 > 0.5, the height becomes 200 px and the box is centred, starting 50 px lower.
            if (h / w > ratio)
                h = w * ratio;
            else
                w = h / ratio;
            const double x0 = parent.x0 + (parent.width() - w) * anchor_x;
            const double y0 = parent.y0 + (parent.height() - h) * 0.5;
            g.box = Box::of(x0, y0, x0 + w, y0 + h);
        }
    }
    return g;
}

// ---- drawing helpers -----------------------------------------------------------------------

void set_dash(Canvas& cv, const std::string& style, double lw_px) {
    cairo_t* cr = cv.cr;
    auto dashes = [&](std::initializer_list<double> d) {
        std::vector<double> v;
        for (double x : d) v.push_back(x * lw_px);
        cairo_set_dash(cr, v.data(), static_cast<int>(v.size()), 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    };
    if (style == "--")
        dashes({3.7, 1.6});
    else if (style == ":")
        dashes({1.0, 1.65});
    else if (style == "-.")
        dashes({6.4, 1.6, 1.0, 1.6});
    else {
        // Any other style, solid included, clears the dash. The square cap lets solid lines reach
        // slightly past their end points.
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    }
}

// Styles that draw markers only, with no connecting line.
bool no_line(const std::string& style) { return style.empty() || style == "none" || style == "None" || style == " "; }

// `size` is the marker's full width in pixels and h its half. The path is only built here;
// draw_marker fills and strokes it.
void marker_path(cairo_t* cr, const std::string& m, double cx, double cy, double size) {
    const double h = size / 2;
    if (m == "o" || m == ".") {
        // "." is a circle of half the radius of "o".
        const double r = m == "." ? h * 0.5 : h;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_close_path(cr);
    } else if (m == "s") {
        cairo_rectangle(cr, cx - h, cy - h, size, size);
    } else if (m == "^" || m == "v") {
        // Because pixel y grows downwards, s = -1 puts the apex of "^" above the centre.
        const double s = m == "^" ? -1.0 : 1.0;
        cairo_move_to(cr, cx, cy + s * h);
        cairo_line_to(cr, cx - h, cy - s * h);
        cairo_line_to(cr, cx + h, cy - s * h);
        cairo_close_path(cr);
    } else if (m == "D") {
        // The diamond's vertices lie h·√½ from the centre.
        const double d = h * 0.7071;
        cairo_move_to(cr, cx, cy - d * 1.0);
        cairo_line_to(cr, cx + d, cy);
        cairo_line_to(cr, cx, cy + d);
        cairo_line_to(cr, cx - d, cy);
        cairo_close_path(cr);
    } else if (m == "*") {
        // Ten vertices, 36° apart, starting straight up, alternate between the outer radius h and
        // the inner radius 0.381966·h.
        for (int k = 0; k < 10; ++k) {
            const double ang = -M_PI / 2 + k * M_PI / 5;
            const double rr = (k % 2 == 0) ? h : h * 0.381966;
            const double px = cx + rr * std::cos(ang), py = cy + rr * std::sin(ang);
            if (k == 0)
                cairo_move_to(cr, px, py);
            else
                cairo_line_to(cr, px, py);
        }
        cairo_close_path(cr);
    } else if (m == "x") {
        cairo_move_to(cr, cx - h, cy - h);
        cairo_line_to(cr, cx + h, cy + h);
        cairo_move_to(cr, cx - h, cy + h);
        cairo_line_to(cr, cx + h, cy - h);
    } else if (m == "+") {
        cairo_move_to(cr, cx - h, cy);
        cairo_line_to(cr, cx + h, cy);
        cairo_move_to(cr, cx, cy - h);
        cairo_line_to(cr, cx, cy + h);
    }
}

bool filled_marker(const std::string& m) { return m != "x" && m != "+"; }

// Fill comes first and the edge is stroked over it. A transparent face or edge, or a zero edge
// width, skips that step.
void draw_marker(Canvas& cv, const std::string& m, double cx, double cy, double size_px, const Color& face,
                 const Color& edge, double edge_px) {
    cairo_t* cr = cv.cr;
    // Starts a new path so that no path left by the caller is filled with the marker.
    cairo_new_path(cr);
    marker_path(cr, m, cx, cy, size_px);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (filled_marker(m) && !face.transparent()) {
        set_color(cr, face);
        cairo_fill_preserve(cr);
    }
    if (!edge.transparent() && edge_px > 0) {
        set_color(cr, edge);
        cairo_set_line_width(cr, edge_px);
        cairo_stroke_preserve(cr);
    }
    // Clears the preserved path so the next cairo call starts empty.
    cairo_new_path(cr);
}

// Premultiplied native-endian ARGB of a straight-alpha colour.
std::uint32_t argb32(double r, double g, double b, double a) {
    a = std::clamp(a, 0.0, 1.0);
    auto ch = [&](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * a * 255.0)); };
    const std::uint32_t A = static_cast<std::uint32_t>(std::lround(a * 255.0));
    return (A << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

// Paints a cached ARGB cell grid over the extent, clipped to the axes box. In a measuring pass
// nothing happens and no ink is added.
void paint_argb(Canvas& cv, const Geom& g, const Extent& e, std::vector<std::uint32_t>& argb, std::size_t rows,
                std::size_t cols) {
    if (cv.measure_only) return;
    const double X0 = g.px(e.left), X1 = g.px(e.right), Ytop = g.py(e.top), Ybot = g.py(e.bottom);
    // Pixel size of one cell; negative when the extent or the view is inverted, which mirrors the
    // picture through the scale. A zero or non-finite size means nothing can be shown.
    const double sx = (X1 - X0) / static_cast<double>(cols), sy = (Ybot - Ytop) / static_cast<double>(rows);
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx == 0.0 || sy == 0.0) return;
    // Wraps the layer's own memory without copying; the cache stays owned by the layer and must
    // outlive the paint.
    cairo_surface_t* surf =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32,
                                            static_cast<int>(cols), static_cast<int>(rows), static_cast<int>(cols * 4));
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
    cairo_clip(cr);
    cairo_translate(cr, X0, Ytop);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, surf, 0, 0);
    // Nearest-neighbour filtering shows each value as a sharp block at any zoom.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // EXTEND_NONE leaves everything outside the image transparent instead of repeating edge cells.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surf);
}

// The ARGB cache is rebuilt only when the grid size, the colour map object or the norm limits
// differ from those it was built with.
void draw_image(Canvas& cv, const Geom& g, ImageLayer& L) {
    auto& d = L.data();
    const std::size_t R = d.values->rows(), C = d.values->cols();
    if (R > static_cast<std::size_t>(k_max_pixels) || C > static_cast<std::size_t>(k_max_pixels)) {
        throw InvalidValue("图像过大：" + shape_text(R, C));
    }
    if (d.argb.size() != R * C || d.cached_cmap != &L.cmap() || !(d.cached_norm.vmin == L.norm().vmin) ||
        !(d.cached_norm.vmax == L.norm().vmax)) {
        // A 256-entry table of premultiplied colours, each with the map's own alpha times the
        // layer's alpha, so each cell needs just one lookup.
        std::uint32_t lut[256];
        for (int i = 0; i < 256; ++i) {
            Color c = L.cmap().entry_color(i);
            const auto& e = L.cmap().entry(i);
            lut[i] = argb32(e[0] / 255.0, e[1] / 255.0, e[2] / 255.0, c.a * d.opt.alpha);
        }
        // The zero fill is fully transparent, which is what a NaN cell (skipped below) keeps.
        d.argb.assign(R * C, 0);
        const double vmin = L.norm().vmin, vmax = L.norm().vmax;
        const bool flat = !(vmax > vmin);
        // Index = floor((v - vmin) × 256 / (vmax - vmin)), clamped to 0..255. Example: for 0..1, v
        // = 0.5 gives 128 and v = 1 gives 256 → 255. A flat or NaN norm sends every value to entry
        // 0.
        const double k = flat ? 0.0 : 256.0 / (vmax - vmin);
        for (std::size_t k_row = 0; k_row < R; ++k_row) {
            // With origin lower, grid row 0 becomes the last cached row, i.e. the bottom of the
            // picture.
            const std::size_t r = d.opt.origin == Origin::upper ? k_row : R - 1 - k_row;
            const double* src = d.values->row(r);
            std::uint32_t* dst = d.argb.data() + k_row * C;
            for (std::size_t c = 0; c < C; ++c) {
                const double v = src[c];
                if (std::isnan(v)) continue;
                int idx;
                if (flat)
                    idx = 0;
                else {
                    const double t = (v - vmin) * k;
                    idx = t <= 0.0 ? 0 : (t >= 255.0 ? 255 : static_cast<int>(t));
                }
                dst[c] = lut[idx];
            }
        }
        // Remembers what the cache was built from, for the check above.
        d.cached_cmap = &L.cmap();
        d.cached_norm = L.norm();
    }
    paint_argb(cv, g, d.extent, d.argb, R, C);
}

// The cache is filled once per image size; later draws reuse it. The const_cast lets the const
// data() accessor fill it.
void draw_rgb(Canvas& cv, const Geom& g, RgbImageLayer& L) {
    auto& d = const_cast<RgbImageLayer::Data&>(L.data());
    const auto& im = d.image;
    if (im.rows > static_cast<std::size_t>(k_max_pixels) || im.cols > static_cast<std::size_t>(k_max_pixels))
        throw InvalidValue("图像过大：" + shape_text(im.rows, im.cols));
    if (d.argb.size() != im.rows * im.cols) {
        d.argb.assign(im.rows * im.cols, 0);
        for (std::size_t k_row = 0; k_row < im.rows; ++k_row) {
            const std::size_t r = d.opt.origin == Origin::upper ? k_row : im.rows - 1 - k_row;
            const float* src = im.data.data() + r * im.cols * im.channels;
            std::uint32_t* dst = d.argb.data() + k_row * im.cols;
            for (std::size_t c = 0; c < im.cols; ++c, src += im.channels) {
                const float rr = src[0], gg = src[1], bb = src[2];
                // Three-channel images are opaque apart from the layer alpha.
                const float aa = im.channels == 4 ? src[3] : 1.0f;
                // A NaN in any channel leaves the cell transparent.
                if (std::isnan(rr) || std::isnan(gg) || std::isnan(bb) || std::isnan(aa)) continue;
                dst[c] = argb32(rr, gg, bb, aa * d.opt.alpha);
            }
        }
    }
    paint_argb(cv, g, d.extent, d.argb, im.rows, im.cols);
}

// Only builds the path; the caller sets width, dash and colour and strokes it. A non-finite point
// lifts the pen, and an isolated finite point produces just a move, so nothing is drawn there.
void stroke_polyline(Canvas& cv, const Geom& g, const std::vector<double>& x, const std::vector<double>& y) {
    cairo_t* cr = cv.cr;
    cairo_new_path(cr);
    bool pen = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            pen = false;
            continue;
        }
        const double px = g.px(x[i]), py = g.py(y[i]);
        if (!pen)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
        pen = true;
    }
}

void clip_to(Canvas& cv, const Box& b) {
    cairo_rectangle(cv.cr, b.x0, b.y0, b.width(), b.height());
    cairo_clip(cv.cr);
}

void draw_line(Canvas& cv, const Geom& g, const LineSeries& L) {
    // Lines add no ink of their own, so the measuring pass can skip them entirely.
    if (cv.measure_only) return;
    const auto& o = L.options();
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    if (o.clip) clip_to(cv, g.box);
    // The series colour's alpha is multiplied by the option alpha.
    const Color c = L.color().with_alpha(L.color().a * o.alpha);
    if (!no_line(o.linestyle) && o.linewidth > 0) {
        stroke_polyline(cv, g, L.x(), L.y());
        const double lw = cv.pt(o.linewidth);
        cairo_set_line_width(cr, lw);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        set_dash(cv, o.linestyle, lw);
        set_color(cr, c);
        cairo_stroke(cr);
    }
    if (!o.marker.empty() && o.marker != "none" && o.marker != "None") {
        // Explicit marker colours get the option alpha alone; the default uses the line colour
        // with its combined alpha.
        Color face = o.markerfacecolor.empty() ? c : parse_color(o.markerfacecolor).with_alpha(o.alpha);
        Color edge = o.markeredgecolor.empty() ? c : parse_color(o.markeredgecolor).with_alpha(o.alpha);
        for (std::size_t i = 0; i < L.x().size(); ++i) {
            if (!std::isfinite(L.x()[i]) || !std::isfinite(L.y()[i])) continue;
            draw_marker(cv, o.marker, g.px(L.x()[i]), g.py(L.y()[i]), cv.pt(o.markersize), face, edge,
                        cv.pt(o.markeredgewidth));
        }
    }
    cairo_restore(cr);
}

void draw_scatter(Canvas& cv, const Geom& g, const ScatterSeries& S) {
    if (cv.measure_only) return;
    const auto& o = S.options();
    cairo_save(cv.cr);
    clip_to(cv, g.box);
    // The option is an area in square points, so the marker's width is its square root. Example:
    // 36 gives 6 pt, which is 8.33 px at 100 dpi.
    const double size = cv.pt(std::sqrt(std::max(0.0, o.size)));
    const bool face_edge = o.edgecolor == "face";
    const Color edge = face_edge ? Color{} : parse_color(o.edgecolor).with_alpha(o.alpha);
    for (std::size_t i = 0; i < S.x().size(); ++i) {
        if (!std::isfinite(S.x()[i]) || !std::isfinite(S.y()[i])) continue;
        const Color f = S.face_color(i);
        // A colour-mapped point whose colour is transparent is skipped, edge included.
        if (f.transparent() && S.colormapped()) continue;  // NaN value
        draw_marker(cv, o.marker, g.px(S.x()[i]), g.py(S.y()[i]), size, f, face_edge ? f : edge, cv.pt(o.linewidth));
    }
    cairo_restore(cv.cr);
}

// Accepts exactly one conversion with flags, width and precision from "0123456789.-+ #" and a type
// from f/F/e/E/g/G; "%%" does not count. Example: "%1.3f" with 0.5 gives "0.500". "%d", "%lf" or
// two conversions throw InvalidValue. Output longer than 127 bytes is truncated.
std::string format_level(const std::string& fmt, double v) {
    char buf[128];
    // The format holds one floating-point conversion; anything else is refused.
    int convs = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < fmt.size() && std::strchr("0123456789.-+ #", fmt[j])) ++j;
        if (j >= fmt.size() || !std::strchr("fFeEgG", fmt[j])) throw InvalidValue("无效的等值线标注格式：" + fmt);
        ++convs;
        i = j;
    }
    if (convs != 1) throw InvalidValue("无效的等值线标注格式：" + fmt);
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
    return detail::minus_fix(buf);
}

// Where along a contour line its label may go (fractions of the line's length), in the order tried.
constexpr double k_label_places[] = {0.5, 0.35, 0.65, 0.2, 0.8, 0.1, 0.9};

// Draws each level's pieces and, when labelled, places one label per piece where it fits; the line
// under a placed label can be cut.
void draw_contour(Canvas& cv, const Geom& g, ContourSet& cs) {
    if (cv.measure_only) return;
    auto& d = cs.data();
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    clip_to(cv, g.box);
    const double lw = cv.pt(d.opt.linewidth);
    // Shared across all levels, so labels of different levels keep clear of each other too.
    std::vector<Box> placed_labels;  // labels of every level placed so far
    // Labels must stay 0.2 font sizes apart; the gap is added to the new label's box only.
    const double label_gap = cv.pt(0.2 * d.clabel.fontsize);
    for (std::size_t li = 0; li < d.levels.size(); ++li) {
        const Color col = d.colors[li];
        std::string label;
        double lab_w = 0, lab_h = 0;
        detail::TextSpec label_spec;
        if (d.labelled) {
            label = format_level(d.clabel.fmt, d.levels[li]);
            // Each level's label text and size are computed once and shared by all its pieces.
            std::tie(lab_w, lab_h) = detail::text_size(cv, label, d.clabel.fontsize);
            label_spec.text = label;
            label_spec.fontsize = d.clabel.fontsize;
            label_spec.ha = HAlign::center;
            label_spec.va = VAlign::center;
        }
        for (const auto& path : d.paths[li]) {
            // pixel coordinates and cumulative arc length
            std::vector<std::array<double, 2>> p;
            p.reserve(path.size());
            // Pixel vertices and cumulative arc length s, with s.back() the piece's total length.
            for (const auto& q : path) p.push_back({g.px(q[0]), g.py(q[1])});
            std::vector<double> s(p.size(), 0.0);
            for (std::size_t i = 1; i < p.size(); ++i)
                s[i] = s[i - 1] + std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]);
            double cut0 = -1, cut1 = -1;
            double lx = 0, ly = 0, angle = 0;
            bool put_label = false;
            if (d.labelled && p.size() >= 2) {
                double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
                for (const auto& q : p)
                    minx = std::min(minx, q[0]), maxx = std::max(maxx, q[0]), miny = std::min(miny, q[1]),
                    maxy = std::max(maxy, q[1]);
                // Only a piece whose pixel bounding box exceeds 1.2 label widths in x or y gets a
                // label. Example: a 30 px label needs a piece more than 36 px across.
                if (maxx - minx > 1.2 * lab_w || maxy - miny > 1.2 * lab_w) {
                    // Point at arc length t, interpolated on the segment that contains it; t is
                    // clamped to the piece and the index to at least 1.
                    auto at = [&](double t) -> std::array<double, 2> {
                        t = std::clamp(t, 0.0, s.back());
                        auto it = std::lower_bound(s.begin(), s.end(), t);
                        std::size_t i = static_cast<std::size_t>(std::max<long>(1, it - s.begin()));
                        if (i >= p.size()) i = p.size() - 1;
                        const double seg = s[i] - s[i - 1];
                        const double f = seg > 0 ? (t - s[i - 1]) / seg : 0.0;
                        return {p[i - 1][0] + f * (p[i][0] - p[i - 1][0]), p[i - 1][1] + f * (p[i][1] - p[i - 1][1])};
                    };
                    // Places along the line, the middle first; the first whose label stays inside the
                    // axes and clear of every label already placed wins, and a line without such a
                    // place keeps no label.
                    for (double frac : k_label_places) {
                        const double mid = frac * s.back();
                        // Label centre at `mid`; the points half a label width either side give
                        // the line's direction there.
                        const auto c = at(mid), a = at(mid - lab_w / 2), b = at(mid + lab_w / 2);
                        // Negated because pixel y grows downwards while rotation is
                        // counter-clockwise. Folding into -90..90 keeps the label from reading
                        // upside down.
                        double ang = -std::atan2(b[1] - a[1], b[0] - a[0]) * 180.0 / M_PI;
                        if (ang > 90) ang -= 180;
                        if (ang < -90) ang += 180;
                        label_spec.rotation = ang;
                        // A measuring draw gives the rotated label's box without painting it.
                        const bool was = cv.measure_only;
                        cv.measure_only = true;
                        const Box lb = detail::draw_text(cv, label_spec, c[0], c[1]);
                        cv.measure_only = was;
                        // A place whose label box leaves the axes box is rejected and the next
                        // place is tried.
                        if (lb.x0 < g.box.x0 || lb.x1 > g.box.x1 || lb.y0 < g.box.y0 || lb.y1 > g.box.y1) continue;
                        const Box grown =
                            Box::of(lb.x0 - label_gap, lb.y0 - label_gap, lb.x1 + label_gap, lb.y1 + label_gap);
                        bool clear = true;
                        for (const Box& o : placed_labels)
                            if (grown.x0 < o.x1 && o.x0 < grown.x1 && grown.y0 < o.y1 && o.y0 < grown.y1) {
                                clear = false;
                                break;
                            }
                        if (!clear) continue;
                        // The unpadded box is stored, so each later comparison adds the gap once.
                        placed_labels.push_back(lb);
                        put_label = true;
                        lx = c[0], ly = c[1], angle = ang;
                        if (d.clabel.inline_) {
                            // The cut spans the label width plus inline_spacing on each side,
                            // multiplied by cv.scale so that it grows with the resolution like a
                            // point size.
                            cut0 = mid - lab_w / 2 - d.clabel.inline_spacing * cv.scale / 1.0;
                            cut1 = mid + lab_w / 2 + d.clabel.inline_spacing * cv.scale / 1.0;
                        }
                        break;
                    }
                }
            }
            cairo_new_path(cr);
            bool pen = false;
            for (std::size_t i = 0; i < p.size(); ++i) {
                // A vertex strictly inside the cut is left out of the stroke.
                const bool hidden = cut0 >= 0 && s[i] > cut0 && s[i] < cut1;
                if (hidden) {
                    // Before the pen lifts, the line is extended to the exact point at arc length
                    // cut0, so the gap starts precisely at the label's edge.
                    if (pen && i > 0 && s[i - 1] <= cut0) {  // end exactly at the cut
                        const double f = (cut0 - s[i - 1]) / std::max(1e-12, s[i] - s[i - 1]);
                        cairo_line_to(cr, p[i - 1][0] + f * (p[i][0] - p[i - 1][0]),
                                      p[i - 1][1] + f * (p[i][1] - p[i - 1][1]));
                    }
                    pen = false;
                    continue;
                }
                if (!pen) {
                    // The first visible vertex after the cut starts at the exact point at cut1 on
                    // the crossing segment, not at the vertex itself.
                    if (i > 0 && cut0 >= 0 && s[i - 1] < cut1 && s[i] >= cut1) {
                        const double f = (cut1 - s[i - 1]) / std::max(1e-12, s[i] - s[i - 1]);
                        cairo_move_to(cr, p[i - 1][0] + f * (p[i][0] - p[i - 1][0]),
                                      p[i - 1][1] + f * (p[i][1] - p[i - 1][1]));
                        cairo_line_to(cr, p[i][0], p[i][1]);
                    } else {
                        cairo_move_to(cr, p[i][0], p[i][1]);
                    }
                    pen = true;
                } else {
                    cairo_line_to(cr, p[i][0], p[i][1]);
                }
            }
            cairo_set_line_width(cr, lw);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_dash(cr, nullptr, 0, 0);
            // Butt caps make the cut ends flush with the gap.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            set_color(cr, col);
            cairo_stroke(cr);
            // The label is drawn after its piece's stroke, so it lies on top of the line.
            if (put_label) {
                detail::TextSpec t;
                t.text = label;
                t.fontsize = d.clabel.fontsize;
                // By default the label takes the colour of its level's line.
                t.color = d.clabel.color.empty() ? col : parse_color(d.clabel.color);
                t.ha = HAlign::center;
                t.va = VAlign::center;
                t.rotation = angle;
                t.role = "clabel";
                detail::draw_text(cv, t, lx, ly);
            }
        }
    }
    cairo_restore(cr);
}

// Pixel position in one of three systems. Axes fractions run from the box's lower-left corner;
// figure fractions run from the figure's lower-left corner over cv.W × cv.H, which stays the full
// figure even in a cropped picture.
std::pair<double, double> to_pixel(const Canvas& cv, const Geom& g, Coords c, double x, double y) {
    switch (c) {
        case Coords::data: return {g.px(x), g.py(y)};
        case Coords::axes_fraction: return {g.box.x0 + x * g.box.width(), g.box.y1 - y * g.box.height()};
        case Coords::figure_fraction: return {x * cv.W, (1.0 - y) * cv.H};
    }
    return {0, 0};
}

// The arrow tip of an annotation in pixels, its offset applied.
std::pair<double, double> tip_pixel(const Canvas& cv, const Geom& g, const TextArtist& T) {
    // The tip is always in data coordinates. Its point offset is subtracted in y because an offset
    // upwards means smaller pixel y.
    auto [tx, ty] = to_pixel(cv, g, Coords::data, (*T.arrow_tip)[0], (*T.arrow_tip)[1]);
    return {tx + cv.pt(T.arrow.tip_offset_x), ty - cv.pt(T.arrow.tip_offset_y)};
}

// `avoid`: the boxes of the texts of this axes drawn so far that keep others off.
void draw_text_artist(Canvas& cv, const Geom& g, const TextArtist& T, std::vector<Box>& avoid) {
    // An annotation whose tip lies outside the view is left out, text and arrow alike (as in the
    // usual plotting libraries), so that it neither draws nor stretches a tight picture.
    if (T.arrow_tip) {
        // A 0.5 px tolerance keeps a tip lying exactly on the axes edge inside.
        const auto [tx, ty] = tip_pixel(cv, g, T);
        const double tol = 0.5;
        if (!(tx >= g.box.x0 - tol && tx <= g.box.x1 + tol && ty >= g.box.y0 - tol && ty <= g.box.y1 + tol)) return;
    }
    const auto& o = T.options();
    // The anchor moves by the point offsets; y is subtracted because offsets point upwards.
    auto [x, y] = to_pixel(cv, g, o.coords, T.x(), T.y());
    x += cv.pt(o.offset_x);
    y -= cv.pt(o.offset_y);
    cairo_save(cv.cr);
    if (o.clip) clip_to(cv, g.box);
    detail::TextSpec t;
    t.text = T.text();
    t.fontsize = o.style.fontsize;
    t.bold = o.style.bold;
    t.color = parse_color(o.style.color);
    t.ha = o.ha;
    t.va = o.va;
    t.rotation = o.rotation;
    // measure first, for the arrow
    const bool was = cv.measure_only;
    cv.measure_only = true;
    // The first draw only measures, giving the box that the overlap search and the arrow start
    // need.
    Box tb = detail::draw_text(cv, t, x, y, o.box ? &*o.box : nullptr);
    // Only texts with the flag take part: each is tested against, and then added to, the boxes of
    // earlier flagged texts of this axes.
    if (o.avoid_overlap && tb.valid) {
        // Whether the box shifted by dy in pixels keeps a 1 pt gap from every earlier box.
        auto free_at = [&](double dy) {
            const double gap = cv.pt(1.0);
            for (const Box& a : avoid)
                if (tb.x0 - gap < a.x1 && a.x0 < tb.x1 + gap && tb.y0 + dy - gap < a.y1 && a.y0 < tb.y1 + dy + gap)
                    return false;
            return true;
        };
        const double step = tb.height() + cv.pt(1.0);
        double shift = 0.0;
        if (!free_at(0.0)) {
            for (int k = 1; k <= 40; ++k) {
                // half a text height down, then up, a little farther each time
                const double dy = (k % 2 == 1 ? 1.0 : -1.0) * 0.5 * step * ((k + 1) / 2);
                if (free_at(dy)) {
                    shift = dy;
                    break;
                }
            }
        }
        y += shift;
        tb.y0 += shift, tb.y1 += shift;
        // The box is recorded at its final place, shifted or not.
        avoid.push_back(tb);
    }
    // The measuring flag is restored before the arrow so the arrow paints only in a drawing pass.
    cv.measure_only = was;
    if (T.arrow_tip) {
        auto [tx, ty] = tip_pixel(cv, g, T);
        // start where the line from the text's centre towards the tip leaves the text's box
        const double cx = (tb.x0 + tb.x1) / 2, cy = (tb.y0 + tb.y1) / 2;
        double dx = tx - cx, dy = ty - cy;
        double f = 1.0;
        if (tb.valid) {
            if (std::fabs(dx) > 1e-9) f = std::min(f, (tb.width() / 2) / std::fabs(dx));
            if (std::fabs(dy) > 1e-9) f = std::min(f, (tb.height() / 2) / std::fabs(dy));
        } else {
            f = 0.0;
        }
        double sx = cx + dx * f, sy = cy + dy * f;
        const double len = std::hypot(tx - sx, ty - sy);
        if (len > 1e-6 && !cv.measure_only) {
            const auto& a = T.arrow;
            const Color ac = parse_color(a.color);
            const double lw = cv.pt(a.linewidth);
            // When not given, head length and width are 0.4 of the text's font size, in points.
            const double hl = a.head_length > 0 ? cv.pt(a.head_length) : cv.pt(0.4 * o.style.fontsize);
            const double hw = a.head_width > 0 ? cv.pt(a.head_width) : cv.pt(0.4 * o.style.fontsize);
            const double ux = (tx - sx) / len, uy = (ty - sy) / len;
            // Shrink moves the start along the arrow towards the tip.
            const double shrink = cv.pt(a.shrink);
            sx += ux * shrink, sy += uy * shrink;
            // Base of the head, never farther back than the start, so a short arrow is all head.
            const double bx = tx - ux * std::min(hl, len), by = ty - uy * std::min(hl, len);
            cairo_t* cr = cv.cr;
            set_color(cr, ac);
            cairo_set_dash(cr, nullptr, 0, 0);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_width(cr, lw);
            cairo_new_path(cr);
            cairo_move_to(cr, sx, sy);
            cairo_line_to(cr, bx, by);
            cairo_stroke(cr);
            cairo_move_to(cr, tx, ty);
            // The head is a triangle of width hw across the arrow's direction, using the
            // perpendicular (-uy, ux).
            cairo_line_to(cr, bx - uy * hw / 2, by + ux * hw / 2);
            cairo_line_to(cr, bx + uy * hw / 2, by - ux * hw / 2);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        // The tip enters the ink in measuring passes too, so a tight crop keeps arrow tips that
        // reach beyond the text.
        cv.ink.add_point(tx, ty);
    }
    // The real draw (or measure, in a measuring pass) comes after the arrow, so the text lies over
    // its line.
    detail::draw_text(cv, t, x, y, o.box ? &*o.box : nullptr);
    cairo_restore(cv.cr);
}

// ---- axis decorations ------------------------------------------------------------------------

int tick_bins(double length_px, double scale, bool x_axis) {
    // Bins from the axis length in points: one per 30 pt on x and one per 20 pt on y, clamped to
    // 1..9. Example: 150 px at 100 dpi is 108 pt, giving 3 on x and 5 on y.
    const double length_pt = length_px / scale;
    const double per = k_tick_fs * (x_axis ? 3.0 : 2.0);
    return std::max(1, std::min(9, static_cast<int>(std::floor(length_pt / per))));
}

// Ticks for an axis of `length_px` pixels; when the labels would run into each other, fewer
// ticks are taken. `along_width`: the labels' widths lie along the axis.
detail::Ticks fit_ticks(Canvas& cv, double v0, double v1, double length_px, bool x_axis,
                        const std::optional<std::vector<double>>& fixed, bool along_width) {
    int nbins = tick_bins(length_px, cv.scale, x_axis);
    detail::Ticks t = detail::make_ticks(v0, v1, nbins, fixed);
    // Fixed ticks are returned as given, without any spacing check.
    if (fixed) return t;
    const double span = std::fabs(v1 - v0);
    // Drops one bin at a time until the largest label extent plus half a font size fits into the
    // gap between the first two ticks. Example: span 10 over 400 px with a tick every 2 gives 80
    // px of spacing.
    while (nbins > 1 && t.values.size() >= 2 && span > 0) {
        double need = 0;
        for (const auto& l : t.labels) {
            auto [w, h] = detail::text_size(cv, l, k_tick_fs);
            need = std::max(need, along_width ? w : h);
        }
        const double spacing = std::fabs(t.values[1] - t.values[0]) / span * length_px;
        if (need + cv.pt(0.5 * k_tick_fs) <= spacing) break;
        --nbins;
        t = detail::make_ticks(v0, v1, nbins, fixed);
    }
    return t;
}

void draw_grid_lines(Canvas& cv, const Geom& g, const Axes::Impl& ai, const detail::Ticks& xt,
                     const detail::Ticks& yt) {
    // Grid lines add no ink, so measuring skips them.
    if (cv.measure_only) return;
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    clip_to(cv, g.box);
    const double lw = cv.pt(ai.grid.linewidth);
    set_color(cr, parse_color(ai.grid.color), ai.grid.alpha);
    cairo_set_line_width(cr, lw);
    set_dash(cv, ai.grid.linestyle, lw);
    // Overrides the square cap that set_dash gives solid styles, so grid lines end at the box
    // edge.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (double v : xt.values) {
        const double x = g.px(v);
        cairo_move_to(cr, x, g.box.y0);
        cairo_line_to(cr, x, g.box.y1);
    }
    for (double v : yt.values) {
        const double y = g.py(v);
        cairo_move_to(cr, g.box.x0, y);
        cairo_line_to(cr, g.box.x1, y);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Spines, ticks and tick labels; returns the box of the tick labels (for the axis labels).
std::pair<Box, Box> draw_axis_frame(Canvas& cv, const Geom& g, const Axes::Impl& ai, const detail::Ticks& xt,
                                    const detail::Ticks& yt) {
    // Spines and ticks are painted only when drawing. The tick area counts as ink in every pass,
    // and each tick label is drawn or measured through detail::draw_text.
    cairo_t* cr = cv.cr;
    const double tl = cv.pt(k_tick_len);
    if (!cv.measure_only) {
        cairo_save(cr);
        set_color(cr, Color{0, 0, 0, 1});
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, cv.pt(k_spine_width));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
        cairo_stroke(cr);
        cairo_set_line_width(cr, cv.pt(k_tick_width));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        for (double v : xt.values) {
            const double x = g.px(v);
            cairo_move_to(cr, x, g.box.y1);
            cairo_line_to(cr, x, g.box.y1 + tl);
        }
        for (double v : yt.values) {
            const double y = g.py(v);
            cairo_move_to(cr, g.box.x0, y);
            cairo_line_to(cr, g.box.x0 - tl, y);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // The spines plus the outward tick marks (down on x, left on y).
    cv.ink.add(Box::of(g.box.x0 - tl, g.box.y0, g.box.x1, g.box.y1 + tl));
    // Starting from the tick areas, the label boxes returned stay meaningful even when no tick
    // label is drawn.
    Box xb = Box::of(g.box.x0, g.box.y1, g.box.x1, g.box.y1 + tl);
    Box yb = Box::of(g.box.x0 - tl, g.box.y0, g.box.x0, g.box.y1);
    detail::TextSpec t;
    t.fontsize = k_tick_fs;
    // An x tick label that would run into the colour bar beside the axes is left out.
    std::vector<Box> xboxes;
    for (std::size_t i = 0; i < xt.values.size(); ++i) {
        t.text = xt.labels[i];
        t.ha = HAlign::center;
        t.va = VAlign::top;
        t.role = "xtick";
        const double x = g.px(xt.values[i]), y = g.box.y1 + tl + cv.pt(k_tick_pad);
        // Only with a colour bar is each x label measured first; a label whose box meets the bar
        // is skipped.
        if (g.has_cbar) {
            const bool was = cv.measure_only;
            cv.measure_only = true;
            const Box b = detail::draw_text(cv, t, x, y);
            cv.measure_only = was;
            if (b.x1 > g.cbar.x0 && b.x0 < g.cbar.x1 && b.y0 < g.cbar.y1 && b.y1 > g.cbar.y0) continue;
        }
        xboxes.push_back(detail::draw_text(cv, t, x, y));
        xb.add(xboxes.back());
    }
    // A y tick label that would run into an x tick label (a rotated label near the lower corner
    // reaches below the axes) moves up until it ends at the axes' lower edge; when it still
    // touches a label there, it is left out.
    auto hits = [](const Box& a, const std::vector<Box>& others, std::size_t skip, double gap = 0.0) {
        for (std::size_t k = 0; k < others.size(); ++k)
            if (k != skip && others[k].valid && a.x0 - gap < others[k].x1 && others[k].x0 < a.x1 + gap &&
                a.y0 - gap < others[k].y1 && others[k].y0 < a.y1 + gap)
                return true;
        return false;
    };
    t.ha = HAlign::right;
    t.va = VAlign::center;
    t.rotation = ai.ytick_rotation;
    t.role = "ytick";
    const double ytx = g.box.x0 - tl - cv.pt(k_tick_pad);
    std::vector<Box> yboxes;
    {
        // All y labels are measured before any is drawn, so each can be compared with the ones
        // above and below it.
        const bool was = cv.measure_only;
        cv.measure_only = true;
        for (std::size_t i = 0; i < yt.values.size(); ++i) {
            t.text = yt.labels[i];
            yboxes.push_back(detail::draw_text(cv, t, ytx, g.py(yt.values[i])));
        }
        cv.measure_only = was;
    }
    for (std::size_t i = 0; i < yt.values.size(); ++i) {
        double shift = 0.0;
        if (hits(yboxes[i], xboxes, xboxes.size())) {
            // The upward shift that aligns the label's bottom with the axes' lower edge. The label
            // is dropped if that is not a move upwards, if it still meets an x label, or if it
            // comes within half a font size of another y label.
            shift = g.box.y1 - yboxes[i].y1;
            Box moved = yboxes[i];
            moved.y0 += shift, moved.y1 += shift;
            if (!(shift < 0.0) || hits(moved, xboxes, xboxes.size()) ||
                hits(moved, yboxes, i, cv.pt(0.5 * k_tick_fs))) {
                // A dropped label's box is marked invalid, so later hit tests ignore it.
                yboxes[i].valid = false;
                continue;
            }
            yboxes[i] = moved;
        }
        t.text = yt.labels[i];
        yb.add(detail::draw_text(cv, t, ytx, g.py(yt.values[i]) + shift));
    }
    // The offset texts are drawn upright whatever the y tick rotation.
    t.rotation = 0;
    t.role = "offset";
    if (!xt.offset.empty()) {
        t.text = xt.offset;
        t.ha = HAlign::right;
        t.va = VAlign::top;
        // The x offset text sits at the right end, just below the x tick labels.
        xb.add(detail::draw_text(cv, t, g.box.x1, xb.y1 + cv.pt(1.0)));
    }
    if (!yt.offset.empty()) {
        t.text = yt.offset;
        t.ha = HAlign::left;
        t.va = VAlign::bottom;
        // The y offset text sits above the axes' upper-left corner.
        detail::draw_text(cv, t, g.box.x0, g.box.y0 - cv.pt(2.0));
    }
    return {xb, yb};
}

void draw_colorbar(Canvas& cv, const Geom& g, const Axes::Impl::ColorbarSpec& bar) {
    const Box& b = g.cbar;
    // A bar without area (e.g. shrink near zero on a tiny slot) is not drawn at all.
    if (!(b.width() > 0) || !(b.height() > 0)) return;
    const ScalarMappable& m = *bar.mappable;
    // The bar always runs upwards from the lower limit, whatever order the norm holds.
    auto [vmin, vmax] = detail::nonsingular(m.norm().vmin, m.norm().vmax);
    if (vmax < vmin) std::swap(vmin, vmax);
    cairo_t* cr = cv.cr;
    if (!cv.measure_only) {
        std::vector<std::uint32_t> px(256);
        // A 1×256 column whose top row is entry 255, so high values appear at the top. The bar is
        // drawn opaque, ignoring the colour map's alpha.
        for (int i = 0; i < 256; ++i) {
            const auto& e = m.cmap().entry(255 - i);
            px[i] = argb32(e[0] / 255.0, e[1] / 255.0, e[2] / 255.0, 1.0);
        }
        cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                                 CAIRO_FORMAT_ARGB32, 1, 256, 4);
        cairo_save(cr);
        clip_to(cv, b);
        cairo_translate(cr, b.x0, b.y0);
        // Stretches the column over the bar: 256 rows become the bar height. PAD extend keeps the
        // edge rows from fading.
        cairo_scale(cr, b.width(), b.height() / 256.0);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(s);
        cairo_save(cr);
        set_color(cr, Color{0, 0, 0, 1});
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_line_width(cr, cv.pt(k_spine_width));
        cairo_rectangle(cr, b.x0, b.y0, b.width(), b.height());
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    cv.ink.add(b);
    // A stand-alone geometry whose y limits are the colour range, so cg.py places the ticks along
    // the bar.
    Geom cg;
    cg.box = b;
    cg.x0 = 0, cg.x1 = 1, cg.y0 = vmin, cg.y1 = vmax;
    detail::Ticks yt = fit_ticks(cv, vmin, vmax, b.height(), false, std::nullopt, false);
    const double tl = cv.pt(k_tick_len);
    if (!cv.measure_only) {
        cairo_save(cr);
        set_color(cr, Color{0, 0, 0, 1});
        cairo_set_line_width(cr, cv.pt(k_tick_width));
        for (double v : yt.values) {
            const double y = cg.py(v);
            cairo_move_to(cr, b.x1, y);
            cairo_line_to(cr, b.x1 + tl, y);
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // Collects the tick labels' reach so the bar label can sit right of the widest one.
    Box lb = Box::of(b.x1, b.y0, b.x1 + tl, b.y1);
    detail::TextSpec t;
    t.fontsize = k_tick_fs;
    for (std::size_t i = 0; i < yt.values.size(); ++i) {
        t.text = yt.labels[i];
        t.ha = HAlign::left;
        t.va = VAlign::center;
        t.role = "cbar_tick";
        lb.add(detail::draw_text(cv, t, b.x1 + tl + cv.pt(k_tick_pad), cg.py(yt.values[i])));
    }
    if (!yt.offset.empty()) {
        t.text = yt.offset;
        t.ha = HAlign::left;
        t.va = VAlign::bottom;
        t.role = "offset";
        detail::draw_text(cv, t, b.x0, b.y0 - cv.pt(2.0));
    }
    if (!bar.opt.label.empty()) {
        t.text = bar.opt.label;
        // The bar label is turned 90° and placed one label pad beyond the tick labels, centred on
        // the bar.
        t.rotation = 90;
        t.role = "cbar_label";
        t.ha = HAlign::left;
        t.va = VAlign::center;
        detail::draw_text(cv, t, lb.x1 + cv.pt(k_label_pad), (b.y0 + b.y1) / 2);
    }
}

// ---- legend ----------------------------------------------------------------------------------

struct LegendEntry {
    const Artist* artist;
    std::string label;
};

void draw_legend(Canvas& cv, const Geom& g, const Axes::Impl& ai) {
    std::vector<LegendEntry> entries;
    for (const auto& a : ai.artists) {
        // Only lines and scatters with a label count; labels starting with '_' are left out.
        if (a->label().empty() || a->label()[0] == '_') continue;
        if (dynamic_cast<const LineSeries*>(a.get()) || dynamic_cast<const ScatterSeries*>(a.get()))
            entries.push_back({a.get(), a->label()});
    }
    if (entries.empty()) return;
    // Called only when a legend was requested; draw_axes checks ai.legend before the call.
    const auto& o = *ai.legend;
    const double fs = cv.pt(o.fontsize);
    // All spacings are fractions of the font size in pixels.
    const double borderpad = 0.4 * fs, labelspacing = 0.5 * fs, handlelength = 2.0 * fs, handletextpad = 0.8 * fs,
                 axespad = 0.5 * fs;
    std::vector<std::pair<double, double>> sizes;
    double tw = 0, th = 0;
    for (const auto& e : entries) {
        sizes.push_back(detail::text_size(cv, e.label, o.fontsize));
        tw = std::max(tw, sizes.back().first);
    }
    double rowh = 0;
    // Each row is as tall as the tallest label, and at least 0.7 font sizes.
    for (const auto& s : sizes) rowh = std::max(rowh, std::max(s.second, 0.7 * fs));
    th = rowh * entries.size() + labelspacing * (entries.size() - 1);
    const double W = 2 * borderpad + handlelength + handletextpad + tw;
    const double H = 2 * borderpad + th;

    // candidate places, in the usual order of preference
    const Box& b = g.box;
    // Top-left corner of the frame for a location name, in pixels. "top" is the smaller pixel y.
    // An unknown name falls back to upper right.
    auto place = [&](const std::string& loc) -> std::pair<double, double> {
        const double left = b.x0 + axespad, right = b.x1 - axespad - W, cx = (b.x0 + b.x1 - W) / 2;
        const double top = b.y0 + axespad, bottom = b.y1 - axespad - H, cy = (b.y0 + b.y1 - H) / 2;
        if (loc == "upper right") return {right, top};
        if (loc == "upper left") return {left, top};
        if (loc == "lower left") return {left, bottom};
        if (loc == "lower right") return {right, bottom};
        if (loc == "right" || loc == "center right") return {right, cy};
        if (loc == "center left") return {left, cy};
        if (loc == "lower center") return {cx, bottom};
        if (loc == "upper center") return {cx, top};
        if (loc == "center") return {cx, cy};
        return {right, top};
    };
    static const char* k_order[] = {"upper right", "upper left",   "lower left",   "lower right",  "right",
                                    "center left", "center right", "lower center", "upper center", "center"};
    std::pair<double, double> at;
    if (o.loc == "best") {
        // the place that covers the fewest data points and line pieces
        std::vector<std::array<double, 2>> pts;
        std::vector<std::array<double, 4>> segs;
        for (const auto& a : ai.artists) {
            if (auto* ln = dynamic_cast<const LineSeries*>(a.get())) {
                const std::size_t n = ln->x().size();
                // Long lines are thinned to about 2000 samples for scoring. Example: 10 000 points
                // give a stride of 5.
                const std::size_t stride = std::max<std::size_t>(1, n / 2000);
                double px = NAN, py = NAN;
                for (std::size_t i = 0; i < n; i += stride) {
                    if (!std::isfinite(ln->x()[i]) || !std::isfinite(ln->y()[i])) {
                        px = py = NAN;
                        continue;
                    }
                    const double x = g.px(ln->x()[i]), y = g.py(ln->y()[i]);
                    pts.push_back({x, y});
                    // Segments count only for lines that draw a line; markers-only series add
                    // points alone.
                    if (std::isfinite(px) && !no_line(ln->options().linestyle)) segs.push_back({px, py, x, y});
                    px = x, py = y;
                }
            } else if (auto* sc = dynamic_cast<const ScatterSeries*>(a.get())) {
                // Every scatter point is scored; NaN points fail all comparisons and never count.
                for (std::size_t i = 0; i < sc->x().size(); ++i) pts.push_back({g.px(sc->x()[i]), g.py(sc->y()[i])});
            }
        }
        double best = 1e300;
        for (const char* loc : k_order) {
            auto p = place(loc);
            const double x0 = p.first, y0 = p.second, x1 = x0 + W, y1 = y0 + H;
            double bad = 0;
            for (const auto& q : pts)
                if (q[0] >= x0 && q[0] <= x1 && q[1] >= y0 && q[1] <= y1) bad += 1;
            for (const auto& s : segs) {
                // segment against the box: sample a few points along it
                for (int k = 1; k < 8; ++k) {
                    const double t = k / 8.0;
                    const double x = s[0] + t * (s[2] - s[0]), y = s[1] + t * (s[3] - s[1]);
                    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) {
                        bad += 1;
                        break;
                    }
                }
            }
            // A strictly lower score wins, so ties keep the earlier candidate. A place covering
            // nothing ends the search.
            if (bad < best) {
                best = bad;
                at = p;
            }
            if (bad == 0) break;
        }
    } else {
        at = place(o.loc);
    }
    const double x0 = at.first, y0 = at.second;
    // The frame counts as ink even when only measuring, which lets tight layout and tight saving
    // keep the legend.
    cv.ink.add(Box::of(x0, y0, x0 + W, y0 + H));
    if (cv.measure_only) return;
    cairo_t* cr = cv.cr;
    cairo_save(cr);
    // frame with rounded corners
    const double r = 0.2 * fs;
    cairo_new_path(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x0 + W - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x0 + W - r, y0 + H - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y0 + H - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    set_color(cr, Color{1, 1, 1, 1}, o.framealpha);
    cairo_fill_preserve(cr);
    set_color(cr, Color{0.8, 0.8, 0.8, 1}, o.framealpha);
    cairo_set_line_width(cr, cv.pt(1.0));
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_stroke(cr);
    double y = y0 + borderpad;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const double cy = y + rowh / 2;
        const double hx0 = x0 + borderpad, hx1 = hx0 + handlelength;
        if (auto* ln = dynamic_cast<const LineSeries*>(entries[i].artist)) {
            const auto& lo = ln->options();
            const Color c = ln->color().with_alpha(ln->color().a * lo.alpha);
            if (!no_line(lo.linestyle) && lo.linewidth > 0) {
                const double lw = cv.pt(lo.linewidth);
                cairo_new_path(cr);
                cairo_move_to(cr, hx0, cy);
                cairo_line_to(cr, hx1, cy);
                cairo_set_line_width(cr, lw);
                set_dash(cv, lo.linestyle, lw);
                set_color(cr, c);
                cairo_stroke(cr);
            }
            if (!lo.marker.empty() && lo.marker != "none") {
                Color face = lo.markerfacecolor.empty() ? c : parse_color(lo.markerfacecolor);
                Color edge = lo.markeredgecolor.empty() ? c : parse_color(lo.markeredgecolor);
                draw_marker(cv, lo.marker, (hx0 + hx1) / 2, cy, cv.pt(lo.markersize), face, edge,
                            cv.pt(lo.markeredgewidth));
            }
        } else if (auto* sc = dynamic_cast<const ScatterSeries*>(entries[i].artist)) {
            const auto& so = sc->options();
            // A colour-mapped scatter is shown by its middle point's colour; any other scatter by
            // the colour of point 0.
            Color f = sc->x().empty() ? Color{0, 0, 0, 1} : sc->face_color(sc->x().size() / 2);
            if (!sc->colormapped() || sc->x().empty()) f = sc->face_color(0);
            const Color e = so.edgecolor == "face" ? f : parse_color(so.edgecolor);
            draw_marker(cv, so.marker, hx0 + handlelength * 0.5, cy, cv.pt(std::sqrt(std::max(0.0, so.size))), f, e,
                        cv.pt(so.linewidth));
        }
        detail::TextSpec t;
        t.text = entries[i].label;
        t.fontsize = o.fontsize;
        t.ha = HAlign::left;
        t.va = VAlign::center;
        t.role = "legend";
        detail::draw_text(cv, t, hx1 + handletextpad, cy);
        y += rowh + labelspacing;
    }
    cairo_restore(cr);
}

// ---- one axes --------------------------------------------------------------------------------

// Draws the axes and returns the box of everything that belongs to it (decorations included).
Box draw_axes(Canvas& cv, Figure& fig, Axes& ax) {
    const Geom g = compute_geom(fig, ax, cv.W, cv.H);
    auto& ai = ax.impl();
    // The figure's ink is set aside so this axes' own box can be returned, then merged back below.
    Box before = cv.ink;
    cv.ink = Box{};
    cairo_t* cr = cv.cr;

    if (ax.is_3d()) {
        // The title heads the place; the panel takes the rest of it.
        Box area = g.slot;
        if (!ai.title.empty()) {
            detail::TextSpec t;
            t.text = ai.title;
            t.role = "title";
            t.fontsize = ai.title_fs;
            t.ha = HAlign::center;
            t.va = VAlign::baseline;
            // The 3-D title's baseline sits 1.2 font sizes below the slot top; the panel gets the
            // rest of the slot below the title and its pad.
            const Box tb = detail::draw_text(cv, t, (g.slot.x0 + g.slot.x1) / 2, g.slot.y0 + cv.pt(ai.title_fs * 1.2));
            if (tb.valid) area.y0 = std::min(area.y1, tb.y1 + cv.pt(k_title_pad));
        }
        if (ai.surface) detail::draw_surface_panel(cv, area, *ai.surface, ai.xlabel, ai.ylabel, ai.zlabel);
        Box mine = cv.ink;
        cv.ink = before;
        cv.ink.add(mine);
        return mine;
    }

    // The face is filled only for axes with their axis on.
    if (ai.axis_on && !cv.measure_only && !ai.face.transparent()) {
        set_color(cr, ai.face);
        cairo_rectangle(cr, g.box.x0, g.box.y0, g.box.width(), g.box.height());
        cairo_fill(cr);
    }
    // An axes with its axis off and no artists adds no ink, so it takes no room in a tight
    // picture.
    if (ai.axis_on || !ai.artists.empty()) cv.ink.add(g.box);

    detail::Ticks xt, yt;
    if (ai.axis_on) {
        // Ticks are chosen once so that grid lines and the frame share them. Y labels are measured
        // by width along the axis when turned more than 45°; for example, 90° gives fmod 90.
        xt = fit_ticks(cv, g.x0, g.x1, g.box.width(), true, ai.xticks, true);
        yt = fit_ticks(cv, g.y0, g.y1, g.box.height(), false, ai.yticks,
                       std::fabs(std::fmod(ai.ytick_rotation, 180.0)) > 45.0);
    }

    std::vector<Artist*> order;
    for (auto& a : ai.artists)
        if (a->visible()) order.push_back(a.get());
    // Stable, so artists of equal zorder keep the order in which they were added.
    std::stable_sort(order.begin(), order.end(), [](Artist* a, Artist* b) { return a->zorder() < b->zorder(); });

    std::vector<Box> avoid;  // texts that keep others off
    auto draw_one = [&](Artist* a) {
        if (auto* im = dynamic_cast<ImageLayer*>(a))
            draw_image(cv, g, *im);
        else if (auto* rgb = dynamic_cast<RgbImageLayer*>(a))
            draw_rgb(cv, g, *rgb);
        else if (auto* ln = dynamic_cast<LineSeries*>(a))
            draw_line(cv, g, *ln);
        else if (auto* sc = dynamic_cast<ScatterSeries*>(a))
            draw_scatter(cv, g, *sc);
        else if (auto* cs = dynamic_cast<ContourSet*>(a))
            draw_contour(cv, g, *cs);
        else if (auto* tx = dynamic_cast<TextArtist*>(a))
            draw_text_artist(cv, g, *tx, avoid);
    };
    // Layering: zorder below 1.5 (images 0, scatters 1) goes under the grid, below 2.5 (lines and
    // contours 2) under the frame, and the rest (texts 3) above it. Legend, colour bar, title and
    // labels come last.
    std::size_t i = 0;
    for (; i < order.size() && order[i]->zorder() < 1.5; ++i) draw_one(order[i]);
    if (ai.axis_on && ai.grid_on) draw_grid_lines(cv, g, ai, xt, yt);
    for (; i < order.size() && order[i]->zorder() < 2.5; ++i) draw_one(order[i]);
    Box xb, yb;
    if (ai.axis_on) std::tie(xb, yb) = draw_axis_frame(cv, g, ai, xt, yt);
    for (; i < order.size(); ++i) draw_one(order[i]);
    if (ai.legend) draw_legend(cv, g, ai);
    if (g.has_cbar) draw_colorbar(cv, g, *ai.colorbar);

    detail::TextSpec t;
    if (!ai.title.empty()) {
        t.role = "title";
        t.text = ai.title;
        t.fontsize = ai.title_fs;
        t.ha = HAlign::center;
        t.va = VAlign::baseline;
        // The title baseline sits 6 pt above the box, whatever the box's y tick labels reach.
        detail::draw_text(cv, t, (g.box.x0 + g.box.x1) / 2, g.box.y0 - cv.pt(k_title_pad));
    }
    if (!ai.xlabel.empty() && ai.axis_on) {
        t.text = ai.xlabel;
        t.role = "xlabel";
        t.fontsize = ai.xlabel_fs;
        t.ha = HAlign::center;
        t.va = VAlign::top;
        t.rotation = 0;
        // The x label hangs below the tick labels, or below the box when none were drawn.
        const double y = (xb.valid ? xb.y1 : g.box.y1) + cv.pt(k_label_pad);
        detail::draw_text(cv, t, (g.box.x0 + g.box.x1) / 2, y);
    }
    if (!ai.ylabel.empty() && ai.axis_on) {
        t.text = ai.ylabel;
        t.role = "ylabel";
        t.fontsize = ai.ylabel_fs;
        t.ha = HAlign::right;
        t.va = VAlign::center;
        t.rotation = 90;
        // The y label ends left of the y tick labels, turned 90°.
        const double x = (yb.valid ? yb.x0 : g.box.x0) - cv.pt(k_label_pad);
        detail::draw_text(cv, t, x, (g.box.y0 + g.box.y1) / 2);
    }
    Box mine = cv.ink;
    cv.ink = before;
    cv.ink.add(mine);
    return mine;
}

// ---- whole figure ----------------------------------------------------------------------------

struct Surface {
    // One picture with its cairo context and a Pango context. All three are released together, in
    // reverse order of creation.
    cairo_surface_t* surf = nullptr;
    cairo_t* cr = nullptr;
    PangoContext* pango = nullptr;
    Surface(int w, int h) {
        surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        // Cairo reports a failed surface through its status rather than null, so the status is
        // checked and Failure thrown.
        if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surf);
            surf = nullptr;
            throw Failure("无法创建图像缓冲区：" + std::to_string(w) + " × " + std::to_string(h));
        }
        cr = cairo_create(surf);
        PangoFontMap* fm = pango_cairo_font_map_get_default();
        pango = pango_font_map_create_context(fm);
        // No hinting, metrics unhinted and gray antialiasing: text sizes do not snap to whole
        // pixels, so measurements scale smoothly with the resolution.
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(pango, fo);
        cairo_font_options_destroy(fo);
        // Binds the Pango context to this cairo context's transformation and font options.
        pango_cairo_update_context(cr, pango);
    }
    ~Surface() {
        if (pango) g_object_unref(pango);
        if (cr) cairo_destroy(cr);
        if (surf) cairo_surface_destroy(surf);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

void check_dpi(double dpi) {
    // The resolution must be finite and in (0, 10000].
    if (!std::isfinite(dpi) || dpi <= 0.0 || dpi > 10000.0)
        throw InvalidValue("无效的分辨率（dpi）：" + std::to_string(dpi));
}

// Draws the whole figure on `cv` (whose cairo context may be translated for tight saving).
void render_figure(Canvas& cv, Figure& fig) {
    const auto& fi = fig.impl();
    if (!cv.measure_only && !fi.face.transparent()) {
        cairo_save(cv.cr);
        // The SOURCE operator stores the face colour as is, a translucent one included, instead of
        // blending it over what the surface held.
        cairo_set_operator(cv.cr, CAIRO_OPERATOR_SOURCE);
        set_color(cv.cr, fi.face);
        cairo_paint(cv.cr);
        cairo_restore(cv.cr);
    }
    // Axes are drawn in the order they were added, so later axes lie on top.
    for (const auto& ax : fig.axes()) draw_axes(cv, fig, *ax);
    if (!fi.suptitle.empty()) {
        detail::TextSpec t;
        t.text = fi.suptitle;
        t.role = "suptitle";
        t.fontsize = fi.suptitle_fs;
        t.ha = HAlign::center;
        t.va = VAlign::top;
        // The figure title hangs from 2 % of the height below the top, centred.
        detail::draw_text(cv, t, 0.5 * cv.W, 0.02 * cv.H);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Figure::Figure(double width_in, double height_in, double dpi)
    : w_in_(width_in), h_in_(height_in), dpi_(dpi), impl_(std::make_unique<Impl>()) {
    // Checked after the members are set; a failure throws InvalidValue and no Figure exists.
    check_dpi(dpi);
    if (!std::isfinite(width_in) || !std::isfinite(height_in) || width_in <= 0 || height_in <= 0)
        throw InvalidValue("无效的图幅尺寸：" + std::to_string(width_in) + " × " + std::to_string(height_in));
    const int w = width_px(), h = height_px();
    // Example: 6.4 × 4.8 inches at 100 dpi gives 640 × 480 px. Sizes that round below 1 px or
    // above k_max_pixels are refused.
    if (w < 1 || h < 1 || w > k_max_pixels || h > k_max_pixels)
        throw InvalidValue("图幅像素尺寸无效：" + std::to_string(w) + " × " + std::to_string(h));
}

Figure::~Figure() = default;

// All checks come before the assignment, so a refused size leaves the figure unchanged.
void Figure::set_size_inches(double width_in, double height_in) {
    if (!std::isfinite(width_in) || !std::isfinite(height_in) || width_in <= 0 || height_in <= 0)
        throw InvalidValue("无效的图幅尺寸：" + std::to_string(width_in) + " × " + std::to_string(height_in));
    const int w = pixels_for(width_in, dpi_), h = pixels_for(height_in, dpi_);
    if (w < 1 || h < 1 || w > k_max_pixels || h > k_max_pixels)
        throw InvalidValue("图幅像素尺寸无效：" + std::to_string(w) + " × " + std::to_string(h));
    w_in_ = width_in;
    h_in_ = height_in;
}

Axes& Figure::add_subplot(int nrows, int ncols, int index) {
    // The index runs from 1 to nrows × ncols. Each call adds new axes, even for a place that is
    // already taken.
    if (nrows < 1 || ncols < 1 || index < 1 || index > nrows * ncols)
        throw InvalidValue("无效的子图位置：" + std::to_string(nrows) + "," + std::to_string(ncols) + "," +
                           std::to_string(index));
    axes_.push_back(std::make_unique<Axes>(*this, Rect{}, true, nrows, ncols, index));
    return *axes_.back();
}

Axes3D& Figure::add_subplot_3d(int nrows, int ncols, int index) {
    if (nrows < 1 || ncols < 1 || index < 1 || index > nrows * ncols)
        throw InvalidValue("无效的子图位置：" + std::to_string(nrows) + "," + std::to_string(ncols) + "," +
                           std::to_string(index));
    auto a = std::make_unique<Axes3D>(*this, Rect{}, true, nrows, ncols, index);
    // The reference is taken before the unique_ptr is moved into the list.
    Axes3D& ref = *a;
    axes_.push_back(std::move(a));
    return ref;
}

Axes& Figure::add_axes(Rect r) {
    // The position only has to be finite with positive size; it may reach outside the figure.
    for (double v : {r.left, r.bottom, r.width, r.height})
        if (!std::isfinite(v)) throw InvalidValue("无效的坐标区位置");
    if (r.width <= 0 || r.height <= 0) throw InvalidValue("坐标区的宽和高须大于 0");
    axes_.push_back(std::make_unique<Axes>(*this, r, false, 1, 1, 1));
    return *axes_.back();
}

Axes* Figure::axes_at(double px, double py) {
    // Searched from the last added axes, so the one drawn on top wins where boxes overlap.
    for (auto it = axes_.rbegin(); it != axes_.rend(); ++it) {
        const Geom g = compute_geom(*this, **it, width_px(), height_px());
        if (g.box.x0 <= px && px <= g.box.x1 && g.box.y0 <= py && py <= g.box.y1) return it->get();
    }
    return nullptr;
}

void Figure::colorbar(const ScalarMappable& m, Axes& parent, const ColorbarOptions& opt) {
    if (&parent.figure() != this) throw InvalidValue("色标的坐标区不属于此图");
    // Keeps the mappable by address, so it must outlive the figure's drawing; a later call
    // replaces the parent's earlier bar.
    parent.impl().colorbar = Axes::Impl::ColorbarSpec{&m, opt};
}

void Figure::suptitle(const std::string& s, double fontsize) {
    impl_->suptitle = s;
    impl_->suptitle_fs = fontsize;
}

void Figure::set_facecolor(const std::string& color) { impl_->face = parse_color(color); }

void Figure::subplots_adjust(double left, double right, double bottom, double top, double wspace, double hspace) {
    for (double v : {left, right, bottom, top, wspace, hspace})
        if (!std::isfinite(v)) throw InvalidValue("无效的子图边距");
    // The negative gaps are clamped to 0 below; left/right and bottom/top are not limited to 0..1.
    if (!(left < right) || !(bottom < top)) throw InvalidValue("子图边距须满足 left < right、bottom < top");
    impl_->left = left, impl_->right = right, impl_->bottom = bottom, impl_->top = top;
    impl_->wspace = std::max(0.0, wspace), impl_->hspace = std::max(0.0, hspace);
}

// Only subplot axes are arranged. The grid is the largest nrows × ncols among them, and with no
// subplot nothing changes.
void Figure::tight_layout(double pad) {
    const double W = width_px(), H = height_px();
    int nr = 1, nc = 1;
    bool any = false;
    for (const auto& a : axes_)
        if (a->impl().subplot) nr = std::max(nr, a->impl().nrows), nc = std::max(nc, a->impl().ncols), any = true;
    if (!any) return;
    // The pad is in tick-font sizes. Example: 1.08 × 10 pt at 100 dpi is 15 px.
    const double pad_px = pad * k_tick_fs / 72.0 * dpi_;
    // Two passes: tick counts, labels and aspect boxes depend on the place size, so the second
    // pass measures with the margins that the first one set.
    for (int iter = 0; iter < 2; ++iter) {
        // A 1×1 surface suffices, since the canvas only measures.
        Surface s(1, 1);
        Canvas cv;
        cv.cr = s.cr;
        cv.pango = s.pango;
        cv.scale = dpi_ / 72.0;
        cv.W = W, cv.H = H;
        cv.measure_only = true;
        // margins needed on each side of each place, in pixels
        std::vector<double> L(nc, 0), R(nc, 0), T(nr, 0), B(nr, 0);
        for (const auto& a : axes_) {
            auto& ai = a->impl();
            if (!ai.subplot) continue;
            const Box slot = slot_of(*this, *a, W, H);
            const Box tb = draw_axes(cv, *this, *a);
            if (!tb.valid) continue;
            const int idx = ai.index - 1, row = idx / ai.ncols, col = idx % ai.ncols;
            if (col >= nc || row >= nr) continue;
            // How far each axes' decorations reach beyond its slot on each side; each row and
            // column keeps the largest reach.
            L[col] = std::max(L[col], slot.x0 - tb.x0);
            R[col] = std::max(R[col], tb.x1 - slot.x1);
            T[row] = std::max(T[row], slot.y0 - tb.y0);
            B[row] = std::max(B[row], tb.y1 - slot.y1);
        }
        double top_extra = 0;
        if (!impl_->suptitle.empty()) {
            detail::TextSpec t;
            t.text = impl_->suptitle;
            t.fontsize = impl_->suptitle_fs;
            t.va = VAlign::top;
            Box sb = detail::draw_text(cv, t, 0.5 * W, 0.02 * H);
            top_extra = sb.y1;
        }
        const double left = (L[0] + pad_px) / W;
        const double right = 1.0 - (R[nc - 1] + pad_px) / W;
        // With a figure title, the top keeps room for the title's lower edge plus the first row's
        // reach plus half a pad.
        const double top = 1.0 - (std::max(T[0] + pad_px, top_extra + T[0] + pad_px * 0.5)) / H;
        const double bottom = (B[nr - 1] + pad_px) / H;
        // When less than 5 % of the figure would remain for the plots, the layout stays as it was.
        if (!(right - left > 0.05) || !(top - bottom > 0.05)) return;  // nothing sensible fits
        double wgap = 0, hgap = 0;
        // The gap between neighbouring columns (rows) is the largest right-plus-left
        // (bottom-plus-top) reach plus a pad.
        for (int c = 0; c + 1 < nc; ++c) wgap = std::max(wgap, R[c] + L[c + 1] + pad_px);
        for (int r = 0; r + 1 < nr; ++r) hgap = std::max(hgap, B[r] + T[r + 1] + pad_px);
        double wspace = impl_->wspace, hspace = impl_->hspace;
        if (nc > 1) {
            const double cw = ((right - left) * W - (nc - 1) * wgap) / nc;
            // Gaps become fractions of the column width, the unit slot_of uses. Example: 512 px
            // for 2 columns with a 60 px gap gives cw = 226 px and wspace ≈ 0.265.
            if (cw > 1) wspace = wgap / cw;
        }
        if (nr > 1) {
            const double ch = ((top - bottom) * H - (nr - 1) * hgap) / nr;
            if (ch > 1) hspace = hgap / ch;
        }
        subplots_adjust(left, right, bottom, top, wspace, hspace);
    }
}

namespace {

// The figure pictures of a thread: one surface, kept while figures of the same size follow one
// another, so that frame after frame draws into memory that is already mapped.
struct SurfaceSlot {
    // The thread's kept surface and whether a lease currently holds it.
    std::unique_ptr<Surface> surface;
    bool in_use = false;
};
thread_local SurfaceSlot t_surface_slot;

// A surface of w x h pixels, cleared, with a fresh cairo context (no state of an earlier figure).
class SurfaceLease {
public:
    // The first lease on a thread takes the kept surface, replacing it only when the size differs;
    // a new cairo surface starts transparent.
    SurfaceLease(int w, int h) {
        SurfaceSlot& slot = t_surface_slot;
        if (!slot.in_use) {
            slot.in_use = true;
            slot_ = &slot;
            if (!slot.surface || cairo_image_surface_get_width(slot.surface->surf) != w ||
                cairo_image_surface_get_height(slot.surface->surf) != h) {
                slot.surface.reset();
                slot.surface = std::make_unique<Surface>(w, h);
                s_ = slot.surface.get();
                return;
            }
            s_ = slot.surface.get();
            // A fresh context drops clips, transforms (e.g. the tight-save translation) and source
            // left by the previous figure; Pango is rebound to it.
            cairo_destroy(s_->cr);
            s_->cr = cairo_create(s_->surf);
            pango_cairo_update_context(s_->cr, s_->pango);
            cairo_save(s_->cr);
            // Clears the reused pixels to transparent black before drawing.
            cairo_set_operator(s_->cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(s_->cr);
            cairo_restore(s_->cr);
            return;
        }
        // While the kept surface is held, a nested render gets a surface of its own, freed with
        // this lease.
        own_ = std::make_unique<Surface>(w, h);  // a render inside a render: its own surface
        s_ = own_.get();
    }
    ~SurfaceLease() {
        // Releases the slot but keeps the surface for the next figure of the same size.
        if (slot_) slot_->in_use = false;
    }
    SurfaceLease(const SurfaceLease&) = delete;
    SurfaceLease& operator=(const SurfaceLease&) = delete;
    Surface* get() const { return s_; }
    Surface* operator->() const { return s_; }

private:
    SurfaceSlot* slot_ = nullptr;
    std::unique_ptr<Surface> own_;
    Surface* s_ = nullptr;
};

struct Rendered {
    // Holds the lease, so the pixels stay valid only while this object lives.
    std::unique_ptr<SurfaceLease> surface;
    int w = 0, h = 0;
};

Rendered render_at(Figure& fig, double dpi, bool tight, double pad_inches, std::vector<DrawnText>* texts = nullptr) {
    check_dpi(dpi);
    const int W = pixels_for(fig.width_in(), dpi), H = pixels_for(fig.height_in(), dpi);
    if (W < 1 || H < 1 || W > k_max_pixels || H > k_max_pixels)
        throw InvalidValue("图幅像素尺寸无效：" + std::to_string(W) + " × " + std::to_string(H));
    double ox = 0, oy = 0;
    int outW = W, outH = H;
    // A measuring pass finds the ink box. The picture becomes that box plus the pad, rounded
    // outwards to whole pixels; it may reach beyond the figure.
    if (tight) {
        Surface m(1, 1);
        Canvas cv;
        cv.cr = m.cr;
        cv.pango = m.pango;
        cv.scale = dpi / 72.0;
        cv.W = W, cv.H = H;
        cv.measure_only = true;
        render_figure(cv, fig);
        // With no ink at all, the picture keeps the full figure size.
        if (cv.ink.valid) {
            const double pad = std::max(0.0, pad_inches) * dpi;
            // Example: ink 40.3..600.7 px with a pad of 0.1 in at 100 dpi (10 px) gives 30..611,
            // i.e. 581 px wide, drawn with a shift of -30.
            const double x0 = std::floor(cv.ink.x0 - pad), y0 = std::floor(cv.ink.y0 - pad);
            const double x1 = std::ceil(cv.ink.x1 + pad), y1 = std::ceil(cv.ink.y1 + pad);
            outW = static_cast<int>(std::clamp(x1 - x0, 1.0, double(k_max_pixels)));
            outH = static_cast<int>(std::clamp(y1 - y0, 1.0, double(k_max_pixels)));
            ox = -x0, oy = -y0;
        }
    }
    Rendered out;
    out.surface = std::make_unique<SurfaceLease>(outW, outH);
    out.w = outW, out.h = outH;
    Surface& s = *out.surface->get();
    Canvas cv;
    cv.cr = s.cr;
    cv.pango = s.pango;
    cv.scale = dpi / 72.0;
    // W and H stay the figure's size, so figure fractions still refer to the figure and not to the
    // cropped picture.
    cv.W = W, cv.H = H;
    cv.texts = texts;
    if (tight) {
        // the figure's background covers the whole (possibly larger) picture
        set_color(cv.cr, fig.impl().face);
        cairo_paint(cv.cr);
        cairo_translate(cv.cr, ox, oy);
    }
    render_figure(cv, fig);
    // Cairo needs a flush before its pixel memory is read directly.
    cairo_surface_flush(s.surf);
    return out;
}

// The rendered picture as straight-alpha RGBA rows, top first, into `buf` (its memory reused).
void to_rgba(const Rendered& r, RgbaBuffer& buf) {
    // The buffer's memory is reused when it is large enough.
    buf.width = r.w, buf.height = r.h;
    buf.pixels.resize(static_cast<std::size_t>(r.w) * r.h * 4);
    cairo_surface_t* surf = r.surface->get()->surf;
    const unsigned char* data = cairo_image_surface_get_data(surf);
    const int stride = cairo_image_surface_get_stride(surf);
    for (int y = 0; y < r.h; ++y) {
        const std::uint32_t* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* dst = &buf.pixels[static_cast<std::size_t>(y) * r.w * 4];
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            // Opaque pixels need no division and are copied directly.
            if (a == 255) {
                dst[4 * x + 0] = static_cast<std::uint8_t>(p >> 16);
                dst[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
                dst[4 * x + 2] = static_cast<std::uint8_t>(p);
                dst[4 * x + 3] = 255;
                continue;
            }
            auto un = [&](std::uint32_t c) -> std::uint8_t {
                if (a == 0) return 0;
                // Un-premultiplies with rounding. Example: alpha 128 and a stored 64 give (64·255
                // + 64)/128 = 128. Fully transparent pixels become 0, and the min guards rounding
                // past 255.
                return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            dst[4 * x + 0] = un((p >> 16) & 0xff);
            dst[4 * x + 1] = un((p >> 8) & 0xff);
            dst[4 * x + 2] = un(p & 0xff);
            dst[4 * x + 3] = static_cast<std::uint8_t>(a);
        }
    }
}

// The picture buffer of the PNG writer, one per thread, reused from figure to figure.
thread_local RgbaBuffer t_png_pixels;

}  // namespace

// Saving without a callback.
void Figure::save_png(const std::filesystem::path& path, const SaveOptions& opt) { save_png(path, opt, {}); }

void Figure::save_png(const std::filesystem::path& path, const SaveOptions& opt,
                      const std::function<void(const RgbaBuffer&)>& drawn) {
    // The thread's shared buffer, so the callback receives memory that the next save on this
    // thread overwrites.
    RgbaBuffer& px = t_png_pixels;
    {
        // The scope ends the render before writing, which returns the surface slot for the next
        // render.
        Rendered r = render_at(*this, opt.dpi.value_or(dpi_), opt.tight, opt.pad_inches);
        to_rgba(r, px);
    }
    // write_png throws on failure, so the callback runs only after a successful write.
    detail::write_png(path, px);
    if (drawn) drawn(px);
}

RgbaBuffer Figure::render_rgba() {
    // Always at the figure's own resolution and uncropped, into a fresh buffer owned by the
    // caller.
    Rendered r = render_at(*this, dpi_, false, 0.0);
    RgbaBuffer buf;
    to_rgba(r, buf);
    return buf;
}

std::vector<DrawnText> Figure::drawn_texts() {
    std::vector<DrawnText> texts;
    // A full drawing pass with the text collector attached; the picture itself is released right
    // away.
    render_at(*this, dpi_, false, 0.0, &texts);
    return texts;
}

// ---------------------------------------------------------------------------------------------

Axes::PixelBox Axes::pixel_box() const {
    // Geometry at the figure's own resolution, recomputed from the data on each call.
    const Geom g = compute_geom(fig_, *this, fig_.width_px(), fig_.height_px());
    return PixelBox{g.box.x0, g.box.y0, g.box.x1, g.box.y1};
}

std::pair<double, double> Axes::data_to_pixel(double x, double y) const {
    const Geom g = compute_geom(fig_, *this, fig_.width_px(), fig_.height_px());
    return {g.px(x), g.py(y)};
}

std::pair<double, double> Axes::pixel_to_data(double px, double py) const {
    const Geom g = compute_geom(fig_, *this, fig_.width_px(), fig_.height_px());
    // Inverse of Geom::px and py over the same box and limits, inverted limits included.
    const double x = g.x0 + (px - g.box.x0) / g.box.width() * (g.x1 - g.x0);
    const double y = g.y0 + (g.box.y1 - py) / g.box.height() * (g.y1 - g.y0);
    return {x, y};
}

std::pair<double, double> Axes::xlim() const {
    const Geom g = compute_geom(fig_, *this, fig_.width_px(), fig_.height_px());
    return {g.x0, g.x1};
}

std::pair<double, double> Axes::ylim() const {
    const Geom g = compute_geom(fig_, *this, fig_.width_px(), fig_.height_px());
    return {g.y0, g.y1};
}

}  // namespace df::plot
