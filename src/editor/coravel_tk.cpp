// The Tk side of the parameter editor: the window, its two buttons, message boxes and the hover
// tooltip. Every value and path reaches Tcl as an object of its own (a command word, a list
// element or a variable value); no script text is ever assembled from them.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"
#include "config/config.hpp"
#include "editor/coravel.hpp"
#include "editor/coravel_testing.hpp"
#include "editor/editor_model.hpp"
#include "tk/tk.hpp"

namespace df {

namespace {

// Read when each TkSession starts and again after each window is built, so set_hooks affects only
// dialogs opened later; a default Hooks has both pointers null and calls nothing.
coravel_testing::Hooks g_hooks;

using tk::call;
using tk::list;

bool window_exists(Tcl_Interp* interp, const std::string& path) {
    // Tk answers "1" for an existing window and "0" otherwise; any other answer counts as absent.
    return call(interp, {"winfo", "exists", path}) == "1";
}

int to_int(const std::string& s) {
    // Tk's answer is read as a 64-bit integer and must then fit an int: "-12" gives -12, while
    // "12.5" or "3000000000" throw Failure quoting the text.
    std::int64_t v = 0;
    if (!parse_int(s, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw Failure("Tk 返回了非整数：" + user_text(s));
    return static_cast<int>(v);
}

void error_box(Tcl_Interp* interp, const std::string& title, const std::string& message) {
    // Parented to the main window and blocking until OK is pressed; the missing-file path calls it
    // while "." is withdrawn, so only the box shows.
    call(interp,
         {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", title, "-message", message, "-parent", "."});
}

// One Tcl interpreter with Tk for one dialog, deleted (with every window) when it goes.
class TkSession {
public:
    TkSession() {
        // Evaluating an empty script creates the ::coravel namespace that the commands and the
        // value array live in; the tk_ready hook then runs before any window or box exists.
        call(tk_.get(), {"namespace", "eval", "::coravel", ""});
        if (g_hooks.tk_ready) g_hooks.tk_ready(tk_.get(), g_hooks.data);
    }
    Tcl_Interp* interp() const { return tk_.get(); }
    void run() { tk_.run(); }

private:
    tk::Interp tk_;
};

// The state of one open dialog, shared by the save and cancel commands.
struct DialogState {
    // Null until edit_parameters_dialog stores the session's interpreter, which happens before
    // build_window.
    Tcl_Interp* interp = nullptr;
    std::string param_file;
    ParameterSet params;
    KeptLines kept;  // the file's comments and keys outside GROUPS, written back after the groups
    editor::TypeMap type_map;
    // Empty unless a save succeeds; it is what edit_parameters_dialog returns once the window is
    // gone.
    std::optional<ParameterSet> result;
};

std::string read_var(Tcl_Interp* interp, const std::string& key) {
    // An element that was never set reads as an empty text rather than failing.
    return tk::get_var(interp, editor::kValueArray, key).value_or(std::string());
}

// The key "rain" gives "::coravel::value(rain)", the one-word form that -variable and
// -textvariable take for the element read_var and set_var address by array and index.
std::string var_name(const std::string& key) { return std::string(editor::kValueArray) + "(" + key + ")"; }

void save(DialogState& st) {
    Tcl_Interp* interp = st.interp;
    OrderedMap<std::string> texts;
    // Walks type_map, which is in row order, so the texts reach save_parameters in the order it
    // expects.
    for (const auto& [key, kind] : st.type_map) texts.set(key, read_var(interp, key));
    editor::SaveOutcome outcome;
    try {
        outcome = editor::save_parameters(st.param_file, st.params, st.type_map, texts, st.kept);
    } catch (const std::exception& e) {
        outcome.title = "保存失败";
        outcome.message = std::string("写入文件失败：\n") + e.what();
    }
    if (!outcome.saved) {
        try {
            error_box(interp, outcome.title, outcome.message);
        } catch (const tk::TclError&) {
            // The window was closed while the box was up: the dialog has ended with nothing.
            if (tk::has_main_window(interp)) throw;
        }
        return;
    }
    // The result is stored before "." is destroyed, so ending the dialog returns the saved
    // mapping.
    st.result = std::move(outcome.params);
    call(interp, {"destroy", "."});
}

void cancel(DialogState& st) {
    // Cancel always ends the dialog with nothing, whatever result held before.
    st.result.reset();
    call(st.interp, {"destroy", "."});
}

// The pixel width of `chars` average characters of the themed labels' font, as a label of that
// width in characters is laid out.
int label_pixels(Tcl_Interp* ip, int chars) {
    // The width of "0" stands for the average character: at 7 px per "0", 48 characters give 336
    // px.
    return to_int(call(ip, {"font", "measure", "TkDefaultFont", "0"})) * chars;
}

// A help text wider than its column is wrapped at the column's width, so that all of it shows.
void wrap_to_column(Tcl_Interp* ip, const std::string& label, const std::string& text, int column_px) {
    // Only a text wider than the column gets a wrap length; a shorter one keeps Tk's default of no
    // wrapping.
    if (to_int(call(ip, {"font", "measure", "TkDefaultFont", text})) > column_px)
        call(ip, {label, "configure", "-wraplength", column_px});
}

// Used for the help labels' width, the help heading's width and the wrap width, so all three
// agree.
constexpr int kHelpChars = 48;  // width of the help column in characters

void build_window(DialogState& st, const std::vector<editor::GroupSpec>& layout,
                  const std::optional<std::string>& case_label) {
    Tcl_Interp* ip = st.interp;
    call(ip, {"wm", "title", ".", editor::window_title(case_label)});
    call(ip, {"wm", "geometry", ".", "980x680"});

    // Header.
    call(ip, {"ttk::frame", ".top", "-padding", list({10, 8})});
    call(ip, {"pack", ".top", "-side", "top", "-fill", "x"});
    // Header labels are named .top.l0, .top.l1, ... in the order header_lines gives them.
    int i = 0;
    for (const auto& line : editor::header_lines(st.param_file, case_label)) {
        const std::string path = ".top.l" + std::to_string(i++);
        call(ip, {"ttk::label", path, "-text", line});
        call(ip, {"pack", path, "-anchor", "w"});
    }

    // Scroll area: the groups live in `body`, a window item of the canvas.
    const std::string canvas = editor::kCanvasPath;
    const std::string body = editor::kBodyPath;
    call(ip, {"ttk::frame", ".container"});
    call(ip, {"pack", ".container", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 8});
    call(ip, {"canvas", canvas, "-highlightthickness", 0});
    call(ip, {"ttk::scrollbar", ".container.vbar", "-orient", "vertical", "-command", list({canvas, "yview"})});
    call(ip, {canvas, "configure", "-yscrollcommand", list({".container.vbar", "set"})});
    call(ip, {"pack", ".container.vbar", "-side", "right", "-fill", "y"});
    call(ip, {"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    call(ip, {"ttk::frame", body});
    // The body's top-left corner sits at the canvas origin, so the view opens at the first group.
    call(ip, {canvas, "create", "window", 0, 0, "-window", body, "-anchor", "nw"});
    // The scroll region follows the groups' size.
    tk::command(ip, "::coravel::fit_scroll", [ip, canvas](const tk::Args&) {
        const std::string bbox = call(ip, {canvas, "bbox", "all"});
        call(ip, {canvas, "configure", "-scrollregion", bbox});
    });
    call(ip, {"bind", body, "<Configure>", "::coravel::fit_scroll"});

    // One labelled frame per group: headings, separator, rows.
    const int help_px = label_pixels(ip, kHelpChars);
    for (std::size_t g = 0; g < layout.size(); ++g) {
        const std::string lf = editor::group_path(g);
        call(ip, {"ttk::labelframe", lf, "-text", layout[g].title, "-padding", list({10, 8})});
        call(ip, {"pack", lf, "-fill", "x", "-pady", list({8, 8})});

        const std::string hdr = lf + ".hdr";
        call(ip, {"ttk::frame", hdr});
        // Each group frame holds its heading row, separator and row frame in grid rows 0, 1 and 2
        // of column 0.
        call(ip, {"grid", hdr, "-row", 0, "-column", 0, "-sticky", "ew"});
        call(ip, {"ttk::label", hdr + ".c0", "-text", "参数名", "-width", 18});
        call(ip, {"grid", hdr + ".c0", "-row", 0, "-column", 0, "-sticky", "w", "-padx", list({6, 8})});
        call(ip, {"ttk::label", hdr + ".c1", "-text", "参数值", "-width", 22});
        call(ip, {"grid", hdr + ".c1", "-row", 0, "-column", 1, "-sticky", "w"});
        call(ip, {"ttk::label", hdr + ".c2", "-text", "说明", "-width", kHelpChars});
        call(ip, {"grid", hdr + ".c2", "-row", 0, "-column", 2, "-sticky", "w", "-padx", list({10, 6})});

        call(ip, {"ttk::separator", lf + ".sep", "-orient", "horizontal"});
        call(ip, {"grid", lf + ".sep", "-row", 1, "-column", 0, "-sticky", "ew", "-pady", list({6, 6})});

        const std::string inner = lf + ".inner";
        call(ip, {"ttk::frame", inner});
        call(ip, {"grid", inner, "-row", 2, "-column", 0, "-sticky", "ew"});

        for (const auto& r : layout[g].rows) {
            const std::string name_label = inner + "." + r.key + "_name";
            call(ip, {"ttk::label", name_label, "-text", r.key, "-width", 18});
            call(ip, {"grid", name_label, "-row", r.row, "-column", 0, "-sticky", "w", "-padx", list({6, 8}), "-pady",
                      list({4, 4})});
            const std::string help_label = inner + "." + r.key + "_help";
            call(ip, {"ttk::label", help_label, "-text", r.help, "-width", kHelpChars});
            wrap_to_column(ip, help_label, r.help, help_px);
            call(ip, {"grid", help_label, "-row", r.row, "-column", 2, "-sticky", "w", "-padx", list({10, 6}), "-pady",
                      list({4, 4})});

            const std::string widget = inner + "." + r.key;
            // The variable is set before its widget is made, so the widget shows the loaded text
            // at once.
            tk::set_var(ip, editor::kValueArray, r.key, r.initial);
            switch (r.widget) {
                case editor::WidgetKind::Radio: {
                    call(ip, {"ttk::frame", widget});
                    call(ip, {"grid", widget, "-row", r.row, "-column", 1, "-sticky", "w"});
                    const std::string rb0 = widget + ".rb0", rb1 = widget + ".rb1";
                    // Both buttons write the same variable, storing 0 or 1, which is the digit
                    // text save later reads for the rain row.
                    call(ip, {"ttk::radiobutton", rb0, "-text", editor::kRainOffText, "-value", 0, "-variable",
                              var_name(r.key)});
                    call(ip, {"pack", rb0, "-side", "left", "-padx", list({0, 12})});
                    call(ip, {"ttk::radiobutton", rb1, "-text", editor::kRainOnText, "-value", 1, "-variable",
                              var_name(r.key)});
                    call(ip, {"pack", rb1, "-side", "left"});
                    // The rain buttons carry fixed tooltips of their own instead of the row's help
                    // text.
                    ToolTip::attach(ip, rb0, editor::kRainOffTip);
                    ToolTip::attach(ip, rb1, editor::kRainOnTip);
                    break;
                }
                case editor::WidgetKind::Combo:
                    call(ip, {"ttk::combobox", widget, "-textvariable", var_name(r.key), "-values",
                              list({"voellmy", "coulomb", "mcv"}), "-state", "readonly", "-width", 18});
                    call(ip, {"grid", widget, "-row", r.row, "-column", 1, "-sticky", "w", "-pady", list({4, 4})});
                    ToolTip::attach(ip, widget, r.help);
                    break;
                case editor::WidgetKind::Entry:
                    call(ip, {"ttk::entry", widget, "-textvariable", var_name(r.key), "-width", 22});
                    call(ip, {"grid", widget, "-row", r.row, "-column", 1, "-sticky", "w", "-pady", list({4, 4})});
                    ToolTip::attach(ip, widget, r.help);
                    break;
            }
        }
    }

    // Buttons: "取消" stands to the left of "保存并继续".
    call(ip, {"ttk::frame", ".bottom", "-padding", 10});
    call(ip, {"pack", ".bottom", "-fill", "x"});
    // The commands hold `st` by reference; they are deleted with the interpreter, which goes
    // before `st` (see edit_parameters_dialog).
    tk::command(ip, "::coravel::save", [&st](const tk::Args&) { save(st); });
    tk::command(ip, "::coravel::cancel", [&st](const tk::Args&) { cancel(st); });
    call(ip, {"ttk::button", editor::kSaveButtonPath, "-text", editor::kSaveText, "-command", "::coravel::save"});
    // With side right, the button packed first takes the far right, so packing save before cancel
    // puts cancel to its left.
    call(ip, {"pack", editor::kSaveButtonPath, "-side", "right", "-padx", list({8, 0})});
    call(ip, {"ttk::button", editor::kCancelButtonPath, "-text", editor::kCancelText, "-command", "::coravel::cancel"});
    call(ip, {"pack", editor::kCancelButtonPath, "-side", "right"});
}

}  // namespace

// ---------------------------------------------------------------- tooltip

struct ToolTipAccess {
    static std::shared_ptr<ToolTip> make(Tcl_Interp* interp, const std::string& widget, const std::string& text,
                                         const std::string& command) {
        // The deleter is given explicitly because the destructor is private; this friend struct is
        // the only code here that can build or delete a ToolTip.
        return std::shared_ptr<ToolTip>(new ToolTip(interp, widget, text, command), [](ToolTip* t) { delete t; });
    }
};

ToolTip::ToolTip(Tcl_Interp* interp, std::string widget, std::string text, std::string command)
    : interp_(interp), widget_(std::move(widget)), text_(std::move(text)), command_(std::move(command)) {}

ToolTip* ToolTip::attach(Tcl_Interp* interp, const std::string& widget, const std::string& text) {
    // Shared by all interpreters in the process, so every tooltip command name is unique:
    // ::coravel::tooltip0, ::coravel::tooltip1, and so on.
    static std::atomic<unsigned> counter{0};
    const std::string command = "::coravel::tooltip" + std::to_string(counter.fetch_add(1));
    // Creates ::coravel when attach runs on an interpreter that no TkSession has prepared.
    call(interp, {"namespace", "eval", "::coravel", ""});
    // The command owns the tooltip: both go when the command is deleted or the interpreter goes.
    auto self = ToolTipAccess::make(interp, widget, text, command);
    // The lambda holds the only shared_ptr, so the pointer returned below is valid only while the
    // command exists.
    tk::command(interp, command, [self](const tk::Args& args) {
        // The first argument chooses the action; a missing one reads as empty and is rejected as a
        // usage error.
        const std::string sub = args.empty() ? std::string() : args.front();
        if (sub == "show")
            self->show();
        else if (sub == "hide")
            self->hide();
        else
            throw InvalidValue("用法：" + self->command() + " show|hide");
    });
    // The bindings replace any earlier ones of these events on the widget.
    call(interp, {"bind", widget, "<Enter>", list({command, "show"})});
    call(interp, {"bind", widget, "<Leave>", list({command, "hide"})});
    return self.get();
}

void ToolTip::show() {
    // A tip that is still shown stays as it is; a recorded tip whose window has since been
    // destroyed is forgotten and built anew.
    if (tip_ && window_exists(interp_, *tip_)) return;
    tip_.reset();
    if (text_.empty()) return;
    // The tip opens 20 px right of and below the widget's top-left corner, in screen coordinates.
    const int x = to_int(call(interp_, {"winfo", "rootx", widget_})) + 20;
    const int y = to_int(call(interp_, {"winfo", "rooty", widget_})) + 20;
    // The trailing digits of the command name number the window: for ::coravel::tooltip7 on .a.b
    // the path is .a.b.tooltip7, and on "." it is .tooltip7.
    const std::string tw = (widget_ == "." ? std::string() : widget_) + ".tooltip" +
                           command_.substr(command_.find_last_not_of("0123456789") + 1);
    call(interp_, {"toplevel", tw});
    tip_ = tw;
    // The tip window gets no border or title bar from the window manager and stays where the
    // geometry puts it.
    call(interp_, {"wm", "overrideredirect", tw, 1});
    call(interp_, {"wm", "geometry", tw, "+" + std::to_string(x) + "+" + std::to_string(y)});
    const std::string label = tw + ".label";
    call(interp_, {"label", label, "-text", text_, "-justify", "left", "-background", "#ffffe0", "-relief", "solid",
                   "-borderwidth", 1, "-font", list({"Segoe UI", 9})});
    call(interp_, {"pack", label, "-ipadx", 6, "-ipady", 4});
}

void ToolTip::hide() {
    // Hiding with nothing shown does nothing.
    if (!tip_) return;
    const std::string tw = *tip_;
    // tip_ is cleared first, so the tip counts as hidden even when its window is already gone.
    tip_.reset();
    if (window_exists(interp_, tw)) call(interp_, {"destroy", tw});
}

// ---------------------------------------------------------------- dialog

std::optional<ParameterSet> edit_parameters_dialog(const std::string& param_file,
                                                   const std::optional<std::string>& case_label) {
    std::error_code ec;
    // An error while checking existence also counts as a missing file.
    if (!std::filesystem::exists(std::filesystem::path(param_file), ec)) {
        TkSession tk;
        call(tk.interp(), {"wm", "withdraw", "."});
        error_box(tk.interp(), "参数文件不存在", "未找到：" + param_file);
        return std::nullopt;
    }

    DialogState st;
    st.param_file = param_file;
    // The file is read once; the same lines give both the values and the kept comments and keys.
    const std::vector<ParameterLine> file_lines = read_parameter_lines(param_file);
    for (const auto& [name, text] : parameter_texts(file_lines)) st.params.set(name, parameter_value(text));
    st.kept = _kept_lines(file_lines);
    // build_layout can throw for an unreadable rain value; this happens before Tk starts, so no
    // window opens.
    const auto layout = editor::build_layout(st.params);
    st.type_map = editor::type_map_of(layout);

    // Declared after `st` and therefore destroyed first, so the save and cancel commands that
    // refer to `st` go before it.
    TkSession tk;
    st.interp = tk.interp();
    build_window(st, layout, case_label);
    if (g_hooks.window_built) g_hooks.window_built(tk.interp(), g_hooks.data);
    // Returns once "." is destroyed, whether by save, by cancel or by closing the window.
    tk.run();
    return st.result;
}

namespace coravel_testing {
void set_hooks(const Hooks& hooks) { g_hooks = hooks; }
}  // namespace coravel_testing

}  // namespace df

extern "C" int coravel_edit_parameters_dialog(const char* param_file, const char* case_label, df::ParameterSet* out) {
    // A null path is rejected, while a null label just means no label.
    if (param_file == nullptr) throw df::InvalidValue("参数文件路径不能为空");
    std::optional<std::string> label;
    if (case_label != nullptr) label = std::string(case_label);
    auto result = df::edit_parameters_dialog(param_file, label);
    if (!result) return 0;
    // A null `out` is allowed: the caller then learns only whether the dialog saved.
    if (out != nullptr) *out = std::move(*result);
    return 1;
}
