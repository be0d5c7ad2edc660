// A Tk window that shows a chart figure (rendered into a photo image on a canvas) and passes
// the mouse on. Positions given to the handlers are canvas pixels from the top-left corner,
// which are the figure's pixels. The polygon-drawing tool's lines are canvas items over the
// picture, so drawing them never redraws the figure.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builder/gui/map_toolkit.hpp"
#include "plot/figure.hpp"
#include "tk/tk.hpp"

namespace df::builder {

class MapWindow {
public:
    // Creates the window with the figure's pixel size; `dpi` as the figure was made (a resized
    // window resizes the figure at that resolution).
    explicit MapWindow(plot::Figure& fig, double dpi = 100.0);
    ~MapWindow();
    MapWindow(const MapWindow&) = delete;
    MapWindow& operator=(const MapWindow&) = delete;

    tk::Interp& tk() { return tk_; }
    plot::Figure& figure() { return fig_; }
    static const char* canvas() { return ".c"; }

    void set_title(const std::string& title) noexcept;                    // failures ignored
    void center(std::pair<double, double> figsize, double dpi) noexcept;  // failures ignored

    // Handlers, called in the order connected.
    using ButtonHandler = std::function<void(int button, double x, double y)>;
    using MotionHandler = std::function<void(double x, double y)>;
    using ScrollHandler = std::function<void(ScrollDirection dir, double x, double y)>;
    using SizeHandler = std::function<void(int width, int height)>;
    void on_press(ButtonHandler h) { press_.push_back(std::move(h)); }
    void on_release(ButtonHandler h) { release_.push_back(std::move(h)); }
    void on_motion(MotionHandler h) { motion_.push_back(std::move(h)); }
    void on_scroll(ScrollHandler h) { scroll_.push_back(std::move(h)); }
    void on_escape(std::function<void()> h) { escape_.push_back(std::move(h)); }
    void on_redrawn(std::function<void()> h) { redrawn_.push_back(std::move(h)); }
    // The canvas has a new size, in pixels (each time Tk lays it out, the first time included).
    void on_resized(SizeHandler h) { resized_.push_back(std::move(h)); }
    // Disconnects all button-press handlers (the monitor-point window's click handler).
    void clear_press_handlers() { press_.clear(); }

    void redraw_now();
    void redraw_idle();

    // The drawing tool's picture: a line through `line` (closed back to its start when
    // `closed`) and a handle at each of `handles`; canvas pixels. Empty vectors remove it.
    void set_overlay(const std::vector<std::pair<double, double>>& line, bool closed,
                     const std::vector<std::pair<double, double>>& handles);

    // Shows the window, calls the test hook and processes events until it is closed.
    void run(const std::function<std::pair<double, double>(double, double)>& data_to_canvas);
    void close() { tk_.close(); }
    bool open() const { return tk_.open(); }

    // Height of the canvas in pixels (display y = height - canvas y).
    double height_px() const { return static_cast<double>(fig_.height_px()); }

private:
    void dispatch_press(int button, double x, double y);

    plot::Figure& fig_;
    double dpi_;
    bool idle_pending_ = false;
    std::vector<ButtonHandler> press_, release_;
    std::vector<MotionHandler> motion_;
    std::vector<ScrollHandler> scroll_;
    std::vector<std::function<void()>> escape_, redrawn_;
    std::vector<SizeHandler> resized_;
    // Last: its commands reach the members above, so it goes first.
    tk::Interp tk_;
};

// Wheel zoom about the cursor on `ax` (redrawn at once) and panning with the middle or right
// button (redrawn when idle), as the map windows install them.
void install_zoom_pan(MapWindow& win, plot::Axes& ax, double base_scale = 1.2);

// The plot area's limits as a view, and back.
ViewLimits view_of(const plot::Axes& ax);
void apply_view(plot::Axes& ax, const ViewLimits& v);

}  // namespace df::builder
