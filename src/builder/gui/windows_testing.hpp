// Test hooks of the case builder's windows. A hook runs once a window is built and shown, inside
// the process, so a test can drive the window with `event generate` and close it.
#pragma once

#include <functional>
#include <string>
#include <utility>

struct Tcl_Interp;

namespace df::builder::testing_hooks {

// What a test needs of a map window: its interpreter, the canvas's path name and the canvas
// position (pixels from the top-left corner) of a data point.
struct MapWindowAccess {
    Tcl_Interp* interp = nullptr;
    std::string canvas;
    std::function<std::pair<double, double>(double, double)> data_to_canvas;
};

struct Hooks {
    std::function<void(const MapWindowAccess&)> map_ready;  // each map window
    std::function<void(Tcl_Interp*)> picker_ready;          // each feature picker window
    std::function<std::string()> pick_shp;                  // replaces the file dialog when set
};

void set(Hooks hooks);
void clear();

// Called by the windows.
void map_ready(const MapWindowAccess& access);
void picker_ready(Tcl_Interp* interp);
const std::function<std::string()>& pick_shp();

}  // namespace df::builder::testing_hooks
