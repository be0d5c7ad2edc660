#include "builder/gui/feature_picker.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "builder/gui/tk_app.hpp"
#include "builder/gui/windows_testing.hpp"
#include "common/numtext.hpp"

namespace df::builder {

namespace {

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

std::optional<std::string> guess_label_field(const FeatureTable& table) {
    std::vector<std::string> candidates;
    for (const auto& c : table.columns)
        if (lower(c) != "geometry") candidates.push_back(c);
    if (candidates.empty()) return std::nullopt;
    std::map<std::string, std::string> by_lower;
    for (const auto& c : candidates) by_lower[lower(c)] = c;  // the later one wins
    for (const char* pref : {"name", "id", "fid", "objectid", "code", "type"}) {
        auto it = by_lower.find(pref);
        if (it != by_lower.end()) return it->second;
    }
    return candidates.front();
}

std::string feature_row_text(const FeatureTable& table, std::size_t row, const std::optional<std::string>& label) {
    std::string text = "[" + std::to_string(row) + "]";
    if (!label) return text;
    // the last column of that name, as the label choice counts it
    std::optional<std::size_t> col;
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i] == *label) col = i;
    std::string value = "（空）";
    if (col && row < table.values.size() && *col < table.values[row].size() && table.values[row][*col])
        value = table.values[row][*col]->str();
    return text + "  " + *label + "=" + value;
}

std::optional<std::vector<long long>> confirm_selection(std::vector<long long> selected) {
    if (selected.empty()) return std::nullopt;
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

std::optional<std::vector<long long>> choose_features_from_shp(const FeatureTable& table, const std::string& title) {
    TkApp app;
    const auto label = guess_label_field(table);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < table.rows(); ++i) rows.push_back(feature_row_text(table, i, label));
    app.set_var("keswal_title", title);
    app.set_list_var("keswal_rows", rows);

    std::optional<std::vector<long long>> result;
    app.command("keswal_ok", [&](const std::vector<std::string>&) {
        app.eval(".f.lst.lb curselection");
        std::vector<long long> sel;
        for (const auto& item : app.result_list()) {
            std::int64_t v = 0;
            if (parse_int(item, v)) sel.push_back(v);
        }
        auto chosen = confirm_selection(sel);
        if (!chosen) {
            app.eval("tk_messageBox -parent . -icon warning -type ok -title 提示 -message 你还没有选择任何面要素。");
            return;
        }
        result = std::move(chosen);
        app.close();
    });
    app.command("keswal_cancel", [&](const std::vector<std::string>&) {
        result.reset();
        app.close();
    });

    app.eval(R"TCL(
wm title . $keswal_title
wm attributes . -topmost 1
ttk::frame .f -padding 10
pack .f -fill both -expand 1
ttk::label .f.hint -text "操作：单选=点一下；多选=Ctrl/Shift；选好后点“确定”" -anchor w
pack .f.hint -side top -fill x -anchor w
ttk::frame .f.lst
pack .f.lst -side top -fill both -expand 1 -pady 6
listbox .f.lst.lb -width 80 -height 18 -selectmode extended -exportselection 0 \
    -yscrollcommand {.f.lst.sb set}
ttk::scrollbar .f.lst.sb -orient vertical -command {.f.lst.lb yview}
pack .f.lst.sb -side right -fill y
pack .f.lst.lb -side left -fill both -expand 1
ttk::frame .f.btn
pack .f.btn -side top -fill x -pady {6 0}
ttk::button .f.btn.ok -text 确定 -width 10 -command keswal_ok
ttk::button .f.btn.cancel -text 取消 -width 10 -command keswal_cancel
pack .f.btn.ok -side right
pack .f.btn.cancel -side right -padx {0 6}
.f.lst.lb insert end {*}$keswal_rows
if {[.f.lst.lb size] > 0} { .f.lst.lb selection set 0 }
)TCL");
    testing_hooks::picker_ready(app.interp());
    app.run();
    return result;
}

}  // namespace df::builder
