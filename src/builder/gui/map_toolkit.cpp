#include "builder/gui/map_toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "tk/tk.hpp"

namespace df::builder {

std::pair<double, double> get_screen_inches(double max_frac_w, double max_frac_h, double dpi) {
    std::int64_t sw = 0, sh = 0;
    try {
        tk::Interp root;
        root.call({"wm", "withdraw", "."});
        if (!parse_int(root.call({"winfo", "screenwidth", "."}), sw) ||
            !parse_int(root.call({"winfo", "screenheight", "."}), sh) || !(dpi > 0))
            return {12.0, 8.0};
    } catch (const Failure&) {
        return {12.0, 8.0};  // no screen to ask (no display, or Tk failed)
    }
    return {static_cast<double>(sw) / dpi * max_frac_w, static_cast<double>(sh) / dpi * max_frac_h};
}

std::pair<double, double> auto_figsize(std::size_t img_h, std::size_t img_w, double base, double dpi,
                                       std::optional<std::pair<double, double>> allowance) {
    const auto [max_w, max_h] = allowance ? *allowance : get_screen_inches(0.9, 0.85, dpi);
    const double aspect = static_cast<double>(img_w) / static_cast<double>(std::max<std::size_t>(img_h, 1));
    double w, h;
    if (aspect >= 1.0) {
        w = base;
        h = base / aspect;
    } else {
        w = base * aspect;
        h = base;
    }
    const double scale = std::min({max_w / w, max_h / h, 1.0});
    return {w * scale, h * scale};
}

plot::ColorImage to_color_image(const DisplayImage& image) {
    plot::ColorImage ci;
    ci.rows = image.rows;
    ci.cols = image.cols;
    ci.channels = 3;
    ci.data = image.data;
    return ci;
}

void show_image_full_figure(plot::Axes& ax, const DisplayImage& image) {
    plot::ImageOptions io;
    io.origin = plot::Origin::upper;
    io.aspect_equal = true;
    ax.imshow(to_color_image(image), io);
    ax.set_position(plot::Rect{0.0, 0.0, 1.0, 1.0});
    ax.set_axis_off();
}

namespace {

// Decorations are sized in screen pixels of a map window (100 dots per inch), kept as points so
// that they look the same on any image and at any zoom: a pixel of the window is 0.72 points.
constexpr double k_points_per_screen_px = 72.0 / 100.0;

}  // namespace

void draw_north_arrow(plot::Axes& ax, std::size_t img_rows, std::size_t img_cols, double pad_px, double arrow_len_px,
                      const std::string& color) {
    (void)img_rows;
    // Tied to the image's upper-right corner, so that it moves with the image when the view is
    // zoomed or panned; its distances from that corner and its length are screen pixels.
    const double corner_x = static_cast<double>(img_cols), corner_y = 0.0;
    const double k = k_points_per_screen_px;
    plot::TextOptions to;
    to.style.fontsize = 14.0;
    to.style.color = color;
    to.style.bold = true;
    to.ha = plot::HAlign::center;
    to.va = plot::VAlign::center;
    to.offset_x = -pad_px * k;
    to.offset_y = -(pad_px + arrow_len_px + 10.0) * k;
    plot::TextBox box;
    box.facecolor = "black";
    box.alpha = 0.4;
    box.pad = 2.0 / 14.0;  // 2 points
    to.box = box;
    to.zorder = 20.0;
    plot::ArrowOptions ao;
    ao.color = color;
    ao.linewidth = 2.5;
    ao.tip_offset_x = -pad_px * k;
    ao.tip_offset_y = -(pad_px + 10.0) * k;
    ax.annotate("N", corner_x, corner_y, corner_x, corner_y, to, ao);
}

std::string depth_label_text(double h_value) { return "hmax = " + general_text(h_value) + " m"; }

ArtistList& draw_source_box(plot::Axes& ax, const std::optional<SourceOutline>& coords_image,
                            std::optional<double> h_value, ArtistList& artists) {
    if (!coords_image) return artists;
    bool drawn = false;
    double max_x = -std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    for (const Ring& ring : coords_image->rings) {
        if (ring.size() < 3) continue;
        std::vector<double> xs, ys;
        xs.reserve(ring.size() + 1);
        ys.reserve(ring.size() + 1);
        for (const ImagePoint& p : ring) {
            xs.push_back(p.x);
            ys.push_back(p.y);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
        }
        xs.push_back(ring.front().x);
        ys.push_back(ring.front().y);
        plot::LineOptions lo;
        lo.color = "red";
        lo.linestyle = "--";
        lo.linewidth = 3.0;
        lo.alpha = 0.95;
        lo.zorder = 19.0;
        artists.push_back(&ax.plot(xs, ys, lo));
        drawn = true;
    }
    if (h_value && drawn) {
        plot::TextOptions to;
        to.style.fontsize = 12.0;
        to.style.color = "white";
        to.ha = plot::HAlign::left;
        to.va = plot::VAlign::bottom;
        plot::TextBox box;
        box.facecolor = "red";
        box.alpha = 0.7;
        box.pad = 0.25;
        box.rounded = true;
        to.box = box;
        to.zorder = 20.0;
        // 12 screen pixels right of the rightmost and above the topmost vertex
        to.offset_x = 12.0 * k_points_per_screen_px;
        to.offset_y = 12.0 * k_points_per_screen_px;
        artists.push_back(&ax.text(max_x, min_y, depth_label_text(*h_value), to));
    }
    return artists;
}

void draw_monitor_point(plot::Axes& ax, const PixelPoint& p, std::size_t number, ArtistList& artists) {
    const double x = static_cast<double>(p.x), y = static_cast<double>(p.y);
    plot::LineOptions lo;
    lo.linestyle = "none";
    lo.marker = "o";
    lo.markersize = 7.0;
    lo.color = "red";
    lo.markerfacecolor = "red";
    lo.markeredgecolor = "white";
    lo.markeredgewidth = 1.2;
    lo.zorder = 15.0;
    artists.push_back(&ax.plot({x}, {y}, lo));
    plot::TextOptions to;
    to.style.fontsize = 11.0;
    to.style.color = "yellow";
    to.ha = plot::HAlign::left;
    to.va = plot::VAlign::baseline;
    plot::TextBox box;
    box.facecolor = "black";
    box.alpha = 0.35;
    box.pad = 0.2 / 11.0;  // 0.2 points
    to.box = box;
    to.zorder = 16.0;
    // 6 screen pixels right of and above the point; a label that would cover one drawn before
    // it (points close together) is moved clear of it.
    to.offset_x = 6.0 * k_points_per_screen_px;
    to.offset_y = 6.0 * k_points_per_screen_px;
    to.avoid_overlap = true;
    artists.push_back(&ax.text(x, y, "P" + std::to_string(number), to));
}

ArtistList& draw_monitor_points(plot::Axes& ax, const std::vector<PixelPoint>& points, ArtistList& artists) {
    for (std::size_t i = 0; i < points.size(); ++i) draw_monitor_point(ax, points[i], i + 1, artists);
    return artists;
}

}  // namespace df::builder

namespace df::builder {

ViewLimits zoom_limits(const ViewLimits& v, double xdata, double ydata, ScrollDirection dir, double base_scale) {
    const double scale = dir == ScrollDirection::up     ? 1.0 / base_scale
                         : dir == ScrollDirection::down ? base_scale
                                                        : 1.0;
    const double w = (v.x1 - v.x0) * scale, h = (v.y1 - v.y0) * scale;
    const ViewLimits z{xdata - w / 2, xdata + w / 2, ydata - h / 2, ydata + h / 2};
    // A step so deep that the limits (nearly) meet, or so far out that they overflow, would leave
    // a view that no later step can bring back; such a step leaves the view as it is.
    const auto span_ok = [](double a, double b) {
        return std::isfinite(a) && std::isfinite(b) &&
               std::fabs(b - a) > 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
    };
    return span_ok(z.x0, z.x1) && span_ok(z.y0, z.y1) ? z : v;
}

void PanTracker::press(int button, double x, double y, const ViewLimits& view) {
    if (button != 2 && button != 3) return;
    start_ = Start{x, y, view};
}

std::optional<ViewLimits> PanTracker::motion(double x, double y, double box_w, double box_h) const {
    if (!start_ || !(box_w > 0) || !(box_h > 0)) return std::nullopt;
    const ViewLimits& v = start_->view;
    const double dx = x - start_->x, dy = y - start_->y;
    const double dx_data = dx * (v.x1 - v.x0) / box_w;
    const double dy_data = dy * (v.y1 - v.y0) / box_h;
    return ViewLimits{v.x0 - dx_data, v.x1 - dx_data, v.y0 - dy_data, v.y1 - dy_data};
}

std::string centred_geometry(std::pair<double, double> figsize, double dpi, int screen_w, int screen_h) {
    const long long w = static_cast<long long>(figsize.first * dpi);
    const long long h = static_cast<long long>(figsize.second * dpi);
    const long long x = static_cast<long long>(std::floor((screen_w - w) / 2.0));
    const long long y = static_cast<long long>(std::floor((screen_h - h) / 2.0));
    // a window larger than the screen gets a negative offset from the left or top edge ("+-40")
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace df::builder
