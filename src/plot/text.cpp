// Text through Pango, and the process-wide font settings.
#include <cmath>
#include <mutex>

#include "plot/detail.hpp"

namespace df::plot {

namespace {
// Guards g_families and g_ascii_minus, which the setters and getters below share across threads.
std::mutex g_style_mu;
std::vector<std::string> g_families = {"DejaVu Sans", "WenQuanYi Zen Hei"};
bool g_ascii_minus = false;
}  // namespace

// Replaces the family list. An empty list becomes the single default family, and the CJK family is
// appended only when absent, so an empty input yields {"DejaVu Sans", "WenQuanYi Zen Hei"}. A CJK
// entry already present stays where it is rather than moving to the end.
void set_font_families(const std::vector<std::string>& families) {
    std::lock_guard<std::mutex> lock(g_style_mu);
    g_families = families;
    if (g_families.empty()) g_families = {"DejaVu Sans"};
    // A CJK family always closes the list, so that Chinese text never falls to empty boxes.
    bool has_cjk = false;
    for (const auto& f : g_families)
        if (f == "WenQuanYi Zen Hei") has_cjk = true;
    if (!has_cjk) g_families.push_back("WenQuanYi Zen Hei");
}

// Returns a copy taken under the lock, so callers can iterate over it while another thread
// replaces the list.
std::vector<std::string> font_families() {
    std::lock_guard<std::mutex> lock(g_style_mu);
    return g_families;
}

// A fixed list, independent of the settings above.
std::vector<std::string> simhei_font_families() { return {"SimHei", "WenQuanYi Zen Hei", "DejaVu Sans"}; }

void set_ascii_minus(bool ascii) {
    std::lock_guard<std::mutex> lock(g_style_mu);
    g_ascii_minus = ascii;
}

bool ascii_minus() {
    std::lock_guard<std::mutex> lock(g_style_mu);
    return g_ascii_minus;
}

// Truncates inches times dpi toward zero: 6.4 in at 100 dpi gives 640, while 0.005 in gives 0.5,
// which is below 1 and returns 0. NaN fails the >= test and infinity fails isfinite, so both also
// return 0.
int pixels_for(double inches, double dpi) {
    double v = inches * dpi;
    if (!(v >= 1.0) || !std::isfinite(v)) return 0;
    return static_cast<int>(v);
}

}  // namespace df::plot

namespace df::plot::detail {

// An invalid box counts as empty: adding one changes nothing, and adding to one copies the other,
// so the min and max never start from meaningless coordinates.
void Box::add(const Box& o) {
    if (!o.valid) return;
    if (!valid) {
        *this = o;
        return;
    }
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
}

void Box::add_point(double x, double y) { add(Box::of(x, y, x, y)); }

// alpha_mul scales only the alpha, so a = 0.5 with alpha_mul 0.4 gives 0.2.
void set_color(cairo_t* cr, const Color& c, double alpha_mul) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha_mul);
}

namespace {

// Families are joined with commas so Pango tries them in order. The size is absolute, in device
// units from cv.pt, and at least 1 so that zero sizes still lay out. The caller must unref the
// returned layout.
PangoLayout* make_layout(Canvas& cv, const std::string& text, double fontsize, bool bold) {
    PangoLayout* layout = pango_layout_new(cv.pango);
    std::string fam;
    for (const auto& f : font_families()) {
        if (!fam.empty()) fam += ",";
        fam += f;
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, fam.c_str());
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    double px = std::max(1.0, cv.pt(fontsize));
    pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

}  // namespace

std::pair<double, double> text_size(Canvas& cv, const std::string& text, double fontsize, bool bold) {
    PangoLayout* layout = make_layout(cv, text, fontsize, bold);
    PangoRectangle ink, logical;
    // Logical rather than ink extents, so the size matches the rectangle that draw_text aligns and
    // reports.
    pango_layout_get_extents(layout, &ink, &logical);
    g_object_unref(layout);
    return {logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
}

Box draw_text(Canvas& cv, const TextSpec& t, double x, double y, const TextBox* box) {
    // Empty text draws and records nothing and returns a default-constructed Box.
    if (t.text.empty()) return Box{};
    PangoLayout* layout = make_layout(cv, t.text, t.fontsize, t.bold);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    const double w = logical.width / double(PANGO_SCALE);
    const double h = logical.height / double(PANGO_SCALE);
    const double lx = logical.x / double(PANGO_SCALE);
    const double ly = logical.y / double(PANGO_SCALE);
    const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);

    // Rotated box of the text (in its own frame: x right, y down, origin at the layout's corner),
    // then aligned as a whole, as plotting libraries align rotated text by default.
    const double th = -t.rotation * M_PI / 180.0;  // cairo angles run clockwise
    const double c = std::cos(th), s = std::sin(th);
    // The corners of the logical rectangle are rotated and their bounds taken. At rotation 90, th
    // is -π/2, so a w by h text gets a box h wide and w tall.
    double cx[4] = {lx, lx + w, lx + w, lx};
    double cy[4] = {ly, ly, ly + h, ly + h};
    double rx0 = 1e300, ry0 = 1e300, rx1 = -1e300, ry1 = -1e300;
    for (int k = 0; k < 4; ++k) {
        double px = cx[k] * c - cy[k] * s, py = cx[k] * s + cy[k] * c;
        rx0 = std::min(rx0, px), rx1 = std::max(rx1, px);
        ry0 = std::min(ry0, py), ry1 = std::max(ry1, py);
    }
    double ox = 0, oy = 0;  // where the layout origin goes, relative to the anchor
    switch (t.ha) {
        case HAlign::left: ox = -rx0; break;
        case HAlign::center: ox = -(rx0 + rx1) / 2; break;
        case HAlign::right: ox = -rx1; break;
    }
    const bool unrotated = std::fabs(t.rotation) < 1e-9;
    switch (t.va) {
        case VAlign::top: oy = -ry0; break;
        case VAlign::center: oy = -(ry0 + ry1) / 2; break;
        case VAlign::bottom: oy = -ry1; break;
        // Only unrotated text aligns on the Pango baseline; rotated text falls back to the bottom
        // of its rotated box.
        case VAlign::baseline: oy = unrotated ? -baseline : -ry1; break;
    }
    Box out = Box::of(x + ox + rx0, y + oy + ry0, x + ox + rx1, y + oy + ry1);

    cairo_t* cr = cv.cr;
    // The background is drawn in the text's rotated frame around the logical rectangle, padded by
    // pad times the font size in pixels. The reported box grows by pad on each side, axis-aligned,
    // even when only measuring.
    if (box) {
        const double pad = box->pad * cv.pt(t.fontsize);
        Color fc = parse_color(box->facecolor);
        Color ec = parse_color(box->edgecolor);
        cairo_save(cr);
        cairo_translate(cr, x + ox, y + oy);
        cairo_rotate(cr, th);
        double bx = lx - pad, by = ly - pad, bw = w + 2 * pad, bh = h + 2 * pad;
        if (!cv.measure_only) {
            cairo_new_path(cr);
            if (box->rounded) {
                // The radius is pad, limited to half the shorter side so that the corner arcs
                // cannot overlap.
                double r = std::min(pad, std::min(bw, bh) / 2);
                cairo_new_sub_path(cr);
                cairo_arc(cr, bx + bw - r, by + r, r, -M_PI / 2, 0);
                cairo_arc(cr, bx + bw - r, by + bh - r, r, 0, M_PI / 2);
                cairo_arc(cr, bx + r, by + bh - r, r, M_PI / 2, M_PI);
                cairo_arc(cr, bx + r, by + r, r, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr);
            } else {
                cairo_rectangle(cr, bx, by, bw, bh);
            }
            if (!fc.transparent()) {
                set_color(cr, fc, box->alpha);
                cairo_fill_preserve(cr);
            }
            if (!ec.transparent()) {
                set_color(cr, ec, box->alpha);
                cairo_set_line_width(cr, cv.pt(box->linewidth));
                cairo_stroke_preserve(cr);
            }
            cairo_new_path(cr);
        }
        cairo_restore(cr);
        out.add(Box::of(out.x0 - pad, out.y0 - pad, out.x1 + pad, out.y1 + pad));
    }
    if (!cv.measure_only) {
        cairo_save(cr);
        // Uses the same origin and rotation as the computed box, so the glyphs land inside the
        // reported box.
        cairo_translate(cr, x + ox, y + oy);
        cairo_rotate(cr, th);
        set_color(cr, t.color);
        cairo_move_to(cr, 0, 0);
        pango_cairo_update_layout(cr, layout);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }
    g_object_unref(layout);
    // The ink box grows even in measure-only passes, but texts are recorded only when actually
    // drawn, so measuring leaves no duplicate records.
    cv.ink.add(out);
    if (cv.texts && !cv.measure_only) cv.texts->push_back(DrawnText{t.text, t.role, out.x0, out.y0, out.x1, out.y1});
    return out;
}

}  // namespace df::plot::detail
