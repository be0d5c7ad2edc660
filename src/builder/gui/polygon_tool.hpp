// The polygon-drawing tool of the source-area window, without any window: it turns presses,
// motions, releases and the Escape key into an outline and reports the whole vertex list each
// time an outline is completed or edited.
//
// Gestures: a left click places a vertex; a right click (with three vertices or more) or a left
// click on the first vertex completes the outline; on a completed outline a left drag moves the
// vertex under the cursor; Escape starts over. Vertices are in data coordinates; the hit tests
// use the display positions that `to_screen` gives.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

class PolygonTool {
public:
    using Report = std::function<void(const std::vector<ImagePoint>&)>;
    using ToScreen = std::function<std::pair<double, double>(double, double)>;

    // `grab_px`: how close (in display pixels) a press must be to a vertex to take it.
    PolygonTool(Report on_select, ToScreen to_screen, double grab_px = 10.0);

    // Events: the position in data coordinates and in display pixels (any consistent origin).
    // Each returns true when the tool's picture changed.
    bool press(int button, ImagePoint data, std::pair<double, double> screen);
    bool motion(ImagePoint data, std::pair<double, double> screen);
    bool release(int button);
    bool escape();

    // Disconnected from the mouse (after a shapefile was taken); hidden: drawn no more.
    void disconnect() {
        connected_ = false;
        drag_.reset();
        cursor_.reset();
    }
    void hide() { visible_ = false; }
    bool connected() const { return connected_; }
    bool visible() const { return visible_; }

    const std::vector<ImagePoint>& vertices() const { return verts_; }
    bool completed() const { return completed_; }
    // The point the rubber band runs to while an outline is under way.
    const std::optional<ImagePoint>& cursor() const { return cursor_; }

private:
    std::optional<std::size_t> vertex_near(std::pair<double, double> screen) const;

    Report on_select_;
    ToScreen to_screen_;
    double grab_px_;
    std::vector<ImagePoint> verts_;
    bool completed_ = false;
    bool connected_ = true;
    bool visible_ = true;
    std::optional<std::size_t> drag_;
    bool dragged_ = false;
    std::optional<ImagePoint> cursor_;
};

}  // namespace df::builder
