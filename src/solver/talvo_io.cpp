// Talvo2D: the monitor-point and source-supply readers, the rain factor and the supply rate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"
#include "solver/talvo.hpp"
#include "solver/talvo_detail.hpp"

namespace df {

namespace {
// A function-local static, so the factory exists from the first call on whatever the order of
// static initialisation; every caller in the process shares it.
McvChartFactory& chart_factory() {
    static McvChartFactory f;
    return f;
}
}  // namespace

McvChartFactory set_mcv_chart_factory(McvChartFactory factory) {
    // The old factory is moved out before the new one is stored, so the caller gets back exactly
    // what was installed, and an empty argument leaves no factory at all.
    McvChartFactory old = std::move(chart_factory());
    chart_factory() = std::move(factory);
    return old;
}

namespace detail {

std::shared_ptr<McvChart> make_mcv_chart() {
    const McvChartFactory& f = chart_factory();
    // With no factory installed this yields nullptr, which the solver takes as no chart to draw.
    return f ? f() : nullptr;
}

// Rounds to one decimal through the C library, so the decimal separator follows the C locale in
// effect.
std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Splits on any run of whitespace and never yields empty fields, e.g. "  3\t 7 " gives {"3", "7"}.
std::vector<std::string> split_blanks(const std::string& line) {
    std::vector<std::string> out;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        const std::size_t start = k;
        while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        if (k > start) out.push_back(line.substr(start, k - start));
    }
    return out;
}

// Everything from the first '#' on is dropped, with no escape, e.g. "12 5 # gate" becomes "12 5 ".
std::string strip_comment(const std::string& line) {
    const auto pos = line.find('#');
    return pos == std::string::npos ? line : line.substr(0, pos);
}

// The lines of a text file, without line ends (LF or CRLF) and without a leading byte-order mark.
std::vector<std::string> read_lines(const std::filesystem::path& path, std::string* raw_out) {
    // A folder opens like a file here and reads as nothing at all: refuse it.
    std::error_code ec;
    // The error_code form keeps a failed status query from throwing; such a path then fails at the
    // open below.
    if (std::filesystem::is_directory(path, ec))
        throw IoError("无法读取 " + path.string() + "：这是一个文件夹，不是文件");
    // Binary mode leaves any CR in place, so it is stripped by hand below in the same way on every
    // platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IoError("无法打开文件：" + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw IoError("读取文件失败：" + path.string());
    std::string raw = ss.str();
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line ("a\nb\n" gives {"a", "b"}), but blank lines in the
    // middle are kept, so callers' line numbers match the file. An empty file gives no lines.
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // The caller receives the text after the byte-order mark is removed; load_source_supply checks
    // it as UTF-8.
    if (raw_out) *raw_out = std::move(raw);
    return lines;
}

double number_option(const Value& v, const std::string& name) {
    if (const auto d = number_of(v)) return *d;
    throw InvalidValue("参数 " + name + " 不是数值：" + v.repr());
}

std::int64_t integer_option(const Value& v, const std::string& name) {
    if (const auto i = whole_number_of(v)) return *i;
    throw InvalidValue("参数 " + name + " 不能转换为整数：" + v.repr());
}

}  // namespace detail

// ------------------------------------------------------------------ monitor points

void Talvo2D::read_monitor_points() {
    // Both lists are cleared first, so a missing file leaves the run with no points rather than
    // failing.
    monitor_points.clear();
    monitor_log.clear();
    const std::filesystem::path path = "monitor_points.txt";
    if (!std::filesystem::exists(path)) {
        print_line("⚠️ 未找到监测点文件 monitor_points.txt，跳过监测点记录");
        return;
    }
    const std::vector<std::string> lines = detail::read_lines(path, nullptr);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // Blank and comment-only lines are skipped, but the 1-based number in the error still
        // counts them.
        const std::vector<std::string> fields = detail::split_blanks(detail::strip_comment(lines[n]));
        if (fields.empty()) continue;
        std::int64_t r = 0, c = 0;
        if (fields.size() != 2 || !parse_int(fields[0], r) || !parse_int(fields[1], c)) {
            throw InvalidValue("监测点文件 monitor_points.txt 第 " + std::to_string(n + 1) +
                               " 行应为两个整数（行号 列号）：" + user_text(lines[n]));
        }
        monitor_points.emplace_back(r, c);
    }
    // Series are named by position among accepted points, so a duplicate point gets its own
    // series.
    for (std::size_t k = 0; k < monitor_points.size(); ++k)
        monitor_log.set("point_" + std::to_string(k + 1), MonitorSeries{});
    print_line("已加载 " + std::to_string(monitor_points.size()) + " 个监测点");
    // A point outside the grid is never sampled: say so once, here.
    const auto ny = static_cast<std::int64_t>(h.rows()), nx = static_cast<std::int64_t>(h.cols());
    for (std::size_t k = 0; k < monitor_points.size(); ++k) {
        const auto [r, c] = monitor_points[k];
        if (r >= 0 && r < ny && c >= 0 && c < nx) continue;
        print_line("⚠️ 监测点 point_" + std::to_string(k + 1) + "（行 " + std::to_string(r) + "，列 " +
                   std::to_string(c) + "）在网格之外（网格形状 " + shape_text(h) + "，行号 0 至 " +
                   std::to_string(ny - 1) + "，列号 0 至 " + std::to_string(nx - 1) + "），该点不记录数据");
    }
}

// ------------------------------------------------------------------ source supply

void Talvo2D::load_source_supply() {
    // Resetting first means every early return below leaves the supply off.
    use_source_supply = false;
    supply_times.clear();
    supply_thicknesses.clear();
    source_mask.reset();
    const std::string name = "source_supply.txt";
    if (!std::filesystem::exists(name)) {
        print_line("⚠️ 未找到物源补充文件 source_supply.txt，跳过物源补充");
        return;
    }

    std::vector<double> times, thick;
    bool shape_ok = true;
    try {
        std::string raw;
        const std::vector<std::string> lines = detail::read_lines(name, &raw);
        if (!valid_utf8(raw)) throw InvalidValue("文件不是有效的 UTF-8 文本");
        std::vector<std::vector<std::string>> rows;
        std::size_t width = 0;
        for (std::size_t n = 3; n < lines.size(); ++n) {
            std::vector<std::string> fields = detail::split_blanks(detail::strip_comment(lines[n]));
            if (fields.empty()) continue;
            // Every data line must have as many fields as the first one; a mismatch throws and is
            // caught below as a warning.
            if (!rows.empty() && fields.size() != width) {
                throw InvalidValue("第 " + std::to_string(n + 1) + " 行有 " + std::to_string(fields.size()) +
                                   " 个值，前面的行有 " + std::to_string(width) + " 个");
            }
            width = fields.size();
            rows.push_back(std::move(fields));
        }
        // At least two rows of exactly two fields are needed; anything else only disables the
        // supply.
        if (rows.size() < 2 || width != 2) shape_ok = false;
        for (std::size_t k = 0; shape_ok && k < rows.size(); ++k) {
            double tv = 0.0, sv = 0.0;
            // Every field must be a finite number, the times must not decrease and no
            // thickness may be negative.
            if (!parse_double(rows[k][0], tv) || !parse_double(rows[k][1], sv) || !std::isfinite(tv) ||
                !std::isfinite(sv) || sv < 0.0 || (k > 0 && tv < times.back())) {
                shape_ok = false;
                break;
            }
            times.push_back(tv);
            // The second column is scaled by 0.001 into metres, e.g. a file value of 5 becomes
            // 0.005 m.
            thick.push_back(sv * 0.001);
        }
    } catch (const std::exception& e) {
        print_line(std::string("⚠️ 加载物源补充文件失败：") + e.what());
        print_line("跳过物源补充");
        return;
    }
    if (!shape_ok) {
        print_line("⚠️ 物源补充文件格式错误：" + name);
        print_line("跳过物源补充");
        return;
    }

    supply_times = std::move(times);
    supply_thicknesses = std::move(thick);
    use_source_supply = true;
    print_line("已加载物源补充文件：" + name);
    print_line("物源补充时间点数量：" + std::to_string(supply_times.size()));
    print_line("物源补充时间范围：" + detail::fixed1(supply_times.front()) + "s - " +
               detail::fixed1(supply_times.back()) + "s");

    // The mask is every cell with positive thickness at load time, so it must run after h is set;
    // the bounds are half-open.
    Grid2D<std::uint8_t> mask(h.rows(), h.cols(), 0);
    std::size_t count = 0;
    mask_i0_ = h.rows();
    mask_i1_ = 0;
    mask_j0_ = h.cols();
    mask_j1_ = 0;
    for (std::size_t i = 0; i < h.rows(); ++i)
        for (std::size_t j = 0; j < h.cols(); ++j)
            if (h(i, j) > 0.0) {
                mask(i, j) = 1;
                ++count;
                mask_i0_ = std::min(mask_i0_, i);
                mask_i1_ = std::max(mask_i1_, i + 1);
                mask_j0_ = std::min(mask_j0_, j);
                mask_j1_ = std::max(mask_j1_, j + 1);
            }
    // With no masked cell the sentinels would give i0 = rows > i1 = 0; zeroing them makes an empty
    // box.
    if (count == 0) mask_i0_ = mask_i1_ = mask_j0_ = mask_j1_ = 0;
    source_mask = std::move(mask);
    print_line("物源补充区域大小：" + std::to_string(count) + " 个网格单元");
}

double Talvo2D::_get_supply_thickness(double time) const {
    const std::size_t n = supply_times.size();
    if (!use_source_supply || n == 0) return 0.0;
    // lower_bound gives the first time at or after the given time, so supply_times[idx-1] < time
    // <= supply_times[idx] in the middle branch, and there t1 > t0.
    const std::size_t idx = static_cast<std::size_t>(std::lower_bound(supply_times.begin(), supply_times.end(), time) -
                                                     supply_times.begin());
    double thickness, interval;
    // Before or at the first point, the first thickness is spread over the first time itself; a
    // first time of 0 gives interval 0 and so rate 0.
    if (idx == 0) {
        thickness = supply_thicknesses[0];
        interval = supply_times[0];
    } else if (idx == n) {
        thickness = supply_thicknesses[n - 1];
        interval = n >= 2 ? supply_times[n - 1] - supply_times[n - 2] : 0.0;
    } else {
        const double t0 = supply_times[idx - 1], t1 = supply_times[idx];
        const double s0 = supply_thicknesses[idx - 1], s1 = supply_thicknesses[idx];
        // E.g. times {0, 10, 20} and thicknesses {0.005, 0.01, 0}: at time 5, thickness 0.0075
        // over interval 10 gives 0.00075 m/s.
        thickness = s0 + (time - t0) / (t1 - t0) * (s1 - s0);
        interval = t1 - t0;
    }
    if (interval <= 0.0) return 0.0;
    return thickness / interval;
}

// ------------------------------------------------------------------ rain

double Talvo2D::_rain_factor(double t_now) const {
    if (!rain_cfg.enabled) return 0.0;
    const double duration = rain_cfg.duration;
    // A non-positive duration or time gives no weakening.
    if (duration <= 0.0 || t_now <= 0.0) return 0.0;
    const double intensity = rain_cfg.intensity;
    // After the duration, the cumulative rain stops growing, so the factor stays at its last
    // value.
    const double t_eff = t_now > duration ? duration : t_now;
    double r_cum = intensity * t_eff;
    // The negated test also maps NaN and negative intensity to 0.
    if (!(r_cum > 0.0)) r_cum = 0.0;
    const double r = 0.028 * std::pow(r_cum, 0.36);
    // E.g. a cumulative amount of 1000 gives 0.028·1000^0.36 ≈ 0.337; the clamp to 1 applies from
    // about 2.06e4 on.
    return std::clamp(r, 0.0, 1.0);
}

}  // namespace df
