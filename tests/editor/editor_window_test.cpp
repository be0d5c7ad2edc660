// The editor window driven through Tk from inside the process: a step scheduled with `after`
// before the dialog's event loop starts types, clicks and hovers, and the message boxes are
// recorded by a Tcl stand-in for tk_messageBox. Skips when no X display can be opened.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "editor/coravel.hpp"
#include "editor/coravel_testing.hpp"
#include "editor/editor_model.hpp"
#include "support/test_support.hpp"

// X11 headers last: their macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <tcl.h>
#include <tk.h>

using df::ParameterSet;
using df::Value;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace ed = df::editor;

namespace {

using Box = std::map<std::string, std::string>;  // tk_messageBox options: "-title" -> text, ...

// State shared between the fixture and the Tcl commands and hooks below. Those callbacks are
// registered with no client data, so they reach it through g_driver. The fixture owns it, one per
// test.
struct Driver {
    // The steps of one test, run inside the dialog's event loop by run_step. open() sets them just
    // before the dialog starts.
    std::function<void(Tcl_Interp*)> scenario;
    std::vector<Box> boxes;
    // Set only by on_window_built. It stays false when the dialog ends before its window exists,
    // as with a missing file.
    bool window_built = false;
    // True when the scenario returned while the main window still existed, so run_step had to
    // destroy it. Tests expect false: the scenario's own cancel, save or close ended the dialog.
    bool forced_close = false;
    bool real_boxes = false;    // leave Tk's own tk_messageBox in place
    bool close_on_box = false;  // with real boxes: close the window through the window manager instead of OK
    // Filled through the ::bgerror override installed in on_tk_ready. TearDown expects it to be
    // empty after every test.
    std::vector<std::string> background_errors;  // errors that Tk would report to the user or print
};

// Points at the fixture's driver from SetUp to TearDown. Callbacks dereference it without a check,
// so they may only run while a test is open.
Driver* g_driver = nullptr;

// Reads the words after the command name as option/value pairs. For example, `-title T -message M`
// (objc 5) gives the pairs at 1,2 and 3,4. A trailing word without a value is dropped, and a
// repeated option keeps its last value.
int record_box(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    Box box;
    for (int i = 1; i + 1 < objc; i += 2) box[Tcl_GetString(objv[i])] = Tcl_GetString(objv[i + 1]);
    g_driver->boxes.push_back(box);
    return TCL_OK;
}

// Keeps the first argument, the message Tk passes to bgerror, or an empty string when none is
// given.
int record_background_error(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    g_driver->background_errors.push_back(objc > 1 ? Tcl_GetString(objv[1]) : "");
    return TCL_OK;
}

// Evaluates at global level, so `$::x` and plain names both mean globals. A failure throws with
// the Tcl message and the script, and run_step turns that into a test failure. The result is
// copied out before the next evaluation can replace it.
std::string ev(Tcl_Interp* ip, const std::string& script) {
    if (Tcl_EvalEx(ip, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        throw std::runtime_error("Tcl: " + std::string(Tcl_GetStringResult(ip)) + " in: " + script);
    return Tcl_GetStringResult(ip);
}

// Runs a command given word by word (texts with Tcl metacharacters stay as they are).
std::string ev_words(Tcl_Interp* ip, const std::vector<std::string>& words) {
    // Each word becomes exactly one Tcl word with no substitution, so brackets, dollars and braces
    // reach the command as plain text. The reference counts keep the objects alive through the
    // call and free them after it.
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
        objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
        Tcl_IncrRefCount(objs.back());
    }
    // Tcl_EvalObjv takes the words as already split, so no parsing happens here, unlike in ev.
    const int rc = Tcl_EvalObjv(ip, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (auto* o : objs) Tcl_DecrRefCount(o);
    if (rc != TCL_OK) throw std::runtime_error("Tcl: " + std::string(Tcl_GetStringResult(ip)));
    return Tcl_GetStringResult(ip);
}

// Scheduled once, 20 ms after the window is built. `update` first lets pending geometry and
// mapping finish, so the scenario's winfo queries see the laid-out window.
int run_step(ClientData, Tcl_Interp* ip, int, Tcl_Obj* const*) {
    try {
        ev(ip, "update");
        // Exceptions are caught here rather than left to unwind through Tcl's C frames. A failed
        // step is reported and the rest of run_step still runs.
        g_driver->scenario(ip);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "scenario: " << e.what();
    }
    // If the scenario left the window up, it is destroyed so that the dialog's loop can end and
    // open() can return. forced_close records that this happened.
    if (Tk_MainWindow(ip) != nullptr) {
        g_driver->forced_close = true;
        Tcl_EvalEx(ip, "destroy .", -1, TCL_EVAL_GLOBAL);
    }
    return TCL_OK;
}

// Declared ahead because close_main_window, which a Tcl script calls, needs it before its
// definition.
void close_by_window_manager(Tcl_Interp* ip);

// Gives the press_ok script a way to send the window manager's close message while a real box is
// up.
int close_main_window(ClientData, Tcl_Interp* ip, int, Tcl_Obj* const*) {
    close_by_window_manager(ip);
    return TCL_OK;
}

// First hook from the dialog code, installed in SetUp. It registers the recorders and replaces
// ::bgerror, so errors raised in event handlers are collected instead of being shown or printed.
void on_tk_ready(Tcl_Interp* ip, void*) {
    ev(ip, "namespace eval ::test {}");
    Tcl_CreateObjCommand(ip, "::test::record_box", record_box, nullptr, nullptr);
    Tcl_CreateObjCommand(ip, "::test::background_error", record_background_error, nullptr, nullptr);
    ev(ip, "proc ::bgerror {message} { ::test::background_error $message }");
    // With real boxes, tk_messageBox is left alone and a polling script answers the box instead.
    if (g_driver->real_boxes) {
        // Once Tk's own box is up, note what it shows, then press its OK button (or close the
        // editor window under it).
        Tcl_CreateObjCommand(ip, "::test::seen_box", record_box, nullptr, nullptr);
        Tcl_CreateObjCommand(ip, "::test::close_main", close_main_window, nullptr, nullptr);
        ev(ip, std::string("set ::test::close_on_box ") + (g_driver->close_on_box ? "1" : "0"));
        // Polls every 20 ms until the box's OK button exists and the box is mapped. It then
        // records the title, message, transient master and current grab, and presses OK or closes
        // the main window. It stops rescheduling after acting, so only the first real box of a
        // dialog is answered.
        ev(ip, R"(proc ::test::press_ok {} {
                set w .__tk__messagebox
                if {![winfo exists $w.ok] || ![winfo ismapped $w]} { after 20 ::test::press_ok; return }
                ::test::seen_box -title [wm title $w] -message [$w.msg cget -text] \
                    -transient [wm transient $w] -grab [grab current]
                if {$::test::close_on_box} { ::test::close_main } else { $w.ok invoke }
            })");
        // The poll starts before any box exists. `after` events also fire inside the box's own
        // wait for an answer, which is how press_ok gets to run while the box is modal.
        ev(ip, "after 20 ::test::press_ok");
    } else {
        ev(ip, "proc ::tk_messageBox {args} { ::test::record_box {*}$args; return ok }");
    }
}

// Second hook, called once the editor window exists. It arms run_step as a 20 ms timer, so the
// scenario runs from within the dialog's event loop.
void on_window_built(Tcl_Interp* ip, void*) {
    g_driver->window_built = true;
    Tcl_CreateObjCommand(ip, "::test::step", run_step, nullptr, nullptr);
    ev(ip, "after 20 ::test::step");
}

// Opens the default display (from DISPLAY) only as a probe and closes it at once. Tests are
// skipped when this fails.
bool display_available() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XCloseDisplay(d);
    return true;
}

// Typing into an entry as a user would: clear it, then insert the text.
void type_into(Tcl_Interp* ip, const std::string& key, const std::string& text) {
    // Uses the entry's widget commands, not key events: it erases from index 0 to the end, then
    // inserts at 0. This is faster than type_keys and independent of focus.
    const auto w = ed::value_widget_path(key);
    ev_words(ip, {w, "delete", "0", "end"});
    ev_words(ip, {w, "insert", "0", text});
}

// The entry's current text, taken word by word so keys with odd characters stay literal.
std::string entry_text(Tcl_Interp* ip, const std::string& key) {
    return ev_words(ip, {ed::value_widget_path(key), "get"});
}

// What a window manager sends when its close button is pressed.
void close_by_window_manager(Tcl_Interp* ip) {
    // Sends WM_DELETE_WINDOW as a WM_PROTOCOLS ClientMessage to the wrapper window that `wm frame
    // .` names. Tk handles it the way it handles the close button of a real window manager.
    Tk_Window main = Tk_MainWindow(ip);
    Display* dpy = Tk_Display(main);
    // `wm frame` returns a hex id such as 0x1a00007. Base 16 in stoul accepts the 0x prefix.
    const Window wrapper = std::stoul(ev(ip, "wm frame ."), nullptr, 16);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = wrapper;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    // Format 32 because the payload is carried in the data.l longs: the protocol atom first, then
    // the time.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // The event mask is empty because a ClientMessage goes to the window's owner regardless.
    // XFlush makes sure it leaves the client buffer before the loop below waits for it.
    XSendEvent(dpy, wrapper, False, NoEventMask, &e);
    XFlush(dpy);
    // Handles up to 200 events, stopping once the main window is gone. If it is still up after
    // that, this returns anyway and run_step destroys it, which sets forced_close.
    for (int i = 0; i < 200 && Tk_MainWindow(ip) != nullptr; ++i) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// A click of the left mouse button as the X server would report it: pointer in, press, release.
void click(Tcl_Interp* ip, const std::string& w, int x = 5, int y = 5) {
    // The coordinates are relative to the widget. The default (5,5) lands just inside its top-left
    // corner. `update` after each event lets its bindings finish before the next one arrives.
    const std::string at = " -x " + std::to_string(x) + " -y " + std::to_string(y);
    ev(ip, "event generate " + w + " <Enter>" + at + "; update");
    ev(ip, "event generate " + w + " <ButtonPress-1>" + at + "; update");
    ev(ip, "event generate " + w + " <ButtonRelease-1>" + at + "; update");
}

// One key stroke to `w`. Key events go to the window that holds the keyboard focus, and other
// programs on the same display may take it at any time: the focus is set again in the same
// breath as the key, with no event handled in between.
void key(Tcl_Interp* ip, const std::string& w, const std::string& keysym) {
    // Focus and key go in one script with no `update` between them, so no other event can take the
    // focus away before the key is delivered.
    ev(ip, "focus -force " + w + "; event generate " + w + " <KeyPress> -keysym " + keysym + "; update");
}

// Key strokes into an entry: click into it, erase what it holds with BackSpace, type the text.
void type_keys(Tcl_Interp* ip, const std::string& key_name, const std::string& text) {
    // The click gives the entry focus, and End puts the cursor after the last character. One
    // BackSpace per character of the current text follows; for example, "1800" needs four.
    const auto w = ed::value_widget_path(key_name);
    click(ip, w);
    key(ip, w, "End");
    for (std::size_t n = entry_text(ip, key_name).size(); n > 0; --n) key(ip, w, "BackSpace");
    // Letters and digits are their own keysyms. Only '.', '-' and ' ' are mapped to keysym names
    // here.
    for (char c : text) {
        if (c == '.')
            key(ip, w, "period");
        else if (c == '-')
            key(ip, w, "minus");
        else if (c == ' ')
            key(ip, w, "space");
        else
            key(ip, w, std::string(1, c));
    }
}

// Five commented group headers and 17 keys. The size checks below count those keys. h_dry stands
// after the last group.
const char* kFixture =
    "# ===== 模型与通用参数 =====\nmodel = voellmy\nrho = 1800\n\n"
    "# ===== Voellmy 参数 =====\nmu = 0.2\nxi = 500.0\n\n"
    "# ===== Mohr–Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
    "# ===== 降雨机制 =====\nrain = 0\nrain_intensity = 20.0\nrain_duration = 3600\nalpha_u = 1e-06\nalpha_phi = "
    "0.5\n\n"
    "# ===== 模拟控制 =====\ntall = 60\noutput_interval = 1.0\ndt = 0.01\ncfl = 0.3\n\n"
    "h_dry = 0.0001\n";

// Each test opens one dialog on a fresh parameters.txt in its own temporary folder, unless it
// rewrites that file first.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the body. TearDown still runs, and finds no errors.
        if (!display_available()) GTEST_SKIP() << "no X display";
        g_driver = &driver;
        // The third hook slot is left empty. The hooks must be set before open(), since the dialog
        // calls them.
        df::coravel_testing::set_hooks({on_tk_ready, on_window_built, nullptr});
        write_text(path, kFixture);
    }
    void TearDown() override {
        // The streamed message is only built when the check fails, so front() is reached only when
        // the vector is not empty.
        EXPECT_TRUE(driver.background_errors.empty()) << driver.background_errors.front();
        df::coravel_testing::set_hooks({});
        g_driver = nullptr;
    }
    // Blocks until the dialog ends. It returns the saved parameter set, or nothing after a cancel,
    // a close or a failed load. With std::nullopt the dialog gets no case label.
    std::optional<ParameterSet> open(std::function<void(Tcl_Interp*)> scenario,
                                     const std::optional<std::string>& label = std::string("case_1")) {
        driver.scenario = std::move(scenario);
        return df::edit_parameters_dialog(path, label);
    }

    Driver driver;
    TempDir dir;
    // Depends on dir being declared before it, since members are built in declaration order. Some
    // tests replace it before calling open().
    std::string path = (dir / "parameters.txt").string();
};

TEST_F(EditorWindow, ShowsTheFileInGroupsWithTitleHeaderAndButtons) {
    const auto result = open([&](Tcl_Interp* ip) {
        EXPECT_EQ(ev(ip, "wm title ."), "Talvo2D 参数编辑器 - case_1");
        // `wm geometry` reads like 980x680+X+Y. Splitting at '+' and taking the first part leaves
        // the size.
        EXPECT_EQ(ev(ip, "lindex [split [wm geometry .] +] 0"), "980x680");
        EXPECT_EQ(ev(ip, "pack slaves ."), ".top .container .bottom");
        EXPECT_EQ(ev(ip, "llength [pack slaves .top]"), "3");
        EXPECT_EQ(ev(ip, ".top.l0 cget -text"), "当前算例：case_1");
        EXPECT_EQ(ev(ip, ".top.l1 cget -text"), "文件：" + path);
        EXPECT_EQ(ev(ip, ".top.l2 cget -text"), "修改后点击【保存并继续】写回 parameters.txt，然后运行模拟。");

        const std::string body = ed::kBodyPath;
        // The five group frames, .g0 to .g4, are packed in order into the scrolled body.
        EXPECT_EQ(ev(ip, "pack slaves " + body),
                  body + ".g0 " + body + ".g1 " + body + ".g2 " + body + ".g3 " + body + ".g4");
        for (std::size_t g = 0; g < df::GROUPS.size(); ++g) {
            const auto lf = ed::group_path(g);
            EXPECT_EQ(ev(ip, "winfo class " + lf), "TLabelframe");
            EXPECT_EQ(ev(ip, lf + " cget -text"), df::GROUPS[g].title);
            // The three column headers are joined to compare them in one check.
            EXPECT_EQ(ev(ip, lf + ".hdr.c0 cget -text") + ev(ip, lf + ".hdr.c1 cget -text") +
                          ev(ip, lf + ".hdr.c2 cget -text"),
                      "参数名参数值说明");
            EXPECT_EQ(ev(ip, "winfo class " + lf + ".sep"), "TSeparator");
            for (std::size_t n = 0; n < df::GROUPS[g].names.size(); ++n) {
                const auto& key = df::GROUPS[g].names[n];
                const auto w = ed::value_widget_path(key);
                // A key's grid row in its group equals its position in that group's list of names.
                EXPECT_EQ(ev(ip, "dict get [grid info " + w + "] -row"), std::to_string(n)) << key;
                EXPECT_EQ(ev(ip, lf + ".inner." + key + "_name cget -text"), key);
                // Taken word by word, since help texts may hold Tcl metacharacters.
                EXPECT_EQ(ev_words(ip, {lf + ".inner." + key + "_help", "cget", "-text"}), df::PARAM_HELP.at(key));
            }
        }
        EXPECT_EQ(ev(ip, "winfo class " + ed::value_widget_path("model")), "TCombobox");
        EXPECT_EQ(ev(ip, ed::value_widget_path("model") + " get"), "voellmy");
        EXPECT_EQ(ev(ip, ed::value_widget_path("model") + " cget -values"), "voellmy coulomb mcv");
        EXPECT_EQ(ev(ip, ed::value_widget_path("model") + " cget -state"), "readonly");
        EXPECT_EQ(entry_text(ip, "rho"), "1800");
        EXPECT_EQ(entry_text(ip, "dt"), "0.01");
        EXPECT_EQ(entry_text(ip, "alpha_u"), "1e-06");
        EXPECT_EQ(ev(ip, ed::value_widget_path("rho") + " cget -width"), "22");
        const auto rain = ed::value_widget_path("rain");
        EXPECT_EQ(ev(ip, rain + ".rb0 cget -text"), "关闭(0)");
        EXPECT_EQ(ev(ip, rain + ".rb1 cget -text"), "开启(1)");
        EXPECT_EQ(ev(ip, rain + ".rb0 instate selected"), "1");
        EXPECT_EQ(ev(ip, rain + ".rb1 instate selected"), "0");

        EXPECT_EQ(ev(ip, ".bottom.save cget -text"), "保存并继续");
        EXPECT_EQ(ev(ip, ".bottom.cancel cget -text"), "取消");
        // Both buttons pack to the right and save is packed first, so save takes the right edge
        // and cancel stands to its left.
        EXPECT_LT(std::stoi(ev(ip, "winfo x .bottom.cancel")), std::stoi(ev(ip, "winfo x .bottom.save")));
        // The scroll region covers the groups.
        EXPECT_EQ(ev(ip, ".container.canvas cget -scrollregion"), ev(ip, ".container.canvas bbox all"));
        // Optional screenshot of the whole screen through the external import command, taken only
        // when the variable names an output file.
        if (const char* shot = std::getenv("CORAVEL_SCREENSHOT"))
            std::system(("import -window root '" + std::string(shot) + "'").c_str());
        ev(ip, ".bottom.cancel invoke");
    });
    // Cancel gives no result, shows no box, and ends the dialog without run_step's help.
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_FALSE(driver.forced_close);
}

// Widget kinds, widths, paddings and packing of the window, as Tk reports them.
TEST_F(EditorWindow, LayoutWidthsPaddingsAndPacking) {
    // Group 3 is the one whose inner frame holds the rain and alpha_u rows queried below.
    const std::string lf = ed::group_path(3), in = lf + ".inner", rain = ed::value_widget_path("rain");
    // Pairs of a Tcl query and its expected result. All of them are checked in one dialog, and
    // each failure names its query.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"wm resizable .", "1 1"},
        {".top cget -padding", "10 8"},
        {"dict get [pack info .top] -fill", "x"},
        {"dict get [pack info .top.l1] -anchor", "w"},
        {"pack info .container",
         "-in . -anchor center -expand 1 -fill both -ipadx 0 -ipady 0 -padx 10 -pady 8 -side top"},
        {"pack slaves .container", ".container.vbar .container.canvas"},
        {"winfo class .container.vbar", "TScrollbar"},
        {".container.vbar cget -orient", "vertical"},
        {"dict get [pack info .container.vbar] -side", "right"},
        {"dict get [pack info .container.vbar] -fill", "y"},
        {"winfo class .container.canvas", "Canvas"},
        {".container.canvas cget -highlightthickness", "0"},
        {"pack info .container.canvas",
         "-in .container -anchor center -expand 1 -fill both -ipadx 0 -ipady 0 -padx 0 -pady 0 -side left"},
        {".container.canvas find all", "1"},
        {".container.canvas itemcget 1 -window", ed::kBodyPath},
        {".container.canvas itemcget 1 -anchor", "nw"},
        {".container.canvas coords 1", "0.0 0.0"},
        {".container.canvas itemcget 1 -width", "0"},
        {lf + " cget -padding", "10 8"},
        {"dict get [pack info " + lf + "] -fill", "x"},
        {"dict get [pack info " + lf + "] -pady", "8"},
        {"dict get [grid info " + lf + ".hdr] -sticky", "ew"},
        {"dict get [grid info " + lf + ".sep] -pady", "6"},
        {"dict get [grid info " + lf + ".sep] -row", "1"},
        {"dict get [grid info " + in + "] -row", "2"},
        {lf + ".hdr.c0 cget -width", "18"},
        {"dict get [grid info " + lf + ".hdr.c0] -padx", "6 8"},
        {"dict get [grid info " + lf + ".hdr.c0] -pady", "0"},
        {lf + ".hdr.c1 cget -width", "22"},
        {"dict get [grid info " + lf + ".hdr.c1] -padx", "0"},
        {lf + ".hdr.c2 cget -width", "48"},
        {"dict get [grid info " + lf + ".hdr.c2] -padx", "10 6"},
        {in + ".rain_name cget -width", "18"},
        {"winfo class " + in + ".rain_name", "TLabel"},
        {"dict get [grid info " + in + ".rain_name] -padx", "6 8"},
        {"dict get [grid info " + in + ".rain_name] -pady", "4"},
        {"dict get [grid info " + in + ".rain_name] -sticky", "w"},
        {in + ".alpha_u_help cget -width", "48"},
        {in + ".alpha_u_help cget -wraplength", ""},
        {"dict get [grid info " + in + ".alpha_u_help] -column", "2"},
        {"dict get [grid info " + in + ".alpha_u_help] -padx", "10 6"},
        {"dict get [grid info " + in + ".alpha_u_help] -pady", "4"},
        {"winfo class " + rain, "TFrame"},
        {"dict get [grid info " + rain + "] -pady", "0"},
        {"dict get [grid info " + rain + "] -column", "1"},
        {"winfo class " + rain + ".rb0", "TRadiobutton"},
        {"dict get [pack info " + rain + ".rb0] -padx", "0 12"},
        {"dict get [pack info " + rain + ".rb0] -side", "left"},
        {"dict get [pack info " + rain + ".rb1] -padx", "0"},
        {"winfo class " + ed::value_widget_path("alpha_u"), "TEntry"},
        {"dict get [grid info " + ed::value_widget_path("alpha_u") + "] -pady", "4"},
        {"dict get [grid info " + ed::value_widget_path("alpha_u") + "] -sticky", "w"},
        {ed::value_widget_path("model") + " cget -width", "18"},
        {"dict get [grid info " + ed::value_widget_path("model") + "] -pady", "4"},
        {".bottom cget -padding", "10"},
        {"dict get [pack info .bottom] -fill", "x"},
        {"pack slaves .bottom", ".bottom.save .bottom.cancel"},
        {"winfo class .bottom.save", "TButton"},
        {"dict get [pack info .bottom.save] -side", "right"},
        {"dict get [pack info .bottom.save] -padx", "8 0"},
        {"dict get [pack info .bottom.cancel] -side", "right"},
        {"dict get [pack info .bottom.cancel] -padx", "0"},
        // No font or colour of the dialog's own, no wheel or key binding of its own.
        {ed::value_widget_path("alpha_u") + " cget -font", "TkTextFont"},  // the entry class default
        {lf + ".hdr.c0 cget -font", ""},
        {lf + ".hdr.c0 cget -foreground", ""},
        {"bind .container.canvas", ""},
        {"bind " + std::string(ed::kBodyPath), "<Configure>"},
        {"bind .", ""},
    };
    open([&](Tcl_Interp* ip) {
        // ev is used here because every query is a fixed script with no user text in it.
        for (const auto& [query, expected] : table) EXPECT_EQ(ev(ip, query), expected) << query;
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(driver.forced_close);
}

// Every help text shows whole: one that is wider than its column wraps inside it, and the
// column lies inside the visible part of the window.
TEST_F(EditorWindow, EveryHelpTextShowsWholeInsideTheWindow) {
    open([&](Tcl_Interp* ip) {
        // Right edge of the canvas in screen coordinates. Every help label must end at or before
        // it.
        const int canvas_right =
            std::stoi(ev(ip, "winfo rootx .container.canvas")) + std::stoi(ev(ip, "winfo width .container.canvas"));
        int wrapped = 0;
        for (std::size_t g = 0; g < df::GROUPS.size(); ++g) {
            for (const auto& key : df::GROUPS[g].names) {
                const std::string label = ed::group_path(g) + ".inner." + key + "_help";
                const int text_px =
                    std::stoi(ev_words(ip, {"font", "measure", "TkDefaultFont", df::PARAM_HELP.at(key)}));
                const std::string wrap = ev(ip, label + " cget -wraplength");
                // An unwrapped label needs its whole measured width. A wrapped one needs the
                // smaller of that and its wraplength; for example, text of 600 px with wraplength
                // 300 needs 300.
                const int needed = wrap.empty() ? text_px : std::min(text_px, std::stoi(wrap));
                if (!wrap.empty()) ++wrapped;
                const int width = std::stoi(ev(ip, "winfo width " + label));
                EXPECT_LE(needed, width) << key;
                EXPECT_LE(std::stoi(ev(ip, "winfo rootx " + label)) + width, canvas_right) << key;
                if (!wrap.empty()) {  // the wrapped lines are all shown
                    // A wrapped label must be at least two font line heights tall, so that no
                    // wrapped line is cut off.
                    EXPECT_GE(std::stoi(ev(ip, "winfo height " + label)),
                              std::stoi(ev(ip, "font metrics TkDefaultFont -linespace")) * 2)
                        << key;
                }
            }
        }
        EXPECT_GE(wrapped, 1);  // "coh" holds the longest text
        EXPECT_NE(ev(ip, ed::group_path(2) + ".inner.coh_help cget -wraplength"), "");
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(driver.forced_close);
}

TEST_F(EditorWindow, WithoutCaseLabelTheTitleIsPlainAndTheHeaderHasTwoLines) {
    // With no label, the header has only the file line, so .top.l0 is that line.
    open(
        [&](Tcl_Interp* ip) {
            EXPECT_EQ(ev(ip, "wm title ."), "Talvo2D 参数编辑器");
            EXPECT_EQ(ev(ip, "llength [pack slaves .top]"), "2");
            EXPECT_EQ(ev(ip, ".top.l0 cget -text"), "文件：" + path);
            ev(ip, ".bottom.cancel invoke");
        },
        std::nullopt);
    EXPECT_FALSE(driver.forced_close);
}

TEST_F(EditorWindow, ChangedValuesAreSavedInTheirKinds) {
    const auto result = open([&](Tcl_Interp* ip) {
        // A fraction typed in a whole-number row is stored as the float it reads as, and written
        // as typed.
        type_into(ip, "rho", "2000.7");  // a fraction in a whole-number row: saved as typed
        // Surrounding spaces are dropped: the result and the file both hold 0.005.
        type_into(ip, "dt", " 0.005 ");
        // Written back as 0.001, so the typed spelling is not kept for this row.
        type_into(ip, "rain_intensity", "1e-3");
        const auto cb = ed::value_widget_path("model");
        // `set` alone sends no event. The virtual event is the one a choice from the list would
        // send.
        ev(ip, cb + " set mcv; event generate " + cb + " <<ComboboxSelected>>");
        ev(ip, ed::value_widget_path("rain") + ".rb1 invoke");
        ev(ip, ".bottom.save invoke");
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(result->at("rho"), Value(2000.7));
    EXPECT_EQ(result->at("dt"), Value(0.005));
    EXPECT_EQ(result->at("model"), Value("mcv"));
    EXPECT_EQ(result->at("rain"), Value(1));
    EXPECT_EQ(result->at("h_dry"), Value(0.0001));  // kept in the result and in the file
    // The whole file is rewritten in group order with the changed values. The en dash is given as
    // UTF-8 bytes and the literal is split after them; otherwise the "C" of Coulomb would be read
    // as part of the hex escape.
    EXPECT_EQ(read_text(path),
              "# ===== 模型与通用参数 =====\nmodel = mcv\nrho = 2000.7\n\n"
              "# ===== Voellmy 参数 =====\nmu = 0.2\nxi = 500.0\n\n"
              "# ===== Mohr\xE2\x80\x93"
              "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
              "# ===== 降雨机制 =====\nrain = 1\nrain_intensity = 0.001\nrain_duration = 3600\nalpha_u = 1e-06\n"
              "alpha_phi = 0.5\n\n"
              "# ===== 模拟控制 =====\ntall = 60\noutput_interval = 1.0\ndt = 0.005\ncfl = 0.3\n\n"
              "h_dry = 0.0001\n");
    // Reading the saved file back gives the same 17 keys.
    EXPECT_EQ(df::read_parameters(path).size(), 17u);
}

// Keys without a row (constants of the MCV model, boundary values) and the user's comment lines
// are written after the groups in the file's order, as the file gave them, wherever the file had
// them.
TEST_F(EditorWindow, KeysWithoutARowAreSavedAfterTheGroupsAsTheFileGaveThem) {
    // Extra keys and comments come both before the groups and after the last group.
    write_text(path, std::string("# calibrated on the 2019 event\nD0 = 0.123\n") + kFixture +
                         "mu_min = 5e-2\n# from the survey\nopen_boundary = 1\n");
    const auto result = open([&](Tcl_Interp* ip) {
        type_into(ip, "mu", "0.25");
        ev(ip, ".bottom.save invoke");
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(driver.boxes.empty());
    // The leading comment and D0, then h_dry, mu_min, the survey comment and open_boundary, all
    // follow the groups in their file order. mu_min keeps its text 5e-2.
    EXPECT_EQ(read_text(path),
              "# ===== 模型与通用参数 =====\nmodel = voellmy\nrho = 1800\n\n"
              "# ===== Voellmy 参数 =====\nmu = 0.25\nxi = 500.0\n\n"
              "# ===== Mohr\xE2\x80\x93"
              "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
              "# ===== 降雨机制 =====\nrain = 0\nrain_intensity = 20.0\nrain_duration = 3600\nalpha_u = 1e-06\n"
              "alpha_phi = 0.5\n\n"
              "# ===== 模拟控制 =====\ntall = 60\noutput_interval = 1.0\ndt = 0.01\ncfl = 0.3\n\n"
              "# calibrated on the 2019 event\nD0 = 0.123\nh_dry = 0.0001\nmu_min = 5e-2\n# from the survey\n"
              "open_boundary = 1\n");
    EXPECT_EQ(result->at("D0"), Value(0.123));
    // Its value reads as 0.05 although the file keeps 5e-2.
    EXPECT_EQ(result->at("mu_min"), Value(0.05));
}

TEST_F(EditorWindow, BadNumberShowsAnErrorBoxThenCancelKeepsTheFile) {
    const auto result = open([&](Tcl_Interp* ip) {
        // Two bad fields, but the box that follows names only the first one checked.
        type_into(ip, "rho", "abc");
        type_into(ip, "dt", "1,5");
        ev(ip, ".bottom.save invoke");
        EXPECT_EQ(ev(ip, "winfo exists ."), "1");
        EXPECT_EQ(entry_text(ip, "rho"), "abc");  // the text stays as typed
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(driver.boxes.size(), 1u);
    auto& box = driver.boxes[0];
    EXPECT_EQ(box["-title"], "参数格式错误");
    EXPECT_EQ(box["-icon"], "error");
    EXPECT_EQ(box["-type"], "ok");
    EXPECT_EQ(box["-parent"], ".");
    // rfind at position 0 tests that the message starts with the given heading.
    EXPECT_EQ(box["-message"].rfind("请检查输入：\n", 0), 0u);
    EXPECT_NE(box["-message"].find("abc"), std::string::npos);
    EXPECT_EQ(box["-message"].find("dt"), std::string::npos);  // only the first failure
    // A failed check leaves the file byte for byte as it was.
    EXPECT_EQ(read_text(path), kFixture);
}

// Tk's own message box: modal over the editor window, dismissed with its OK button.
TEST_F(EditorWindow, RealMessageBoxIsModalOverTheWindow) {
    // Tk's own box this time, answered by press_ok, which records what it showed.
    driver.real_boxes = true;
    const auto result = open([&](Tcl_Interp* ip) {
        type_into(ip, "rho", "abc");
        // The box's wait runs inside this invoke, and press_ok runs as a timer within it.
        ev(ip, ".bottom.save invoke");  // returns once OK was pressed
        EXPECT_EQ(ev(ip, "winfo exists .__tk__messagebox"), "0");
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "参数格式错误");
    EXPECT_EQ(driver.boxes[0]["-message"].rfind("请检查输入：\n", 0), 0u);
    // The box was transient for the editor window and held the grab while it was up.
    EXPECT_EQ(driver.boxes[0]["-transient"], ".");
    EXPECT_EQ(driver.boxes[0]["-grab"], ".__tk__messagebox");
}

// The window manager's close button still works while an error box is up: the dialog ends
// with nothing, quietly.
TEST_F(EditorWindow, ClosingTheWindowWhileAnErrorBoxIsUpEndsTheDialog) {
    // press_ok closes the editor window through the window manager instead of pressing OK.
    driver.real_boxes = true;
    driver.close_on_box = true;
    const auto result = open([&](Tcl_Interp* ip) {
        type_into(ip, "rho", "abc");
        // Clicked rather than invoked. The box opens inside the click's event handling, and the
        // window goes away under it.
        click(ip, ".bottom.save");
    });
    EXPECT_FALSE(result.has_value());
    // The close message alone ended the dialog, and the scenario left nothing for run_step to
    // destroy.
    EXPECT_FALSE(driver.forced_close);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "参数格式错误");
    EXPECT_EQ(read_text(path), kFixture);
}

TEST_F(EditorWindow, RealMessageBoxForAMissingFile) {
    driver.real_boxes = true;
    // The box comes before any editor window, and press_ok answers it all the same.
    path = (dir / "nope.txt").string();
    EXPECT_FALSE(open([](Tcl_Interp*) {}).has_value());
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "参数文件不存在");
    EXPECT_EQ(driver.boxes[0]["-message"], "未找到：" + path);
}

TEST_F(EditorWindow, BadModelShowsItsBoxAndACorrectionThenSaves) {
    std::string text = kFixture;
    // The first "voellmy" is the model value; the header line spells it with a capital. Seven
    // characters are replaced.
    text.replace(text.find("voellmy"), 7, "abc");
    write_text(path, text);
    const auto result = open([&](Tcl_Interp* ip) {
        const auto cb = ed::value_widget_path("model");
        EXPECT_EQ(ev(ip, cb + " get"), "abc");  // shown as the file has it
        // The first save shows the model box and writes nothing, which the next line checks.
        ev(ip, ".bottom.save invoke");
        EXPECT_EQ(read_text(path), text);
        ev(ip, cb + " set coulomb; event generate " + cb + " <<ComboboxSelected>>");
        // The second save, after a valid choice, writes the file and ends the dialog.
        ev(ip, ".bottom.save invoke");
    });
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "model 无效");
    EXPECT_EQ(driver.boxes[0]["-message"], "model 必须是：voellmy / coulomb / mcv");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->at("model"), Value("coulomb"));
    EXPECT_NE(read_text(path).find("model = coulomb\n"), std::string::npos);
}

TEST_F(EditorWindow, SaveFailureShowsItsBoxAndTheWindowStays) {
    const auto result = open([&](Tcl_Interp* ip) {
        // The file's folder disappears while the window is open.
        std::filesystem::remove_all(dir.path());
        ev(ip, ".bottom.save invoke");
        EXPECT_EQ(ev(ip, "winfo exists ."), "1");
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "保存失败");
    EXPECT_EQ(driver.boxes[0]["-message"].rfind("写入文件失败：\n", 0), 0u);
    EXPECT_NE(driver.boxes[0]["-message"].find(path), std::string::npos);
}

TEST_F(EditorWindow, ClosingThroughTheWindowManagerReturnsNothing) {
    // The modification time shows the file was not even rewritten with the same bytes.
    const auto before = std::filesystem::last_write_time(path);
    const auto result = open([&](Tcl_Interp* ip) {
        type_into(ip, "rho", "2500");
        close_by_window_manager(ip);
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(driver.forced_close);  // the close message itself ended the dialog
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(read_text(path), kFixture);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST_F(EditorWindow, MissingFileShowsOneBoxAndNoEditor) {
    // The folder does not exist either, so the load fails before any window is built.
    path = (dir / "nope" / "parameters.txt").string();
    const auto result = open([](Tcl_Interp*) {});
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(driver.window_built);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "参数文件不存在");
    EXPECT_EQ(driver.boxes[0]["-message"], "未找到：" + path);
    EXPECT_EQ(driver.boxes[0]["-icon"], "error");
}

TEST_F(EditorWindow, RainThatIsNoWholeNumberIsAnErrorBeforeAnyWindow) {
    write_text(path, "model = coulomb\nrain = yes\n");
    // The error leaves open() as an exception; the dialog turns it into no box and no result.
    EXPECT_THROW(open([](Tcl_Interp*) {}), df::InvalidValue);
    EXPECT_FALSE(driver.window_built);
}

TEST_F(EditorWindow, RadioButtonsFollowTheLoadedRain) {
    // Each case gives the loaded rain text and the expected selection of rb0 and rb1: "2" selects
    // neither, "1.0" selects rb1, "0.7" selects rb0.
    for (const auto& [loaded, on0, on1] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"2", "0", "0"}, {"1.0", "0", "1"}, {"0.7", "1", "0"}}) {
        write_text(path, "model = coulomb\nrain = " + loaded + "\n");
        open([&](Tcl_Interp* ip) {
            const auto rain = ed::value_widget_path("rain");
            EXPECT_EQ(ev(ip, rain + ".rb0 instate selected"), on0) << loaded;
            EXPECT_EQ(ev(ip, rain + ".rb1 instate selected"), on1) << loaded;
            // rho is absent from these files, so its entry starts empty.
            EXPECT_EQ(entry_text(ip, "rho"), "");
            ev(ip, ".bottom.cancel invoke");
        });
    }
}

// User and file texts are shown and saved as they are; none of them runs as Tcl.
TEST_F(EditorWindow, TclMetacharactersInPathLabelAndValuesStayText) {
    // The folder name, the label and the typed text all hold brackets, dollars or braces. If any
    // of them were evaluated as Tcl, ::pwned would be set or the window destroyed.
    const auto odd = dir / "case [set ::pwned 1] $env(HOME) {";
    std::filesystem::create_directories(odd);
    path = (odd / "parameters.txt").string();
    // Without a mu line the mu row is a text row, saved as typed.
    write_text(path, "model = coulomb\nrho = 1800\n");
    const std::string label = "[destroy .]\"}";
    const std::string typed = "[set ::pwned 2] $x {";
    const auto result = open(
        [&](Tcl_Interp* ip) {
            // Read back word by word, so the checks themselves do not evaluate the text.
            EXPECT_EQ(ev_words(ip, {".top.l0", "cget", "-text"}), "当前算例：" + label);
            EXPECT_EQ(ev_words(ip, {".top.l1", "cget", "-text"}), "文件：" + path);
            EXPECT_EQ(ev_words(ip, {"wm", "title", "."}), "Talvo2D 参数编辑器 - " + label);
            type_into(ip, "mu", typed);
            ev(ip, ".bottom.save invoke");
            // ::pwned must stay undefined after showing and saving these texts.
            EXPECT_EQ(ev(ip, "info exists ::pwned"), "0");
        },
        label);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->at("mu"), Value(typed));
    EXPECT_NE(read_text(path).find("\nmu = " + typed + "\n"), std::string::npos);
}

TEST_F(EditorWindow, TooltipAppearsOnHoverBesideTheWidgetAndGoesOnLeave) {
    open([&](Tcl_Interp* ip) {
        const auto w = ed::value_widget_path("rho");
        // Before the pointer enters, the entry has no child windows.
        EXPECT_EQ(ev(ip, "winfo children " + w), "");
        ev(ip, "event generate " + w + " <Enter>; update");
        const auto tips = ev(ip, "winfo children " + w);
        ASSERT_NE(tips, "");
        EXPECT_EQ(ev(ip, "llength [winfo children " + w + "]"), "1");
        EXPECT_EQ(ev(ip, "winfo class " + tips), "Toplevel");
        EXPECT_EQ(ev(ip, "wm overrideredirect " + tips), "1");
        EXPECT_EQ(ev(ip, "winfo ismapped " + tips), "1");
        // The tooltip is expected 20 px right of and 20 px below the widget's top-left corner in
        // screen coordinates.
        const int x = std::stoi(ev(ip, "winfo rootx " + w)) + 20;
        const int y = std::stoi(ev(ip, "winfo rooty " + w)) + 20;
        EXPECT_EQ(ev(ip, "winfo rootx " + tips), std::to_string(x));
        EXPECT_EQ(ev(ip, "winfo rooty " + tips), std::to_string(y));
        const auto label = tips + ".label";
        EXPECT_EQ(ev(ip, "winfo class " + label), "Label");  // plain Tk, not themed
        EXPECT_EQ(ev_words(ip, {label, "cget", "-text"}), df::PARAM_HELP.at("rho"));
        EXPECT_EQ(ev(ip, label + " cget -background"), "#ffffe0");
        EXPECT_EQ(ev(ip, label + " cget -relief"), "solid");
        EXPECT_EQ(ev(ip, label + " cget -borderwidth"), "1");
        EXPECT_EQ(ev(ip, label + " cget -justify"), "left");
        EXPECT_EQ(ev(ip, label + " cget -font"), "{Segoe UI} 9");
        EXPECT_EQ(ev(ip, "dict get [pack info " + label + "] -ipadx"), "6");
        EXPECT_EQ(ev(ip, "dict get [pack info " + label + "] -ipady"), "4");

        // A second <Enter> keeps exactly one window.
        ev(ip, "event generate " + w + " <Enter>; update");
        // The same single tooltip window is kept, not replaced by a new one.
        EXPECT_EQ(ev(ip, "winfo children " + w), tips);
        ev(ip, "event generate " + w + " <Leave>; update");
        EXPECT_EQ(ev(ip, "winfo children " + w), "");
        // A second Leave with no tooltip shown must raise no error; TearDown also checks that no
        // background error was recorded.
        ev(ip, "event generate " + w + " <Leave>; update");  // nothing to hide

        // The rain buttons carry their own texts; name labels carry none.
        const auto rb1 = ed::value_widget_path("rain") + ".rb1";
        ev(ip, "event generate " + rb1 + " <Enter>; update");
        EXPECT_EQ(ev_words(ip, {ev(ip, "winfo children " + rb1) + ".label", "cget", "-text"}),
                  "启用降雨影响（仅 coulomb 有效）");
        // Name labels have no Enter binding at all, so they show no tooltip.
        EXPECT_EQ(ev(ip, "bind " + ed::group_path(0) + ".inner.rho_name <Enter>"), "");

        // Closing while a tooltip is shown takes it along.
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(driver.forced_close);
}

// The tooltip stands 20 pixels right of and below the widget's corner, wherever the pointer came in.
TEST_F(EditorWindow, TooltipPlaceDoesNotFollowThePointer) {
    open([&](Tcl_Interp* ip) {
        const auto w = ed::value_widget_path("cfl");
        // Scrolling to the bottom moves the cfl row. The expected corner is therefore read after
        // the scroll.
        ev(ip, ".container.canvas yview moveto 1; update");  // a scrolled row
        const int x = std::stoi(ev(ip, "winfo rootx " + w)) + 20;
        const int y = std::stoi(ev(ip, "winfo rooty " + w)) + 20;
        // Three entry points of the pointer. The tooltip must land at the same spot for each of
        // them.
        for (const auto& [px, py] : std::vector<std::pair<int, int>>{{1, 1}, {120, 3}, {60, 15}}) {
            ev(ip,
               "event generate " + w + " <Enter> -x " + std::to_string(px) + " -y " + std::to_string(py) + "; update");
            const auto tip = ev(ip, "winfo children " + w);
            ASSERT_NE(tip, "");
            EXPECT_EQ(ev(ip, "winfo rootx " + tip), std::to_string(x)) << px << "," << py;
            EXPECT_EQ(ev(ip, "winfo rooty " + tip), std::to_string(y)) << px << "," << py;
            // Motion after Enter must leave the tooltip where it is.
            ev(ip, "event generate " + w + " <Motion> -x 3 -y 3; update");  // moving does not move it
            EXPECT_EQ(ev(ip, "winfo rootx " + tip), std::to_string(x));
            ev(ip, "event generate " + w + " <Leave>; update");
            EXPECT_EQ(ev(ip, "winfo children " + w), "");
        }
        ev(ip, ".bottom.cancel invoke");
    });
    EXPECT_FALSE(driver.forced_close);
}

TEST_F(EditorWindow, TooltipWithEmptyTextShowsNothingAndTheLaterTooltipWins) {
    open([&](Tcl_Interp* ip) {
        ev(ip, "ttk::label .probe -text probe; pack .probe; update");
        // A tooltip attached straight to a new label, with empty text. Enter must then show no
        // window.
        auto* empty = df::ToolTip::attach(ip, ".probe", "");
        ev(ip, "event generate .probe <Enter>; update");
        EXPECT_FALSE(empty->tip().has_value());
        EXPECT_EQ(ev(ip, "winfo children .probe"), "");
        ev(ip, "event generate .probe <Leave>; update");

        // A second attach on the same widget; its text is the one shown on the next Enter.
        auto* later = df::ToolTip::attach(ip, ".probe", "second");
        ev(ip, "event generate .probe <Enter>; update");
        ASSERT_TRUE(later->tip().has_value());
        EXPECT_EQ(ev(ip, *later->tip() + ".label cget -text"), "second");
        // hide() removes the window at once, and tip() then reports nothing.
        later->hide();
        EXPECT_FALSE(later->tip().has_value());
        EXPECT_EQ(ev(ip, "winfo children .probe"), "");
        ev(ip, ".bottom.cancel invoke");
    });
}

TEST_F(EditorWindow, ScrollRegionFollowsTheGroupsWhenTheWindowChanges) {
    open([&](Tcl_Interp* ip) {
        // At 300 px height the groups are taller than the canvas. The scroll region must still
        // match the content's bounding box.
        ev(ip, "wm geometry . 980x300; update");
        const auto bbox = ev(ip, ".container.canvas bbox all");
        EXPECT_EQ(ev(ip, ".container.canvas cget -scrollregion"), bbox);
        ev(ip, ".container.vbar set 0 0.5");  // the bar drives the canvas view
        // Scrolling to the end must leave the view's top above zero.
        ev(ip, ".container.canvas yview moveto 1; update");
        EXPECT_NE(ev(ip, "lindex [.container.canvas yview] 0"), "0.0");
        // Growing the window must bring the scroll region back in line with the content.
        ev(ip, "wm geometry . 1600x1000; update");
        EXPECT_EQ(ev(ip, ".container.canvas cget -scrollregion"), ev(ip, ".container.canvas bbox all"));
        ev(ip, ".bottom.cancel invoke");
    });
}

// Only what a user does: clicks and key strokes as X events, no widget command.
TEST_F(EditorWindow, KeyStrokesAndClicksEditAndSave) {
    const auto result = open([&](Tcl_Interp* ip) {
        type_keys(ip, "rho", "2100.5");
        type_keys(ip, "dt", "0.02 ");
        // The entry keeps the trailing space, while the result below holds 0.02.
        EXPECT_EQ(entry_text(ip, "dt"), "0.02 ");

        // The model list: click the box to open it, then click its second line.
        const auto cb = ed::value_widget_path("model");
        click(ip, cb);
        // The internal listbox of the ttk combobox's drop-down, shown by the click on the box.
        const std::string list = cb + ".popdown.f.l";
        ASSERT_EQ(ev(ip, "winfo ismapped " + cb + ".popdown"), "1");
        EXPECT_EQ(ev(ip, list + " get 0 end"), "voellmy coulomb mcv");
        // The top of the second line's bounding box, 2 px down, is a point inside "coulomb".
        const int line_y = std::stoi(ev(ip, "lindex [" + list + " bbox 1] 1")) + 2;
        ev(ip, "event generate " + list + " <Motion> -x 5 -y " + std::to_string(line_y) + "; update");
        // Motion first marks the line, then the button release picks it and closes the list.
        ev(ip, "event generate " + list + " <ButtonRelease-1> -x 5 -y " + std::to_string(line_y) + "; update");
        EXPECT_EQ(ev(ip, "winfo ismapped " + cb + ".popdown"), "0");
        EXPECT_EQ(ev(ip, cb + " get"), "coulomb");

        click(ip, ed::value_widget_path("rain") + ".rb1");
        EXPECT_EQ(ev(ip, ed::value_widget_path("rain") + ".rb1 instate selected"), "1");

        // The scroll bar's lower arrow moves the groups.
        ev(ip, "wm geometry . 980x400; update");
        EXPECT_EQ(ev(ip, "lindex [.container.canvas yview] 0"), "0.0");
        const int h = std::stoi(ev(ip, "winfo height .container.vbar"));
        // The point 4 px above the bar's bottom must be its down arrow before it is clicked.
        EXPECT_EQ(ev(ip, ".container.vbar identify 5 " + std::to_string(h - 4)), "downarrow");
        click(ip, ".container.vbar", 5, h - 4);
        EXPECT_NE(ev(ip, "lindex [.container.canvas yview] 0"), "0.0");

        click(ip, ".bottom.save");
    });
    EXPECT_FALSE(driver.forced_close);
    EXPECT_TRUE(driver.boxes.empty());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->at("rho"), Value(2100.5));
    EXPECT_EQ(result->at("dt"), Value(0.02));
    EXPECT_EQ(result->at("model"), Value("coulomb"));
    EXPECT_EQ(result->at("rain"), Value(1));
    const auto text = read_text(path);
    EXPECT_NE(text.find("\nmodel = coulomb\nrho = 2100.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nrain = 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndt = 0.02\n"), std::string::npos) << text;
}

// A click on "取消" and a bad number typed key by key, with the box recorded.
TEST_F(EditorWindow, ClickedCancelAfterATypedBadNumberKeepsTheFile) {
    const auto result = open([&](Tcl_Interp* ip) {
        // "1e" is an incomplete exponent and does not read as a number.
        type_keys(ip, "tall", "1e");
        click(ip, ".bottom.save");
        EXPECT_EQ(ev(ip, "winfo exists ."), "1");
        EXPECT_EQ(entry_text(ip, "tall"), "1e");
        click(ip, ".bottom.cancel");
    });
    EXPECT_FALSE(driver.forced_close);
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0]["-title"], "参数格式错误");
    EXPECT_NE(driver.boxes[0]["-message"].find("tall"), std::string::npos);
    EXPECT_EQ(read_text(path), kFixture);
}

// The case run loads the library by its file name and calls the C entry.
TEST_F(EditorWindow, RunTimeEntryLoadsByFileName) {
    // The library file name comes from a build-time macro. RTLD_NOW resolves every symbol at load,
    // so a missing one fails here.
    void* lib = dlopen(CORAVEL_LIBRARY_FILE, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Entry = int (*)(const char*, const char*, ParameterSet*);
    // The C entry takes a path, an optional label and an output set. It returns 1 after a save and
    // 0 otherwise.
    auto entry = reinterpret_cast<Entry>(dlsym(lib, "coravel_edit_parameters_dialog"));
    ASSERT_NE(entry, nullptr);

    // The hooks set in SetUp also drive the dialog run through this entry, so the scenario saves
    // at once.
    driver.scenario = [](Tcl_Interp* ip) { ev(ip, ".bottom.save invoke"); };
    ParameterSet out;
    // Saving unchanged values fills out with all 17 keys from the file.
    EXPECT_EQ(entry(path.c_str(), "case_1", &out), 1);
    EXPECT_EQ(out.at("rho"), Value(1800));
    EXPECT_EQ(out.size(), 17u);

    driver.scenario = [](Tcl_Interp* ip) { ev(ip, ".bottom.cancel invoke"); };
    // A null label is accepted, and cancel returns 0.
    EXPECT_EQ(entry(path.c_str(), nullptr, &out), 0);
    // A missing file returns 0 without building a window, so the scenario is not run.
    EXPECT_EQ(entry((dir / "missing.txt").string().c_str(), nullptr, &out), 0);
    dlclose(lib);
}

}  // namespace
