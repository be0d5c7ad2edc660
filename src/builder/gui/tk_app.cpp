/*
 * Wraps one Tcl interpreter with Tk loaded. Scripts are evaluated at global level, values go in as
 * Tcl objects, and C++ callbacks become Tcl commands whose storage the TkApp owns. The event loop
 * runs until the main window "." is destroyed, either by the user or by close.
 */
#include "builder/gui/tk_app.hpp"

#include <tcl.h>
#include <tk.h>

#include <cstdlib>
#include <exception>

#include "common/console.hpp"
#include "common/errors.hpp"

namespace df::builder {

namespace {

// Argument 0 is the command name and is skipped. Errors are printed and swallowed, and the result
// is always an empty TCL_OK, so the calling script or binding carries on.
int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* fn = static_cast<TkApp::Command*>(data);
    std::vector<std::string> args;
    for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
    try {
        (*fn)(args);
    } catch (const std::exception& e) {
        print_line(std::string("❌ ") + e.what());
    } catch (...) {
        print_line("❌ 未知错误");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

TkApp::TkApp() {
    // The static's initialisation runs Tcl_FindExecutable once per process, however many TkApp
    // objects are made.
    static const bool found = (Tcl_FindExecutable(nullptr), true);
    (void)found;
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        // The message is copied before the interpreter that owns it is deleted.
        const std::string msg = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Failure("无法启动 Tk 窗口：" + msg);
    }
}

TkApp::~TkApp() {
    if (!interp_) return;
    close();
    Tcl_DeleteInterp(interp_);
}

void TkApp::eval(const std::string& script) {
    if (Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        throw Failure(std::string("Tk 错误：") + Tcl_GetStringResult(interp_));
}

bool TkApp::try_eval(const std::string& script) noexcept {
    return Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL) == TCL_OK;
}

std::string TkApp::result() const { return Tcl_GetStringResult(interp_); }

std::vector<std::string> TkApp::result_list() const {
    std::vector<std::string> out;
    Tcl_Obj* res = Tcl_GetObjResult(interp_);
    int n = 0;
    Tcl_Obj** items = nullptr;
    // With a null interpreter no error message is left behind; a result that is not a valid list
    // yields an empty vector.
    if (Tcl_ListObjGetElements(nullptr, res, &n, &items) != TCL_OK) return out;
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
    return out;
}

void TkApp::set_var(const std::string& name, const std::string& value) {
    // The explicit length passes the text byte for byte, and TCL_LEAVE_ERR_MSG puts the failure
    // text into the result read below.
    Tcl_Obj* v = Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, v, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw Failure(std::string("Tk 错误：") + Tcl_GetStringResult(interp_));
}

void TkApp::set_list_var(const std::string& name, const std::vector<std::string>& items) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& s : items)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, list, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw Failure(std::string("Tk 错误：") + Tcl_GetStringResult(interp_));
}

void TkApp::command(const std::string& name, Command fn) {
    // Each callback lives in its own heap block, so the pointer Tcl keeps stays valid when
    // commands_ grows. No delete proc is given; the blocks are freed with the TkApp.
    commands_.push_back(std::make_unique<Command>(std::move(fn)));
    Tcl_CreateObjCommand(interp_, name.c_str(), run_command, commands_.back().get(), nullptr);
}

bool TkApp::open() const { return interp_ && Tk_MainWindow(interp_) != nullptr; }

void TkApp::run() {
    while (open()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void TkApp::close() {
    // Errors from destroy are ignored; afterwards open() is false, so run returns.
    if (open()) Tcl_EvalEx(interp_, "destroy .", -1, TCL_EVAL_GLOBAL);
}

// Builds and discards a whole interpreter with Tk; any exception counts as unavailable.
bool display_available() {
    try {
        TkApp app;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace df::builder
