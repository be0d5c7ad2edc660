/*
 * Shows a chart figure in a Tk window by rendering it into a photo image that fills a canvas, and
 * turns Tk's mouse, wheel, resize and Escape events into calls to handler lists kept per event
 * kind. Each binding runs a Tcl command defined in the constructor; that command parses Tk's
 * substituted arguments and calls the handlers in connection order. Redraws render the figure to
 * RGBA and put the pixels into the photo, and redraw_idle merges many requests into one idle
 * callback. install_zoom_pan connects zoom_limits and PanTracker to a window and a plot area,
 * turning canvas y (downwards) into display y (upwards). Tool outlines are canvas items tagged
 * "tool", so replacing them never re-renders the figure.
 */
#include "builder/gui/map_window.hpp"

#include <cmath>
#include <memory>

#include "builder/gui/windows_testing.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::builder {

namespace {

constexpr const char* kImage = "keswal_map";

// Throws InvalidValue when the argument is missing or is not a number, so a handler never gets a
// made-up zero.
double number_arg(const tk::Args& args, std::size_t i) {
    double v = 0.0;
    if (i >= args.size() || !parse_double(args[i], v)) throw InvalidValue("窗口事件参数无效");
    return v;
}

std::vector<tk::Word> canvas_item(const char* kind, const std::vector<std::pair<double, double>>& pts) {
    std::vector<tk::Word> words = {MapWindow::canvas(), "create", kind};
    for (const auto& [x, y] : pts) {
        words.emplace_back(x);
        words.emplace_back(y);
    }
    return words;
}

}  // namespace

MapWindow::MapWindow(plot::Figure& fig, double dpi) : fig_(fig), dpi_(dpi) {
    using tk::list;
    const int width = fig_.width_px(), height = fig_.height_px();
    tk_.call({"canvas", canvas(), "-width", width, "-height", height, "-highlightthickness", 0, "-borderwidth", 0,
              "-background", "white"});
    tk_.call({"pack", canvas(), "-fill", "both", "-expand", 1});
    tk_.call({"image", "create", "photo", kImage, "-width", width, "-height", height});
    tk_.call({canvas(), "create", "image", 0, 0, "-anchor", "nw", "-image", kImage, "-tags", "map"});
    // Bind only stores the script text, so the commands it names need to exist only once an event
    // fires; %b is the button and %x %y the canvas position.
    tk_.call({"bind", canvas(), "<ButtonPress>", list({"keswal_press", "%b", "%x", "%y"})});
    tk_.call({"bind", canvas(), "<ButtonRelease>", list({"keswal_release", "%b", "%x", "%y"})});
    tk_.call({"bind", canvas(), "<Motion>", list({"keswal_motion", "%x", "%y"})});
    tk_.call({"bind", canvas(), "<MouseWheel>", list({"keswal_wheel", "%D", "%x", "%y"})});
    tk_.call({"bind", canvas(), "<Configure>", list({"keswal_configure", "%w", "%h"})});
    tk_.call({"bind", ".", "<Escape>", "keswal_escape"});
    tk_.call({"focus", canvas()});

    tk_.command("keswal_press", [this](const tk::Args& a) {
        const int b = static_cast<int>(number_arg(a, 0));
        const double x = number_arg(a, 1), y = number_arg(a, 2);
        // Tk reports X11 wheel steps as presses of buttons 4 (up) and 5 (down); these go to the
        // scroll handlers and never reach the press handlers.
        if (b == 4 || b == 5) {  // X11 wheel
            for (auto& h : scroll_) h(b == 4 ? ScrollDirection::up : ScrollDirection::down, x, y);
            return;
        }
        dispatch_press(b, x, y);
    });
    tk_.command("keswal_release", [this](const tk::Args& a) {
        const int b = static_cast<int>(number_arg(a, 0));
        // Releases of the wheel buttons are dropped, so release handlers such as the pan tracker's
        // see only real buttons.
        if (b == 4 || b == 5) return;
        const double x = number_arg(a, 1), y = number_arg(a, 2);
        for (auto& h : release_) h(b, x, y);
    });
    tk_.command("keswal_motion", [this](const tk::Args& a) {
        const double x = number_arg(a, 0), y = number_arg(a, 1);
        for (auto& h : motion_) h(x, y);
    });
    tk_.command("keswal_wheel", [this](const tk::Args& a) {
        const double d = number_arg(a, 0), x = number_arg(a, 1), y = number_arg(a, 2);
        // A positive %D scrolls up; a zero delta gives `other`, which zoom_limits treats as a
        // scale of 1.
        const ScrollDirection dir = d > 0   ? ScrollDirection::up
                                    : d < 0 ? ScrollDirection::down
                                            : ScrollDirection::other;
        for (auto& h : scroll_) h(dir, x, y);
    });
    tk_.command("keswal_escape", [this](const tk::Args&) {
        for (auto& h : escape_) h();
    });
    tk_.command("keswal_configure", [this](const tk::Args& a) {
        const double w = number_arg(a, 0), h = number_arg(a, 1);
        // Below 2 pixels in either direction nothing happens, and the resize handlers are not
        // called either.
        if (w < 2 || h < 2) return;
        for (auto& handler : resized_) handler(static_cast<int>(w), static_cast<int>(h));
        // The figure changes only when the canvas differs from it; for example, 1500x1000 at dpi
        // 100 becomes 15x10 inches and gets one idle redraw.
        if (static_cast<int>(w) == fig_.width_px() && static_cast<int>(h) == fig_.height_px()) return;
        fig_.set_size_inches(w / dpi_, h / dpi_);
        redraw_idle();
    });
    tk_.command("keswal_redraw", [this](const tk::Args&) {
        // The flag is cleared before rendering, so a request made during this redraw queues a new
        // one.
        idle_pending_ = false;
        redraw_now();
    });
}

MapWindow::~MapWindow() {
    // The window goes while the handlers its commands reach are all still there.
    tk_.close();
}

void MapWindow::dispatch_press(int button, double x, double y) {
    // a handler may disconnect others; walk a copy
    auto handlers = press_;
    for (auto& h : handlers) h(button, x, y);
}

void MapWindow::set_title(const std::string& title) noexcept { tk_.try_call({"wm", "title", ".", title}); }

void MapWindow::center(std::pair<double, double> figsize, double dpi) noexcept {
    const auto sw_text = tk_.try_call({"winfo", "screenwidth", "."});
    const auto sh_text = tk_.try_call({"winfo", "screenheight", "."});
    std::int64_t sw = 0, sh = 0;
    // A failed query or an answer that is not a number leaves the window where Tk placed it.
    if (!sw_text || !sh_text || !parse_int(*sw_text, sw) || !parse_int(*sh_text, sh)) return;
    tk_.try_call({"wm", "geometry", ".", centred_geometry(figsize, dpi, static_cast<int>(sw), static_cast<int>(sh))});
}

void MapWindow::redraw_now() {
    if (!tk_.open()) return;
    const plot::RgbaBuffer buf = fig_.render_rgba();
    tk_.put_photo(kImage, buf.width, buf.height, buf.pixels);
    // Redrawn handlers run only after the photo holds the new pixels.
    for (auto& h : redrawn_) h();
}

void MapWindow::redraw_idle() {
    // At most one idle redraw is queued, so a burst of pan motions costs one render.
    if (idle_pending_ || !tk_.open()) return;
    tk_.call({"after", "idle", "keswal_redraw"});
    idle_pending_ = true;
}

void MapWindow::set_overlay(const std::vector<std::pair<double, double>>& line, bool closed,
                            const std::vector<std::pair<double, double>>& handles) {
    if (!tk_.open()) return;
    // Earlier tool items are always deleted first, so empty vectors leave no outline.
    tk_.call({canvas(), "delete", "tool"});
    // A line needs two points or more; `closed` appends the first point again, so three vertices
    // give four points.
    if (line.size() >= 2) {
        auto pts = line;
        if (closed) pts.push_back(line.front());
        auto words = canvas_item("line", pts);
        for (const char* opt : {"-fill", "black", "-width", "2", "-tags", "tool"}) words.emplace_back(opt);
        tk_.call(words);
    }
    for (const auto& [x, y] : handles) {
        // Each handle is a filled circle of 7 pixels across, centred on the point.
        auto words = canvas_item("oval", {{x - 3.5, y - 3.5}, {x + 3.5, y + 3.5}});
        for (const char* opt : {"-outline", "black", "-fill", "black", "-tags", "tool"}) words.emplace_back(opt);
        tk_.call(words);
    }
}

void MapWindow::run(const std::function<std::pair<double, double>(double, double)>& data_to_canvas) {
    // The figure is rendered and the window updated before the test hook runs; tk_.run then
    // returns only when the window is closed.
    redraw_now();
    tk_.call({"update"});
    testing_hooks::map_ready(testing_hooks::MapWindowAccess{tk_.get(), canvas(), data_to_canvas});
    tk_.run();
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
        // Only scrolls over this plot area zoom it, and the zoom is redrawn at once.
        if (win.figure().axes_at(x, y) != &ax) return;
        const auto [xd, yd] = ax.pixel_to_data(x, y);
        apply_view(ax, zoom_limits(view_of(ax), xd, yd, dir, base_scale));
        win.redraw_now();
    });
    // The press, motion and release handlers share one tracker, which lives as long as any of
    // them.
    auto pan = std::make_shared<PanTracker>();
    win.on_press(
        [&win, &ax, pan](int button, double x, double y) { pan->press(button, x, win.height_px() - y, view_of(ax)); });
    win.on_motion([&win, &ax, pan](double x, double y) {
        const auto box = ax.pixel_box();
        // Motion yields nothing without a drag or with a plot box of zero size.
        if (auto v = pan->motion(x, win.height_px() - y, box.width(), box.height())) {
            apply_view(ax, *v);
            win.redraw_idle();
        }
    });
    // Any release ends the drag, including a left release.
    win.on_release([pan](int, double, double) { pan->release(); });
}

}  // namespace df::builder
