// Helpers shared by the case builder's map windows and its overview picture: the screen size,
// the figure size fitted to the image and the screen, the display image on a plot area, the
// north arrow, the source outline with its depth label and the numbered monitor points.
// All positions are image-pixel coordinates (x the column, y the row, row 0 at the top).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/gui/builder_types.hpp"
#include "plot/figure.hpp"

namespace df::builder {

// The items drawn by the helpers below, in drawing order; a caller that saves a picture keeps
// them so that they are on the saved picture.
using ArtistList = std::vector<const plot::Artist*>;

// Screen allowance in inches: (screen width / dpi * max_frac_w, screen height / dpi * max_frac_h)
// from a hidden Tk root window; (12.0, 8.0) when no screen can be asked.
std::pair<double, double> get_screen_inches(double max_frac_w = 0.9, double max_frac_h = 0.85, double dpi = 100.0);

// Figure size for an image: the longer side `base` inches, shrunk (never enlarged) to fit the
// allowance. The allowance is that of get_screen_inches(dpi) unless given.
std::pair<double, double> auto_figsize(std::size_t img_h, std::size_t img_w, double base = 15.0, double dpi = 100.0,
                                       std::optional<std::pair<double, double>> allowance = std::nullopt);

// The display image as a colour image for a plot area.
plot::ColorImage to_color_image(const DisplayImage& image);

// Shows the image with its first row at the top, one data unit per pixel, the plot area over the
// whole figure, no axes.
void show_image_full_figure(plot::Axes& ax, const DisplayImage& image);

// Decorations are sized in screen pixels of a map window (100 dots per inch), drawn as points, so
// they look the same on a small and a large image, at any zoom and in the overview picture.
//
// North arrow: the text "N" pad_px left of and pad_px + arrow_len_px + 10 below the image's
// upper-right corner, with an arrow to its tip arrow_len_px higher; it moves with the image.
// Not recorded in any artist list.
void draw_north_arrow(plot::Axes& ax, std::size_t img_rows, std::size_t img_cols, double pad_px = 60.0,
                      double arrow_len_px = 80.0, const std::string& color = "white");

// Source outline: each ring of three or more vertices as a closed red dashed line; with a depth,
// the label "hmax = <depth> m" 12 screen pixels right of the rightmost and 12 above the topmost
// vertex.
// Appends what it draws to `artists` and returns it.
ArtistList& draw_source_box(plot::Axes& ax, const std::optional<SourceOutline>& coords_image,
                            std::optional<double> h_value, ArtistList& artists);

// Numbered monitor points: a marker at each point and its label "P<k>" 6 screen pixels right of
// and above it; a label that would cover an earlier one is moved clear of it. Appends marker,
// label, marker, label... to `artists` and returns it.
ArtistList& draw_monitor_points(plot::Axes& ax, const std::vector<PixelPoint>& points, ArtistList& artists);
// One numbered point (the monitor-point window adds them one click at a time).
void draw_monitor_point(plot::Axes& ax, const PixelPoint& p, std::size_t number, ArtistList& artists);

// "hmax = 2.5 m"
std::string depth_label_text(double h_value);

}  // namespace df::builder

namespace df::builder {

// ---- view changes (plain arithmetic, the window applies the results) ------------------------

// A plot area's limits: x as (left, right), y as (bottom, top); either may run backwards.
struct ViewLimits {
    double x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;
    bool operator==(const ViewLimits&) const = default;
};

enum class ScrollDirection { up, down, other };

// Wheel zoom about the cursor: the view shrinks by 1/base_scale (up) or grows by base_scale
// (down), keeps its orientation and is centred on the cursor position (xdata, ydata).
ViewLimits zoom_limits(const ViewLimits& view, double xdata, double ydata, ScrollDirection dir,
                       double base_scale = 1.2);

// Panning with the middle or right button. Positions are display pixels counted from the
// lower-left corner, y upwards. The state lives from a press to the next release.
class PanTracker {
public:
    // A press of button 2 or 3 starts a drag from the current view; other buttons do nothing.
    void press(int button, double x, double y, const ViewLimits& view);
    // The view for the cursor at (x, y), or nothing when no drag is under way. `box_w` and
    // `box_h` are the plot area's size in display pixels.
    std::optional<ViewLimits> motion(double x, double y, double box_w, double box_h) const;
    // Any release ends the drag.
    void release() { start_.reset(); }
    bool dragging() const { return start_.has_value(); }

private:
    struct Start {
        double x, y;
        ViewLimits view;
    };
    std::optional<Start> start_;
};

// Geometry text that centres a window of figsize inches at dpi on a screen: "WxH+X+Y".
std::string centred_geometry(std::pair<double, double> figsize, double dpi, int screen_w, int screen_h);

}  // namespace df::builder
