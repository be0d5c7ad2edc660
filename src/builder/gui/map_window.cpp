#include "builder/gui/map_window.hpp"

#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <memory>

#include "builder/gui/windows_testing.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::builder {

namespace {

double number_arg(const std::vector<std::string>& args, std::size_t i) {
    double v = 0.0;
    if (i >= args.size() || !parse_double(args[i], v)) throw InvalidValue("窗口事件参数无效");
    return v;
}

std::string coords_text(const std::vector<std::pair<double, double>>& pts) {
    std::string s;
    for (const auto& [x, y] : pts) s += float_text(x) + " " + float_text(y) + " ";
    return s;
}

}  // namespace

MapWindow::MapWindow(plot::Figure& fig, double dpi) : fig_(fig), dpi_(dpi) {
    app_.set_var("keswal_w", std::to_string(fig_.width_px()));
    app_.set_var("keswal_h", std::to_string(fig_.height_px()));
    app_.eval(R"TCL(
canvas .c -width $keswal_w -height $keswal_h -highlightthickness 0 -borderwidth 0 -background white
pack .c -fill both -expand 1
image create photo keswal_map -width $keswal_w -height $keswal_h
.c create image 0 0 -anchor nw -image keswal_map -tags map
bind .c <ButtonPress> {keswal_press %b %x %y}
bind .c <ButtonRelease> {keswal_release %b %x %y}
bind .c <Motion> {keswal_motion %x %y}
bind .c <MouseWheel> {keswal_wheel %D %x %y}
bind .c <Configure> {keswal_configure %w %h}
bind . <Escape> {keswal_escape}
focus .c
)TCL");
    app_.command("keswal_press", [this](const std::vector<std::string>& a) {
        const int b = static_cast<int>(number_arg(a, 0));
        const double x = number_arg(a, 1), y = number_arg(a, 2);
        if (b == 4 || b == 5) {  // X11 wheel
            for (auto& h : scroll_) h(b == 4 ? ScrollDirection::up : ScrollDirection::down, x, y);
            return;
        }
        dispatch_press(b, x, y);
    });
    app_.command("keswal_release", [this](const std::vector<std::string>& a) {
        const int b = static_cast<int>(number_arg(a, 0));
        if (b == 4 || b == 5) return;
        const double x = number_arg(a, 1), y = number_arg(a, 2);
        for (auto& h : release_) h(b, x, y);
    });
    app_.command("keswal_motion", [this](const std::vector<std::string>& a) {
        const double x = number_arg(a, 0), y = number_arg(a, 1);
        for (auto& h : motion_) h(x, y);
    });
    app_.command("keswal_wheel", [this](const std::vector<std::string>& a) {
        const double d = number_arg(a, 0), x = number_arg(a, 1), y = number_arg(a, 2);
        const ScrollDirection dir = d > 0 ? ScrollDirection::up : d < 0 ? ScrollDirection::down : ScrollDirection::other;
        for (auto& h : scroll_) h(dir, x, y);
    });
    app_.command("keswal_escape", [this](const std::vector<std::string>&) {
        for (auto& h : escape_) h();
    });
    app_.command("keswal_configure", [this](const std::vector<std::string>& a) {
        const double w = number_arg(a, 0), h = number_arg(a, 1);
        if (w < 2 || h < 2) return;
        if (static_cast<int>(w) == fig_.width_px() && static_cast<int>(h) == fig_.height_px()) return;
        fig_.set_size_inches(w / dpi_, h / dpi_);
        redraw_idle();
    });
}

MapWindow::~MapWindow() {
    if (idle_pending_) Tcl_CancelIdleCall(&MapWindow::idle_redraw, this);
}

void MapWindow::dispatch_press(int button, double x, double y) {
    // a handler may disconnect others; walk a copy
    auto handlers = press_;
    for (auto& h : handlers) h(button, x, y);
}

void MapWindow::set_title(const std::string& title) noexcept {
    try {
        app_.set_var("keswal_title", title);
        app_.try_eval("wm title . $keswal_title");
    } catch (...) {
    }
}

void MapWindow::center(std::pair<double, double> figsize, double dpi) noexcept {
    try {
        if (!app_.try_eval("list [winfo screenwidth .] [winfo screenheight .]")) return;
        const auto sizes = app_.result_list();
        std::int64_t sw = 0, sh = 0;
        if (sizes.size() != 2 || !parse_int(sizes[0], sw) || !parse_int(sizes[1], sh)) return;
        app_.set_var("keswal_geometry", centred_geometry(figsize, dpi, static_cast<int>(sw), static_cast<int>(sh)));
        app_.try_eval("wm geometry . $keswal_geometry");
    } catch (...) {
    }
}

void MapWindow::redraw_now() {
    if (!app_.open()) return;
    plot::RgbaBuffer buf = fig_.render_rgba();
    Tk_PhotoHandle photo = Tk_FindPhoto(app_.interp(), "keswal_map");
    if (!photo) throw Failure("Tk 图像不存在");
    Tk_PhotoImageBlock block;
    block.pixelPtr = buf.pixels.data();
    block.width = buf.width;
    block.height = buf.height;
    block.pitch = buf.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    if (Tk_PhotoSetSize(app_.interp(), photo, buf.width, buf.height) != TCL_OK ||
        Tk_PhotoPutBlock(app_.interp(), photo, &block, 0, 0, buf.width, buf.height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        throw Failure(std::string("无法显示图像：") + app_.result());
    for (auto& h : redrawn_) h();
}

void MapWindow::idle_redraw(void* self) {
    auto* w = static_cast<MapWindow*>(self);
    w->idle_pending_ = false;
    try {
        w->redraw_now();
    } catch (const std::exception& e) {
        print_line(std::string("❌ ") + e.what());
    }
}

void MapWindow::redraw_idle() {
    if (idle_pending_) return;
    idle_pending_ = true;
    Tcl_DoWhenIdle(&MapWindow::idle_redraw, this);
}

void MapWindow::set_overlay(const std::vector<std::pair<double, double>>& line, bool closed,
                            const std::vector<std::pair<double, double>>& handles) {
    if (!app_.open()) return;
    app_.eval(".c delete tool");
    if (line.size() >= 2) {
        auto pts = line;
        if (closed) pts.push_back(line.front());
        app_.set_var("keswal_coords", coords_text(pts));
        app_.eval(".c create line {*}$keswal_coords -fill black -width 2 -tags tool");
    }
    for (const auto& [x, y] : handles) {
        app_.set_var("keswal_coords", coords_text({{x - 3.5, y - 3.5}, {x + 3.5, y + 3.5}}));
        app_.eval(".c create oval {*}$keswal_coords -outline black -fill black -tags tool");
    }
}

void MapWindow::run(const std::function<std::pair<double, double>(double, double)>& data_to_canvas) {
    redraw_now();
    app_.try_eval("update");
    testing_hooks::map_ready(testing_hooks::MapWindowAccess{app_.interp(), canvas(), data_to_canvas});
    app_.run();
}

ViewLimits view_of(const plot::Axes& ax) {
    const auto [x0, x1] = ax.xlim();
    const auto [y0, y1] = ax.ylim();
    return ViewLimits{x0, x1, y0, y1};
}

void apply_view(plot::Axes& ax, const ViewLimits& v) {
    ax.set_xlim(v.x0, v.x1);
    ax.set_ylim(v.y0, v.y1);
}

void install_zoom_pan(MapWindow& win, plot::Axes& ax, double base_scale) {
    win.on_scroll([&win, &ax, base_scale](ScrollDirection dir, double x, double y) {
        if (win.figure().axes_at(x, y) != &ax) return;
        const auto [xd, yd] = ax.pixel_to_data(x, y);
        apply_view(ax, zoom_limits(view_of(ax), xd, yd, dir, base_scale));
        win.redraw_now();
    });
    auto pan = std::make_shared<PanTracker>();
    win.on_press([&win, &ax, pan](int button, double x, double y) {
        pan->press(button, x, win.height_px() - y, view_of(ax));
    });
    win.on_motion([&win, &ax, pan](double x, double y) {
        const auto box = ax.pixel_box();
        if (auto v = pan->motion(x, win.height_px() - y, box.width(), box.height())) {
            apply_view(ax, *v);
            win.redraw_idle();
        }
    });
    win.on_release([pan](int, double, double) { pan->release(); });
}

}  // namespace df::builder
