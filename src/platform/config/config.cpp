#include "config/config.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace df {

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

Value value_of_text(const std::string& text) {
    if (text.empty()) return Value(std::string());
    std::int64_t i = 0;
    if (parse_int(text, i)) return Value(static_cast<long long>(i));
    // A number text, a whole number beyond the integer range included, is a floating value.
    double d = 0.0;
    if (parse_double(text, d)) return Value(d);
    return Value(text);
}

std::string read_whole_file(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::status(fs::path(path), ec);
    if (!fs::exists(st)) throw NotFound("未找到参数文件：" + path);
    if (fs::is_directory(st)) throw IoError("无法读取参数文件：" + path + "（这是一个文件夹）");
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) throw IoError("无法读取参数文件：" + path + "（" + std::strerror(errno) + "）");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw IoError("读取参数文件失败：" + path);
    return buf.str();
}

}  // namespace

std::vector<ParameterLine> read_parameter_lines(const std::string& path) {
    std::string content = read_whole_file(path);
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

    std::vector<ParameterLine> lines;
    std::size_t pos = 0;
    int line_no = 0;
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // The carriage returns before the line feed belong to the line end: one in a CR LF file,
        // more where a file went through the conversion twice. A comment kept by a save is then
        // written back the same whatever its line end was, so a second save gives the same bytes.
        while (!line.empty() && line.back() == '\r') line.pop_back();

        const std::string where = "参数文件 " + path + " 第 " + std::to_string(line_no) + " 行";
        if (!valid_utf8(line)) throw InvalidValue(where + "不是有效的 UTF-8 文本");
        const std::string t = trim(line);
        if (t.empty()) continue;
        if (t[0] == '#') {
            lines.push_back({std::string(), line});
            continue;
        }

        std::size_t eq = line.find(" = ");
        std::size_t eq_len = 3;
        if (eq == std::string::npos) {
            eq = line.find('=');
            eq_len = 1;
        }
        const std::string name = eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
        if (eq == std::string::npos || name.empty())
            throw InvalidValue(where + "格式错误（应为“名称 = 值”）：" + user_text(t));
        lines.push_back({name, trim(line.substr(eq + eq_len))});
    }
    return lines;
}

OrderedMap<std::string> parameter_texts(const std::vector<ParameterLine>& lines) {
    OrderedMap<std::string> texts;
    for (const auto& line : lines)
        if (!line.is_comment()) texts.set(line.name, line.text);
    return texts;
}

OrderedMap<std::string> read_parameter_texts(const std::string& path) {
    return parameter_texts(read_parameter_lines(path));
}

Value parameter_value(const std::string& text) { return value_of_text(text); }

ParameterSet read_parameters(const std::string& path) {
    ParameterSet params;
    for (const auto& [name, text] : read_parameter_texts(path)) params.set(name, value_of_text(text));
    return params;
}

}  // namespace df
