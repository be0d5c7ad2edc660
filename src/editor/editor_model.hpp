// What the parameter editor shows and how it saves, kept apart from Tk so it can be checked
// without a display. The Tk layer builds one widget per row description and hands the widget texts back
// to save_parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "editor/coravel.hpp"

namespace df::editor {

using TypeMap = OrderedMap<Value::Kind>;

enum class WidgetKind { Radio, Combo, Entry };

// One parameter row: name label, value widget, help label.
struct RowSpec {
    std::string key;
    int row = 0;       // grid row within the group, from 0
    std::string help;  // help text (also the tooltip of combo and entry)
    WidgetKind widget = WidgetKind::Entry;
    Value::Kind kind = Value::Kind::Text;  // how the row's text turns back into a value
    std::string initial;                   // first text of the widget's variable (digits for the radio row)
};

struct GroupSpec {
    std::string title;
    std::vector<RowSpec> rows;
};

// Texts of the fixed widgets.
inline constexpr const char* kRainOffText = "关闭(0)";
inline constexpr const char* kRainOnText = "开启(1)";
inline constexpr const char* kRainOffTip = "不考虑降雨影响";
inline constexpr const char* kRainOnTip = "启用降雨影响（仅 coulomb 有效）";
inline constexpr const char* kSaveText = "保存并继续";
inline constexpr const char* kCancelText = "取消";
inline constexpr const char* kHint = "修改后点击【保存并继续】写回 parameters.txt，然后运行模拟。";

// The rows for a loaded parameter set, group by group in GROUPS order. Throws InvalidValue
// when the loaded `rain` has no integer reading.
std::vector<GroupSpec> build_layout(const ParameterSet& params);

// The kind of every row, in row order.
TypeMap type_map_of(const std::vector<GroupSpec>& layout);

// The integer the rain buttons start from: 0 when absent, a float truncated toward zero, a
// whole-number text read as such; anything else is an InvalidValue.
std::int64_t rain_initial(const ParameterSet& params);

std::string window_title(const std::optional<std::string>& case_label);
// Header lines above the groups: the case line (when labelled), the file line and the hint.
std::vector<std::string> header_lines(const std::string& param_file, const std::optional<std::string>& case_label);

// Removes white space at both ends: ASCII blanks and the Unicode spaces (U+3000 and the like).
std::string strip(const std::string& s);

// Reads a decimal number: optional sign, digits with an optional point (digits on at least one
// side), optional exponent; or inf, infinity, nan in any letter case with an optional sign.
bool read_decimal(const std::string& s, double& out);

// The value of the text `s` in the kind `type_map` holds for `key` (text when none): floating
// rows take a finite decimal reading; integer rows too, kept an integer when its value is a whole
// number inside the 64-bit range and saved as the floating value typed otherwise (never cut).
// Throws InvalidValue naming the parameter and the text when there is no such reading (nan and
// the infinities included), and for a text
// holding a line break, which the one-line format of the parameter file cannot keep.
Value parse_value(const std::string& key, const std::string& s, const TypeMap& type_map);

// Outcome of one press of the save button.
struct SaveOutcome {
    bool saved = false;
    std::string title;    // message box title when not saved
    std::string message;  // message box text when not saved
    ParameterSet params;  // the new mapping when saved
};

// Turns the row texts (in row order; the rain row gives its variable's digits) into the new
// mapping, checks the model and the physical ranges (check_physical_ranges) and writes the file,
// with the loaded file's comments and keys outside GROUPS (`kept`, see _kept_lines) after the
// groups. Only the first failure is reported.
SaveOutcome save_parameters(const std::string& param_file, const ParameterSet& params, const TypeMap& type_map,
                            const OrderedMap<std::string>& texts, const KeptLines& kept = {});

// Tk path names of the dialog's widgets (fixed; parameter names are plain identifiers).
std::string group_path(std::size_t group_index);
std::string value_widget_path(const std::string& key);  // the rain row: its button frame
inline constexpr const char* kBodyPath = ".container.canvas.body";
inline constexpr const char* kCanvasPath = ".container.canvas";
inline constexpr const char* kSaveButtonPath = ".bottom.save";
inline constexpr const char* kCancelButtonPath = ".bottom.cancel";
// The Tcl array that holds the value variable of every row, indexed by parameter name.
inline constexpr const char* kValueArray = "::coravel::value";

}  // namespace df::editor
