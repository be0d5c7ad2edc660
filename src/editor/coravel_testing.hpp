// Test hooks of the parameter editor: tests drive the real window from inside the process.
#pragma once

struct Tcl_Interp;

namespace df::coravel_testing {

using Hook = void (*)(Tcl_Interp* interp, void* data);

struct Hooks {
    Hook tk_ready = nullptr;      // right after Tk starts, before any window or message box
    Hook window_built = nullptr;  // once the editor window is built, before its event loop
    void* data = nullptr;
};

// Installs hooks for the following dialogs (pass {} to remove them).
void set_hooks(const Hooks& hooks);

}  // namespace df::coravel_testing
