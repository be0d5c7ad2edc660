// Parameter editor: the fixed parameter vocabulary, the writer of "parameters.txt", the Tk dialog
// that edits a case's parameter file before a run, and the hover tooltip of its value widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "config/config.hpp"

struct Tcl_Interp;

namespace df {

// One titled group of parameter names, in display and file order.
struct ParameterGroup {
    std::string title;
    std::vector<std::string> names;
};

// The five groups of the 16 parameters; read in order they give the one parameter order.
extern const std::vector<ParameterGroup> GROUPS;

// Help text of each of the 16 parameters, in parameter order.
extern const OrderedMap<std::string> PARAM_HELP;

// Kind of a parameter value: integer (booleans included), floating or text.
Value::Kind _infer_type(const Value& v);

// The value text: text unchanged, integer digits, True/False, shortest round-trip float text.
std::string _format_value(const Value& v);

// What a save writes back after the five groups: the lines of the loaded file that the dialog
// has no row for, in the file's order. Comment lines stand as the file holds them; the keys
// outside GROUPS as "<name> = <text>" with their value texts as the file gave them.
struct KeptLines {
    std::vector<ParameterLine> lines;

    KeptLines() = default;
    // The keys alone, in their order, with no comment; implicit, so that the kept keys of a file
    // serve wherever its kept lines are taken.
    KeptLines(const OrderedMap<std::string>& keys);
    bool operator==(const KeptLines&) const = default;
};

// The whole content of the parameter file for `params`: the names of GROUPS, in GROUPS order,
// each group headed by "# ===== <title> =====" and closed by an empty line; then the lines of
// `kept`, in their order. Other entries of `params` are not written.
std::string _parameters_file_text(const ParameterSet& params, const KeptLines& kept = {});

// Writes the parameter file at `path` (content as above). The new content replaces the old one in
// a single rename, so a failed write leaves the earlier file whole; a linked file is written
// through its link and keeps its permissions. Throws IoError naming the file, also for a file that
// may not be written.
void _write_parameters_txt(const std::string& path, const ParameterSet& params, const KeptLines& kept = {});

// The entries of `texts` (the value texts of a parameter file, by name) whose names are outside
// GROUPS, in their order: the keys a save writes back unchanged after the five groups.
OrderedMap<std::string> _kept_texts(const OrderedMap<std::string>& texts);

// What a save of the file of `lines` (read_parameter_lines) writes back after the groups, in file
// order: every comment line but the writer's own group headers, which the save writes itself,
// and the keys outside GROUPS (a name given twice: its first place, its last text). Comments and
// keys keep their places among each other, so that a saved file, saved again, gives the same bytes.
KeptLines _kept_lines(const std::vector<ParameterLine>& lines);

// Opens the editor on `param_file` and blocks until its window is gone. Returns the saved
// parameter set, or nothing when the file is missing (after an error box), on cancel and when
// the window is closed. `case_label`, when non-empty, is shown in the title and the header.
// Errors reading the file or starting Tk are thrown as df::Error.
std::optional<ParameterSet> edit_parameters_dialog(const std::string& param_file,
                                                   const std::optional<std::string>& case_label = std::nullopt);

// A help text shown in a small borderless window while the pointer is over a Tk widget.
// Created with attach(); the widget's <Enter>/<Leave> bindings own it, and it is freed with the
// interpreter (or when its command is deleted). Its window is a child of the widget.
class ToolTip {
public:
    // Binds <Enter> to show and <Leave> to hide on `widget` (a Tk path name in `interp`),
    // replacing earlier bindings of those events on that widget.
    static ToolTip* attach(Tcl_Interp* interp, const std::string& widget, const std::string& text);

    void show();
    void hide();

    const std::string& widget() const { return widget_; }
    const std::string& text() const { return text_; }
    // Path of the tooltip window while it is shown.
    const std::optional<std::string>& tip() const { return tip_; }
    // Name of the Tcl command behind the bindings ("<cmd> show" / "<cmd> hide").
    const std::string& command() const { return command_; }

    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

private:
    friend struct ToolTipAccess;
    ToolTip(Tcl_Interp* interp, std::string widget, std::string text, std::string command);
    ~ToolTip() = default;

    Tcl_Interp* interp_;
    std::string widget_;
    std::string text_;
    std::string command_;
    std::optional<std::string> tip_;
};

}  // namespace df

// Run-time entry for callers that load this library with dlopen.
// Returns 1 when the dialog saved (`out`, when given, receives the saved mapping), 0 when it was
// cancelled or closed or the file is missing. Errors that end the case are thrown as df::Error.
extern "C" int coravel_edit_parameters_dialog(const char* param_file, const char* case_label, df::ParameterSet* out);
