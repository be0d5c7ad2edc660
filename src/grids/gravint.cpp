// ESRI ASCII grid reader.
#include "grids/gravint.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>

#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace df {

namespace {

// Counts above this, the largest 32-bit signed integer, are rejected before they are converted to
// size_t.
constexpr double kMaxDimension = 2147483647.0;  // rows or columns beyond this are not a grid

std::string file_label(const std::filesystem::path& p) { return "ESRI ASCII 网格文件 " + p.string(); }

[[noreturn]] void bad(const std::filesystem::path& p, const std::string& what) {
    throw InvalidValue(file_label(p) + "：" + what);
}

// A token shown inside an error message: cut short so a binary file cannot flood the text.
std::string shown(std::string_view tok) { return user_text(tok, 40); }

// Space, tab, vertical tab, form feed and the four control codes 0x1c to 0x1f separate tokens; the
// line breaks are already gone.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1f'); }

// Splits the file text into lines; "\n", "\r\n" and a lone "\r" all end a line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t i = pos_;
        while (i < text_.size() && text_[i] != '\n' && text_[i] != '\r') ++i;
        line = text_.substr(pos_, i - pos_);
        if (i < text_.size()) {
            // "\r\n" is consumed as one end of line, so a CRLF file has the same line numbers as
            // an LF file.
            if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
            ++i;
        }
        pos_ = i;
        // Counts only lines actually read, so at end of text number() stays at the last line.
        ++number_;
        return true;
    }
    std::size_t number() const { return number_; }  // 1-based number of the last line read

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

template <class F>
void for_each_token(std::string_view line, F&& f) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        f(line.substr(i, j - i));
        i = j;
    }
}

std::string read_whole_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        throw IoError("无法读取 " + file_label(p) + "：这是一个文件夹，不是文件。");
    // The file is read in binary mode, so the LineReader sees every "\r".
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) {
        const int err = errno;
        const std::string msg = "无法打开 " + file_label(p) + "（" + std::strerror(err) + "）";
        // A missing file or path component is NotFound; any other open failure is IoError.
        if (err == ENOENT || err == ENOTDIR) throw NotFound(msg);
        throw IoError(msg);
    }
    std::string text;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    // errno is taken before fclose, which could change it.
    const int err = errno;
    std::fclose(f);
    if (failed) throw IoError("读取 " + file_label(p) + " 失败（" + std::strerror(err) + "）");
    return text;
}

}  // namespace

MissingHeaderKey::MissingHeaderKey(const std::string& key, const std::string& file)
    : MissingKey(key), message_(file_label(file) + "：文件头缺少键 '" + key + "'。") {}

AsciiGrid read_arc_ascii(const std::filesystem::path& filepath) {
    const std::string text = read_whole_file(filepath);
    std::string_view view(text);
    // A byte-order mark left by a text editor is not part of the first key.
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    LineReader lines(view);

    // Header: six lines of "key value"; keys in any order and letter case.
    std::map<std::string, double> header;
    for (int k = 0; k < 6; ++k) {
        std::string_view line;
        const bool present = lines.next(line);
        if (!present) line = {};
        // A header line past the end of the text is reported as the line after the last one read;
        // it has no tokens, so the count check fails on it.
        const std::size_t line_no = present ? lines.number() : lines.number() + 1;
        std::string_view parts[2];
        std::size_t count = 0;
        for_each_token(line, [&](std::string_view tok) {
            // All tokens are counted but only the first two are kept, so a line of three tokens is
            // still rejected.
            if (count < 2) parts[count] = tok;
            ++count;
        });
        if (count != 2)
            bad(filepath, "文件头第 " + std::to_string(line_no) + " 行应为“键 值”两项，实际为 " +
                              std::to_string(count) + " 项（文件头须有 6 行）。");
        double value = 0.0;
        if (!parse_double(std::string(parts[1]), value))
            bad(filepath, "文件头第 " + std::to_string(line_no) + " 行的值 '" + shown(parts[1]) + "' 不是数字。");
        std::string key(parts[0]);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Keys are lowercased and a repeated key overwrites the earlier one, which leaves one of
        // the six keys missing and makes take throw MissingHeaderKey.
        header[key] = value;
    }

    auto take = [&](const char* key) -> double {
        auto it = header.find(key);
        if (it == header.end()) throw MissingHeaderKey(key, filepath.string());
        return it->second;
    };
    auto take_count = [&](const char* key) -> std::size_t {
        const double v = take(key);
        if (!std::isfinite(v) || v < 0.0 || v > kMaxDimension)
            bad(filepath, std::string("文件头 ") + key + " 的值 " + float_text(v) + " 不是合理的行列数。");
        // Only the integer part is kept: ncols 3.9 gives 3 columns.
        return static_cast<std::size_t>(v);  // cut to the integer part
    };
    const std::size_t ncols = take_count("ncols");
    const std::size_t nrows = take_count("nrows");
    const double xll = take("xllcorner");
    const double yll = take("yllcorner");
    const double cellsize = take("cellsize");
    const double nodata = take("nodata_value");
    if (!std::isfinite(xll) || !std::isfinite(yll))
        bad(filepath, "文件头的角点坐标 (" + float_text(xll) + ", " + float_text(yll) + ") 不是有限数。");
    if (!std::isfinite(cellsize) || !(cellsize > 0.0))
        bad(filepath, "文件头 cellsize 的值 " + float_text(cellsize) + " 必须是正的有限数。");

    // Body: one line per row, north row first; blank lines skipped, '#' starts a comment.
    std::vector<double> values;
    std::size_t body_cols = 0;
    std::size_t body_rows = 0;
    std::string_view line;
    while (lines.next(line)) {
        const std::size_t hash = line.find('#');
        // Text from '#' to the end of the line is dropped, so a line holding only a comment counts
        // as blank.
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        std::size_t count = 0;
        for_each_token(line, [&](std::string_view tok) {
            double v = 0.0;
            if (!parse_double(tok, v))
                bad(filepath, "第 " + std::to_string(lines.number()) + " 行的值 '" + shown(tok) + "' 不是数字。");
            values.push_back(v);
            ++count;
        });
        if (count == 0) continue;
        if (body_rows == 0) {
            // The first non-blank body line fixes the column count that every later line must
            // match.
            body_cols = count;
        } else if (count != body_cols) {
            bad(filepath, "第 " + std::to_string(lines.number()) + " 行有 " + std::to_string(count) +
                              " 个值，而数据体第一行有 " + std::to_string(body_cols) + " 个。");
        }
        ++body_rows;
    }
    if (body_rows == 0) bad(filepath, "数据体没有数值。");
    // The header's counts and the body's shape must agree, so a truncated file is rejected instead
    // of being padded.
    if (body_rows != nrows || body_cols != ncols)
        bad(filepath, "数据体形状 " + shape_text(body_rows, body_cols) + " 与文件头 nrows/ncols 给出的形状 " +
                          shape_text(nrows, ncols) + " 不一致（文件可能不完整）。");

    AsciiGrid out;
    out.z = Grid(nrows, ncols);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t r = 0; r < nrows; ++r) {
        const double* src = values.data() + r * ncols;
        // File rows run north to south and grid rows south to north: with 3 rows, file row 0
        // becomes grid row 2, which matches yo growing from yllcorner.
        double* dst = out.z.row(nrows - 1 - r);
        // A cell exactly equal to nodata_value becomes NaN.
        for (std::size_t c = 0; c < ncols; ++c) dst[c] = src[c] == nodata ? nan : src[c];
    }
    out.dx = cellsize;
    out.dy = cellsize;
    out.xo.resize(ncols);
    // xo[j] = xllcorner + j * cellsize: with xll = 100 and cellsize 5, column 2 lies at 110.
    for (std::size_t j = 0; j < ncols; ++j) out.xo[j] = xll + static_cast<double>(j) * cellsize;
    out.yo.resize(nrows);
    for (std::size_t i = 0; i < nrows; ++i) out.yo[i] = yll + static_cast<double>(i) * cellsize;
    return out;
}

}  // namespace df
