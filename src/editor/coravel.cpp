// Parameter vocabulary, parameter file writer and the display-free part of the editor.
#include "editor/coravel.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>

#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"
#include "common/value_ranges.hpp"
#include "editor/editor_model.hpp"

namespace df {

const std::vector<ParameterGroup> GROUPS = {
    {"模型与通用参数", {"model", "rho"}},
    {"Voellmy 参数", {"mu", "xi"}},
    {"Mohr\u2013Coulomb 参数", {"coh", "phi", "lamb_w"}},
    {"降雨机制", {"rain", "rain_intensity", "rain_duration", "alpha_u", "alpha_phi"}},
    {"模拟控制", {"tall", "output_interval", "dt", "cfl"}},
};

const OrderedMap<std::string> PARAM_HELP = {
    {"model", "阻力模型：voellmy / coulomb / mcv"},
    {"rho", "密度 ρ (kg/m³)"},
    {"mu", "Voellmy：库仑摩擦系数 μ"},
    {"xi", "Voellmy：湍流系数 ξ (m/s²)（越大越不耗能）"},
    {"coh", "Mohr-Coulomb：凝聚力 c（注意单位：你的代码里 coh_p/ρ，建议保持 kPa 或 Pa 一致）"},
    {"phi", "Mohr-Coulomb：内摩擦角 φ (deg)"},
    {"lamb_w", "孔隙水压力系数 λw（0~1）"},
    {"rain", "是否启用降雨机制：0=关闭，1=开启（仅 coulomb 有效）"},
    {"rain_intensity", "降雨强度 I（单位按你模型定义）"},
    {"rain_duration", "降雨持续时间 Tr (s)"},
    {"alpha_u", "降雨对孔压项的控制系数（越大 λw_eff 上升越快）"},
    {"alpha_phi", "降雨对摩擦角衰减的控制系数（越大 φ_eff 降得越快）"},
    {"tall", "总模拟时长 (s)"},
    {"output_interval", "输出间隔 (s)"},
    {"dt", "时间步长 (s)"},
    {"cfl", "CFL 数（建议 0.1~0.5）"},
};

Value::Kind _infer_type(const Value& v) { return v.kind(); }

std::string _format_value(const Value& v) { return v.str(); }

namespace {
#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The header line of a group in the parameter file.
std::string group_header(const std::string& title) { return "# ===== " + title + " ====="; }

bool in_groups(const std::string& name) {
    for (const auto& group : GROUPS)
        for (const auto& n : group.names)
            if (n == name) return true;
    return false;
}

}  // namespace

KeptLines::KeptLines(const OrderedMap<std::string>& keys) {
    for (const auto& [name, text] : keys) lines.push_back({name, text});
}

std::string _parameters_file_text(const ParameterSet& params, const KeptLines& kept) {
    std::string out;
    for (const auto& group : GROUPS) {
        out += group_header(group.title);
        out += kLineEnd;
        for (const auto& name : group.names) {
            if (const Value* v = params.find(name)) {
                out += name + " = " + _format_value(*v);
                out += kLineEnd;
            }
        }
        out += kLineEnd;
    }
    // The user's notes stay in the file, and keys the dialog does not edit (constants of a model,
    // boundary settings) reach the run as the file gave them.
    for (const auto& line : kept.lines) {
        out += line.is_comment() ? line.text : line.name + " = " + line.text;
        out += kLineEnd;
    }
    return out;
}

OrderedMap<std::string> _kept_texts(const OrderedMap<std::string>& texts) {
    OrderedMap<std::string> kept;
    for (const auto& [name, text] : texts)
        if (!in_groups(name)) kept.set(name, text);
    return kept;
}

KeptLines _kept_lines(const std::vector<ParameterLine>& lines) {
    const auto is_group_header = [](const std::string& line) {
        const char* blanks = " \t\f\v";
        const auto b = line.find_first_not_of(blanks);
        const auto e = line.find_last_not_of(blanks);
        if (b == std::string::npos) return false;
        const std::string t = line.substr(b, e - b + 1);
        for (const auto& group : GROUPS)
            if (t == group_header(group.title)) return true;
        return false;
    };
    KeptLines kept;
    for (const auto& line : lines) {
        if (line.is_comment()) {
            if (!is_group_header(line.text)) kept.lines.push_back(line);
            continue;
        }
        if (in_groups(line.name)) continue;
        bool again = false;
        for (auto& k : kept.lines)
            if (k.name == line.name) {
                k.text = line.text;
                again = true;
            }
        if (!again) kept.lines.push_back(line);
    }
    return kept;
}

void _write_parameters_txt(const std::string& path, const ParameterSet& params, const KeptLines& kept) {
    namespace fs = std::filesystem;
    // Built whole before the file is touched; renamed into place in one step. The file that the
    // path names gets the content as an in-place write would give it: through a symbolic link,
    // with its permissions kept, and never when the file may not be written.
    const std::string text = _parameters_file_text(params, kept);
    fs::path target(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) target = fs::weakly_canonical(target, ec);
    if (ec) target = fs::path(path);
    const auto st = fs::status(target, ec);
    const bool existed = fs::exists(st);
    if (existed && ::access(target.c_str(), W_OK) != 0) throw write_error(path, reason_text(errno));
    // Temporaries of this file that a killed save left behind go first.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    remove_stale_temporaries(folder, false, target.filename().string());
    write_file_atomic(target, text);
    if (existed) fs::permissions(target, st.permissions(), fs::perm_options::replace, ec);
}

namespace editor {

namespace {

// Byte length of the white-space character that starts at s[i], 0 when there is none: the ASCII
// blanks and the Unicode spaces (an input method readily types the ideographic space U+3000).
std::size_t space_at(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = at(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (left >= 2 && c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (left < 3) return 0;
    const unsigned char c1 = at(1), c2 = at(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                                         // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace

std::string strip(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const std::size_t n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    while (e > b) {
        std::size_t n = 0;
        for (std::size_t len = 1; len <= 3 && len <= e - b && n == 0; ++len)
            if (space_at(s, e - len) == len) n = len;
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A user's text inside a message, quoted.
std::string quoted(const std::string& s) { return "'" + user_text(s) + "'"; }

}  // namespace

bool read_decimal(const std::string& s, double& out) { return parse_double(s, out); }

Value parse_value(const std::string& key, const std::string& s, const TypeMap& type_map) {
    const Value::Kind* kind = type_map.find(key);
    if (kind == nullptr || *kind == Value::Kind::Text) {
        // Each value stands on one line of the parameter file.
        if (s.find_first_of("\r\n") != std::string::npos)
            throw InvalidValue(key + " 的值含有换行符，参数文件中的每个值只能占一行");
        return Value(s);
    }
    double d = 0.0;
    if (*kind == Value::Kind::Integer) {
        // A row the file gave as a whole number takes any finite number the user types, and
        // never cuts it: the run and the range checks see the number typed. A text whose value is
        // a whole number inside the 64-bit range stays an integer ("60", "+60", "1e3", "60.0");
        // any other number is saved as the floating value of the text ("0.25", "1e-1", "2.5e0",
        // and whole numbers beyond the integer range).
        if (!read_decimal(s, d)) throw InvalidValue(key + " 的值 " + quoted(s) + " 无法转换为数值");
        if (!std::isfinite(d)) throw InvalidValue(key + " 的值 " + quoted(s) + " 不是有限数");
        std::int64_t i = 0;
        if (parse_int(s, i)) return Value(static_cast<long long>(i));  // exact beyond 2^53
        if (std::trunc(d) == d)
            if (const auto whole = whole_number_of(Value(d))) return Value(static_cast<long long>(*whole));
        return Value(d);
    }
    if (!read_decimal(s, d)) throw InvalidValue(key + " 的值 " + quoted(s) + " 无法转换为浮点数");
    // Every number of the dialog is one the solver computes with: nan and the infinities would
    // run to a meaningless result.
    if (!std::isfinite(d)) throw InvalidValue(key + " 的值 " + quoted(s) + " 不是有限数");
    return Value(d);
}

std::int64_t rain_initial(const ParameterSet& params) {
    const Value* v = params.find("rain");
    if (v == nullptr) return 0;
    if (const auto i = whole_number_of(*v)) return *i;
    throw InvalidValue("rain 的值 " + v->repr() + " 无法转换为整数");
}

std::vector<GroupSpec> build_layout(const ParameterSet& params) {
    std::vector<GroupSpec> layout;
    for (const auto& group : GROUPS) {
        GroupSpec g{group.title, {}};
        int n = 0;
        for (const auto& key : group.names) {
            RowSpec r;
            r.key = key;
            r.row = n++;
            r.help = PARAM_HELP.get(key, std::string());
            const Value* loaded = params.find(key);
            if (key == "rain") {
                r.widget = WidgetKind::Radio;
                r.kind = Value::Kind::Integer;
                r.initial = int_text(rain_initial(params));
            } else if (key == "model") {
                r.widget = WidgetKind::Combo;
                r.kind = Value::Kind::Text;
                r.initial = loaded ? _format_value(*loaded) : std::string("coulomb");
            } else {
                const Value v = loaded ? *loaded : Value(std::string());
                r.widget = WidgetKind::Entry;
                r.kind = _infer_type(v);
                r.initial = _format_value(v);
            }
            g.rows.push_back(std::move(r));
        }
        layout.push_back(std::move(g));
    }
    return layout;
}

TypeMap type_map_of(const std::vector<GroupSpec>& layout) {
    TypeMap m;
    for (const auto& g : layout)
        for (const auto& r : g.rows) m.set(r.key, r.kind);
    return m;
}

std::string window_title(const std::optional<std::string>& case_label) {
    std::string t = "Talvo2D 参数编辑器";
    if (case_label && !case_label->empty()) t += " - " + *case_label;
    return t;
}

std::vector<std::string> header_lines(const std::string& param_file, const std::optional<std::string>& case_label) {
    std::vector<std::string> lines;
    if (case_label && !case_label->empty()) lines.push_back("当前算例：" + *case_label);
    lines.push_back("文件：" + param_file);
    lines.push_back(kHint);
    return lines;
}

SaveOutcome save_parameters(const std::string& param_file, const ParameterSet& params, const TypeMap& type_map,
                            const OrderedMap<std::string>& texts, const KeptLines& kept) {
    SaveOutcome out;
    ParameterSet fresh = params;
    try {
        for (const auto& [key, text] : texts) {
            if (key == "rain") {
                std::int64_t i = 0;
                if (!parse_int(text, i)) throw InvalidValue("rain 的值 " + quoted(text) + " 无法转换为整数");
                fresh.set(key, Value(static_cast<long long>(i)));
            } else if (key == "model") {
                fresh.set(key, Value(strip(text)));
            } else {
                fresh.set(key, parse_value(key, strip(text), type_map));
            }
        }
    } catch (const std::exception& e) {
        out.title = "参数格式错误";
        out.message = std::string("请检查输入：\n") + e.what();
        return out;
    }

    const Value* model = fresh.find("model");
    const std::string model_text = model ? lower_ascii(model->str()) : std::string();
    if (model_text != "voellmy" && model_text != "coulomb" && model_text != "mcv") {
        out.title = "model 无效";
        out.message = "model 必须是：voellmy / coulomb / mcv";
        return out;
    }

    try {
        check_physical_ranges(fresh);
    } catch (const InvalidValue& e) {
        out.title = "参数超出范围";
        out.message = std::string("请检查输入：\n") + e.what();
        return out;
    }

    try {
        _write_parameters_txt(param_file, fresh, kept);
    } catch (const std::exception& e) {
        out.title = "保存失败";
        out.message = std::string("写入文件失败：\n") + e.what();
        return out;
    }
    out.saved = true;
    out.params = std::move(fresh);
    return out;
}

std::string group_path(std::size_t group_index) { return std::string(kBodyPath) + ".g" + std::to_string(group_index); }

std::string value_widget_path(const std::string& key) {
    for (std::size_t i = 0; i < GROUPS.size(); ++i)
        for (const auto& name : GROUPS[i].names)
            if (name == key) return group_path(i) + ".inner." + key;
    throw InvalidValue("未知参数名：" + key);
}

}  // namespace editor
}  // namespace df
