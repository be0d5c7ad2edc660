// The statistics charts, drawn with the project's chart library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "plot/figure.hpp"
#include "stats/background.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"

namespace df {

namespace {

// Builds save options with only the dpi set; each chart here passes the same dpi its figure was
// created with (150 or 300), so the saved PNG keeps the figure's pixel size.
plot::SaveOptions at_dpi(double dpi) {
    plot::SaveOptions o;
    o.dpi = dpi;
    return o;
}

// Formats a record time for a frame title with one decimal, e.g. 12.34 gives "12.3".
std::string one_decimal(double t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", t);
    return buf;
}

// Finite range of a grid; false when it holds no finite value or a single one.
bool has_range(const Grid& g) {
    // lo starts at +infinity and hi at −infinity, so a grid with no finite value leaves lo < hi
    // false; a grid whose finite values are all equal, e.g. {NaN, 2, 2}, ends with lo = hi = 2 and
    // also gives false.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : g.values())
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    return lo < hi;
}

}  // namespace

// rho * (h * v^2) is in pascals, and dividing by 1000 gives kPa: rho = 2000 and a logged 5 give 10
// kPa. The result has one entry per logged impact value.
std::vector<double> monitor_impact_kpa(const MonitorSeries& s, double rho) {
    // The log holds h * v^2 (no density, no unit change).
    std::vector<double> kpa(s.impact.size());
    for (std::size_t k = 0; k < kpa.size(); ++k) kpa[k] = rho * s.impact[k] / 1000.0;
    return kpa;
}

// Scales each stress term by the density to get pascals, e.g. 0.5 with rho = 1800 gives 900 Pa; an
// empty input gives an empty result.
std::vector<double> stress_in_pascals(const std::vector<double>& kinematic, double rho) {
    std::vector<double> pa(kinematic.size());
    for (std::size_t k = 0; k < pa.size(); ++k) pa[k] = kinematic[k] * rho;
    return pa;
}

// The thickness grid is drawn with its first row at the bottom, spanning the first to last
// coordinates; rows index yo and columns index xo, so both must be non-empty and match the grid's
// shape. A marker is placed only when its row is not −1.
void draw_flow_marker_frame(const Grid& h, const std::vector<double>& xo, const std::vector<double>& yo,
                            const RecordStats& s, double t, const std::string& out_png) {
    plot::Figure fig(8, 6, 150);
    auto& ax = fig.add_subplot();
    plot::ImageOptions io;
    io.cmap = "viridis";
    io.origin = plot::Origin::lower;
    io.extent = plot::Extent{xo.front(), xo.back(), yo.front(), yo.back()};
    auto& im = ax.imshow(plot::borrowed_grid(h), io);
    // speed_row is −1 when the speed grid held only NaN, and then no "Max Speed" marker is drawn.
    if (s.speed_row >= 0) {
        plot::ScatterOptions so;
        so.color = "red";
        so.marker = "x";
        so.label = "Max Speed";
        ax.scatter({xo[static_cast<std::size_t>(s.speed_col)]}, {yo[static_cast<std::size_t>(s.speed_row)]}, so);
    }
    if (s.thickness_row >= 0) {
        plot::ScatterOptions so;
        so.color = "yellow";
        so.marker = "+";
        so.label = "Max Thickness";
        ax.scatter({xo[static_cast<std::size_t>(s.thickness_col)]}, {yo[static_cast<std::size_t>(s.thickness_row)]},
                   so);
    }
    ax.set_title("t = " + one_decimal(t) + " s");
    ax.legend();
    plot::ColorbarOptions cb;
    cb.label = "Thickness (m)";
    cb.shrink = 0.9;
    fig.colorbar(im, ax, cb);
    fig.save_png(out_png, at_dpi(150));
}

// Draws the last record's thickness as grey contours, then the positions of each record's maximum
// as dots coloured by that maximum, with axes clipped to the full coordinate range. px, py and
// values are read at the same index, so values must be at least as long as px and py.
void draw_trajectory_chart(const Grid& h_last, const std::vector<double>& xo, const std::vector<double>& yo,
                           const std::vector<double>& px, const std::vector<double>& py,
                           const std::vector<double>& values, const std::string& cmap, const std::string& clabel,
                           const std::string& title, const std::string& out_png) {
    plot::Figure fig(8, 6, 150);
    auto& ax = fig.add_subplot();
    // A flat last record has no contour lines to draw.
    if (has_range(h_last)) {
        plot::ContourOptions co;
        co.levels = 10;
        co.colors = "gray";
        co.linewidth = 0.8;
        auto& cs = ax.contour(xo, yo, h_last, co);
        plot::ClabelOptions lo;
        lo.fontsize = 8;
        lo.fmt = "%.1f";
        lo.inline_ = true;
        ax.clabel(cs, lo);
    }
    // Records without a maximum (nothing but NaN) have no position to mark.
    std::vector<double> x, y, v;
    // A record whose maximum was not found has NaN coordinates and is left out; the three filtered
    // lists stay aligned, so the colour of each dot matches its own position.
    for (std::size_t i = 0; i < px.size(); ++i)
        if (std::isfinite(px[i]) && std::isfinite(py[i]) && !std::isnan(values[i]))
            x.push_back(px[i]), y.push_back(py[i]), v.push_back(values[i]);
    plot::ScatterOptions so;
    so.values = v;
    so.cmap = cmap;
    so.size = 60;
    so.edgecolor = "black";
    so.linewidth = 0.5;
    so.zorder = 10;
    auto& sc = ax.scatter(x, y, so);
    plot::ColorbarOptions cb;
    cb.label = clabel;
    fig.colorbar(sc, ax, cb);
    ax.set_title(title);
    ax.set_xlabel("x (m)");
    ax.set_ylabel("y (m)");
    // Limits come from the smallest and largest coordinates, not the first and last, so descending
    // coordinates also work; xo and yo must not be empty, since the iterators are dereferenced.
    const auto [xmin, xmax] = std::minmax_element(xo.begin(), xo.end());
    const auto [ymin, ymax] = std::minmax_element(yo.begin(), yo.end());
    ax.set_xlim(*xmin, *xmax);
    ax.set_ylim(*ymin, *ymax);
    ax.set_aspect_equal(true);
    fig.save_png(out_png, at_dpi(150));
}

// Draws a "maximum" curve and an "average" curve against time with their legend labels; only the
// lower y-limit is fixed, at 0, and the upper one is left to the chart library.
void draw_curve_chart(const std::vector<double>& time, const std::vector<double>& maxv, const std::string& max_color,
                      const std::string& max_label, const std::vector<double>& avgv, const std::string& avg_color,
                      const std::string& avg_label, const std::string& title, const std::string& ylabel,
                      const std::string& out_png) {
    plot::Figure fig(8, 5, 150);
    auto& ax = fig.add_subplot();
    plot::LineOptions a;
    a.color = max_color;
    a.label = max_label;
    ax.plot(time, maxv, a);
    plot::LineOptions b;
    b.color = avg_color;
    b.label = avg_label;
    ax.plot(time, avgv, b);
    ax.set_title(title);
    ax.set_xlabel("Time (s)");
    ax.set_ylabel(ylabel);
    ax.set_ylim_bottom(0.0);
    ax.legend();
    ax.grid(true);
    fig.save_png(out_png, at_dpi(150));
}

// Creates the output folder, then builds three charts (thickness, velocity, impact) with one line
// per monitor key in the log's iteration order, and saves them into out_dir.
void plot_monitor_log(const OrderedMap<MonitorSeries>& monitor_log, double rho, const std::string& out_dir) {
    make_dirs(out_dir);
    // The font families and ASCII minus are set before any figure is built; the titles and axis
    // labels below are Chinese text.
    plot::set_font_families(plot::simhei_font_families());
    plot::set_ascii_minus(true);

    plot::Figure f_h(10, 6), f_v(10, 6), f_i(10, 6);
    auto& ax_h = f_h.add_subplot();
    auto& ax_v = f_v.add_subplot();
    auto& ax_i = f_i.add_subplot();
    for (const auto& [key, s] : monitor_log) {
        plot::LineOptions o;
        o.label = key;
        ax_h.plot(s.time, s.h, o);
        ax_v.plot(s.time, s.v, o);
        // Impact is converted to kPa series by series so that it matches the "(kPa)" axis label.
        ax_i.plot(s.time, monitor_impact_kpa(s, rho), o);
    }
    struct Chart {
        plot::Figure& fig;
        plot::Axes& ax;
        const char* title;
        const char* ylabel;
        const char* file;
        const char* what;
    };
    // Each entry ties a figure to its axes, title, y-label, file name and the word used in the
    // console message, so the three charts share the finishing loop below.
    const Chart charts[] = {
        {f_h, ax_h, "厚度随时间变化", "埋深 (m)", "thickness_curve.png", "厚度"},
        {f_v, ax_v, "速度随时间变化", "速度 (m/s)", "velocity_curve.png", "速度"},
        {f_i, ax_i, "冲击力随时间变化", "冲击力 (kPa)", "impact_curve.png", "冲击力"},
    };
    for (const auto& c : charts) {
        c.ax.set_title(c.title);
        c.ax.set_xlabel("时间 (s)");
        c.ax.set_ylabel(c.ylabel);
        c.ax.grid(true);
        c.ax.legend();
        c.fig.tight_layout();
        // Saved with default options, with no dpi given; the console line names the folder, not
        // the file.
        c.fig.save_png(std::filesystem::path(out_dir) / c.file);
        print_line(std::string("✅ 已绘制监测点 ") + c.what + " 变化曲线图：" + out_dir);
    }
}

// Plots the three shear-stress terms logged in the history against its "time" column, each
// converted to pascals with rho, and saves the figure at 300 dpi.
void plot_tau_contributions(const History& history, double rho, const std::string& save_path) {
    const auto& time = history.at("time");
    plot::Figure fig(10, 6, 300);
    auto& ax = fig.add_subplot();
    const std::pair<const char*, const char*> curves[] = {
        {"tau_lam_c", "λ·c"}, {"tau_mu_p", "μ·p"}, {"tau_dyn", "(1−λ)ρgu²/ξ"}};
    for (const auto& [key, label] : curves) {
        plot::LineOptions o;
        o.label = label;
        o.linewidth = 2;
        ax.plot(time, stress_in_pascals(history.at(key), rho), o);
    }
    ax.set_xlabel("时间 (s)");
    ax.set_ylabel("剪应力贡献 (Pa)");
    ax.set_title("MCV 模型三项阻力贡献演化");
    ax.legend();
    ax.grid(true);
    fig.tight_layout();
    fig.save_png(save_path, at_dpi(300));
}

// The colour range runs from 0 to the overlay's own vmax, so maps of different overlays are each
// scaled to their own maximum; the size is fixed at 6 x 5 inches at 200 dpi.
void draw_max_map(const Background* bg, const Overlay& ov, const Extent& value_extent, const std::string& out_png,
                  const std::string& title, const std::string& clabel, double alpha) {
    ValueMapStyle style;
    style.width_in = 6.0;
    style.height_in = 5.0;
    style.dpi = 200.0;
    style.title = title;
    style.clabel = clabel;
    style.vmin = 0.0;
    style.vmax = ov.vmax;
    style.alpha = alpha;
    style.colorbar_shrink = 0.75;
    draw_value_map(bg, ov.values, value_extent, style, out_png);
}

}  // namespace df
