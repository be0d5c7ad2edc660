/*
 * Keeps the vertex list and state flags of one outline and changes them on each event, calling
 * on_select_ with the whole list when an outline is completed and again after each vertex drag
 * that moved it.
 */
#include "builder/gui/polygon_tool.hpp"

#include <cmath>

namespace df::builder {

PolygonTool::PolygonTool(Report on_select, ToScreen to_screen, double grab_px)
    : on_select_(std::move(on_select)), to_screen_(std::move(to_screen)), grab_px_(grab_px) {}

// A vertex is found only within grab_px_; because of `<=`, the later of two equally distant
// vertices wins.
std::optional<std::size_t> PolygonTool::vertex_near(std::pair<double, double> screen) const {
    std::optional<std::size_t> best;
    double best_d = grab_px_;
    for (std::size_t i = 0; i < verts_.size(); ++i) {
        const auto [sx, sy] = to_screen_(verts_[i].x, verts_[i].y);
        const double d = std::hypot(sx - screen.first, sy - screen.second);
        if (d <= best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

bool PolygonTool::press(int button, ImagePoint data, std::pair<double, double> screen) {
    if (!connected_) return false;
    // On a completed outline a left press only picks the vertex to drag, and it returns false
    // because nothing moves until motion.
    if (completed_) {
        if (button != 1) return false;
        drag_ = vertex_near(screen);
        dragged_ = false;
        return false;
    }
    // A right click with fewer than three vertices is ignored.
    if (button == 3) {
        if (verts_.size() < 3) return false;
        completed_ = true;
        cursor_.reset();
        on_select_(verts_);
        return true;
    }
    if (button != 1) return false;
    // A left click near the first vertex completes the outline without adding a vertex.
    if (verts_.size() >= 3) {
        const auto [sx, sy] = to_screen_(verts_.front().x, verts_.front().y);
        if (std::hypot(sx - screen.first, sy - screen.second) <= grab_px_) {
            completed_ = true;
            cursor_.reset();
            on_select_(verts_);
            return true;
        }
    }
    verts_.push_back(data);
    cursor_ = data;
    return true;
}

bool PolygonTool::motion(ImagePoint data, std::pair<double, double>) {
    if (!connected_) return false;
    if (completed_) {
        if (!drag_) return false;
        // dragged_ records the move, so the release reports it once and not on each motion.
        verts_[*drag_] = data;
        dragged_ = true;
        return true;
    }
    if (verts_.empty()) return false;
    cursor_ = data;
    return true;
}

bool PolygonTool::release(int button) {
    if (!connected_ || button != 1 || !drag_) return false;
    drag_.reset();
    // A press and release without motion reports nothing.
    if (dragged_) {
        dragged_ = false;
        on_select_(verts_);
        return true;
    }
    return false;
}

// Starts over from any state, a completed outline included, and always reports a change.
bool PolygonTool::escape() {
    if (!connected_) return false;
    verts_.clear();
    completed_ = false;
    drag_.reset();
    dragged_ = false;
    cursor_.reset();
    return true;
}

}  // namespace df::builder
