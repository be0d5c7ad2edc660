/*
 * Builds and runs a Tk list window for choosing shapefile polygon features by row number. A label
 * column is guessed once, and each row is shown as its index plus that column's value. The OK
 * command reads the listbox selection and normalises it through confirm_selection. It closes the
 * window only when something is chosen, while cancel clears the result. The testing hook receives
 * the interpreter after layout and before the event loop starts.
 */
#include "builder/gui/feature_picker.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "builder/gui/windows_testing.hpp"
#include "common/numtext.hpp"
#include "tk/tk.hpp"

namespace df::builder {

namespace {

std::string lower(const std::string& s) {
    std::string out = s;
    // Each byte is cast to unsigned char first, because std::tolower on a negative char (bytes
    // above 127) is undefined; only single-byte letters fold.
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

std::optional<std::string> guess_label_field(const FeatureTable& table) {
    std::vector<std::string> candidates;
    for (const auto& c : table.columns)
        if (lower(c) != "geometry") candidates.push_back(c);
    if (candidates.empty()) return std::nullopt;
    // Keyed by lower case so "NAME" matches "name"; the loop below returns the first preference
    // present, e.g. columns {"Code", "NAME"} give "NAME".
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
    // Shown when the row lacks that column or its value is absent; the bounds checks keep a short
    // or ragged row from being indexed past its end.
    std::string value = "（空）";
    if (col && row < table.values.size() && *col < table.values[row].size() && table.values[row][*col])
        value = table.values[row][*col]->str();
    return text + "  " + *label + "=" + value;
}

std::optional<std::vector<long long>> confirm_selection(std::vector<long long> selected) {
    if (selected.empty()) return std::nullopt;
    // Sorting first lets std::unique remove every repeat, e.g. {4, 1, 4} becomes {1, 4}.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

std::optional<std::vector<long long>> choose_features_from_shp(const FeatureTable& table, const std::string& title) {
    using tk::list;
    tk::Interp tk;
    const auto label = guess_label_field(table);
    // The whole insert is one Tk command with one word per row, built here and issued only once
    // the listbox exists.
    std::vector<tk::Word> insert = {".f.lst.lb", "insert", "end"};
    for (std::size_t i = 0; i < table.rows(); ++i) insert.emplace_back(feature_row_text(table, i, label));

    std::optional<std::vector<long long>> result;
    tk.command("keswal_ok", [&](const tk::Args&) {
        std::vector<long long> sel;
        for (const auto& item : tk.call_list({".f.lst.lb", "curselection"})) {
            std::int64_t v = 0;
            // Items that do not parse as integers are dropped rather than failing the click.
            if (parse_int(item, v)) sel.push_back(v);
        }
        auto chosen = confirm_selection(sel);
        if (!chosen) {
            tk.call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", "提示", "-message",
                     "你还没有选择任何面要素。"});
            // Returning without close keeps the window open so the user can select again.
            return;
        }
        result = std::move(chosen);
        tk.close();
    });
    tk.command("keswal_cancel", [&](const tk::Args&) {
        result.reset();
        tk.close();
    });

    tk.call({"wm", "title", ".", title});
    tk.call({"wm", "attributes", ".", "-topmost", 1});
    tk.call({"ttk::frame", ".f", "-padding", 10});
    tk.call({"pack", ".f", "-fill", "both", "-expand", 1});
    tk.call({"ttk::label", ".f.hint", "-text", "操作：单选=点一下；多选=Ctrl/Shift；选好后点“确定”", "-anchor", "w"});
    tk.call({"pack", ".f.hint", "-side", "top", "-fill", "x", "-anchor", "w"});
    tk.call({"ttk::frame", ".f.lst"});
    tk.call({"pack", ".f.lst", "-side", "top", "-fill", "both", "-expand", 1, "-pady", 6});
    tk.call({"listbox", ".f.lst.lb", "-width", 80, "-height", 18, "-selectmode", "extended", "-exportselection", 0,
             "-yscrollcommand", list({".f.lst.sb", "set"})});
    tk.call({"ttk::scrollbar", ".f.lst.sb", "-orient", "vertical", "-command", list({".f.lst.lb", "yview"})});
    tk.call({"pack", ".f.lst.sb", "-side", "right", "-fill", "y"});
    tk.call({"pack", ".f.lst.lb", "-side", "left", "-fill", "both", "-expand", 1});
    tk.call({"ttk::frame", ".f.btn"});
    tk.call({"pack", ".f.btn", "-side", "top", "-fill", "x", "-pady", list({6, 0})});
    tk.call({"ttk::button", ".f.btn.ok", "-text", "确定", "-width", 10, "-command", "keswal_ok"});
    tk.call({"ttk::button", ".f.btn.cancel", "-text", "取消", "-width", 10, "-command", "keswal_cancel"});
    tk.call({"pack", ".f.btn.ok", "-side", "right"});
    tk.call({"pack", ".f.btn.cancel", "-side", "right", "-padx", list({0, 6})});
    if (table.rows() > 0) {
        tk.call(insert);
        // Row 0 starts selected, so pressing OK at once returns {0}.
        tk.call({".f.lst.lb", "selection", "set", 0});
    }
    testing_hooks::picker_ready(tk.get());
    // Blocks until a button closes the interpreter or the window is closed, in which case result
    // stays absent.
    tk.run();
    return result;
}

}  // namespace df::builder
