/*
 * Keeps one process-wide set of test hooks in a function-local static. `set` replaces the whole
 * set and `clear` empties it; each forwarder calls its hook only when that hook is set.
 */
#include "builder/gui/windows_testing.hpp"

namespace df::builder::testing_hooks {

namespace {
Hooks& hooks() {
    static Hooks h;
    return h;
}
}  // namespace

void set(Hooks h) { hooks() = std::move(h); }
void clear() { hooks() = Hooks{}; }

void map_ready(const MapWindowAccess& access) {
    if (hooks().map_ready) hooks().map_ready(access);
}

void picker_ready(Tcl_Interp* interp) {
    if (hooks().picker_ready) hooks().picker_ready(interp);
}

const std::function<std::string()>& pick_shp() { return hooks().pick_shp; }

}  // namespace df::builder::testing_hooks
