/*
 * Turns the run's thickness and momentum records into flow statistics: the speed of each cell, the
 * first cell holding the largest speed and the largest thickness, and the means of values above
 * 0.1. Every input shape is checked before anything is written; then each record's statistics are
 * computed and its marker frame is drawn, on a thread pool whose size is limited by memory, with
 * records that share a frame number kept in one job. Once all jobs are done the per-record results
 * are gathered into a FlowSummary in record order, written as CSV, and drawn as trajectory and
 * time-curve charts.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/task_pool.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"
#include "stats/tables.hpp"

namespace df {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Thickness floor for the speed division: cells thinner than this are divided by 1e-6 instead, so
// dry cells give finite speeds.
constexpr double H_FLOOR = 1e-6;
// Only values above this count toward the average speed and thickness, so dry or near-dry cells do
// not pull the means down.
constexpr double MEAN_THRESHOLD = 0.1;

// Largest value and the first cell (row-major) that holds it, NaN cells skipped.
void largest(const Grid& g, double& value, long& row, long& col) {
    value = NaN;
    row = col = -1;
    const double* p = g.data();
    const std::size_t n = g.size();
    // best == n means "nothing found yet". The strict > keeps the first of equal values: for {NaN,
    // 3, 5, 5} with 2 columns, best is 2, giving row 1, column 0.
    std::size_t best = n;
    double bv = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double v = p[k];
        if (std::isnan(v)) continue;
        if (best == n || v > bv) {
            best = k;
            bv = v;
        }
    }
    if (best == n) return;
    value = bv;
    row = static_cast<long>(best / g.cols());
    col = static_cast<long>(best % g.cols());
}

// Mean of the values strictly above the threshold (NaN never is); 0.0 when none.
double mean_above(const Grid& g, std::vector<double>& scratch) {
    // The scratch buffer is cleared and reused by the caller for both grids, so its reserved
    // memory is allocated once per record.
    scratch.clear();
    for (double v : g.values())
        if (v > MEAN_THRESHOLD) scratch.push_back(v);
    if (scratch.empty()) return 0.0;
    // For example {0.05, 0.2, 0.4} keeps 0.2 and 0.4 and gives 0.3; a grid with every value at or
    // below 0.1 gives 0.0.
    return pairwise_sum(scratch.data(), scratch.size()) / static_cast<double>(scratch.size());
}

}  // namespace

// Each split point is a multiple of 8. With n = 20, r takes a[0..7], the loop adds a[8..15], and
// a[16..19] are added after the lanes are combined. With n = 300 the split is 144 + 156, and 156
// splits again into 72 + 84.
double pairwise_sum(const double* a, std::size_t n) {
    // Blocked pairwise summation: eight running sums per block of up to 128 values, blocks
    // combined by halving. Keeps the rounding error of long sums small.
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

Grid record_speed(const Grid& h, const Grid& uh, const Grid& vh) {
    if (!h.same_shape(uh) || !h.same_shape(vh))
        throw InvalidValue("记录的厚度与动量网格形状不一致：h " + shape_text(h) + "，uh " + shape_text(uh) + "，vh " +
                           shape_text(vh) + "。");
    Grid spd(h.rows(), h.cols());
    const double* ph = h.data();
    const double* pu = uh.data();
    const double* pv = vh.data();
    double* ps = spd.data();
    const std::size_t n = h.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double hk = ph[k];
        // A NaN thickness stays NaN, so that cell's speed is NaN and is skipped by largest(). Any
        // thickness at or below 1e-6 (zero or negative too) is raised to 1e-6: h = 0 with uh =
        // 1e-7 gives u = 0.1.
        const double hf = std::isnan(hk) ? hk : (hk > H_FLOOR ? hk : H_FLOOR);
        const double u = pu[k] / hf;
        const double v = pv[k] / hf;
        ps[k] = std::sqrt(u * u + v * v);
    }
    return spd;
}

// Both grids must have the same shape. The speed and thickness maxima are found independently, so
// their cells may differ.
RecordStats compute_record_stats(const Grid& h, const Grid& speed) {
    if (!h.same_shape(speed))
        throw InvalidValue("速度网格与厚度网格形状不一致：" + shape_text(speed) + " 与 " + shape_text(h) + "。");
    RecordStats s;
    largest(speed, s.max_speed, s.speed_row, s.speed_col);
    largest(h, s.max_thickness, s.thickness_row, s.thickness_col);
    std::vector<double> scratch;
    scratch.reserve(h.size() / 4);
    s.avg_speed = mean_above(speed, scratch);
    s.avg_thickness = mean_above(h, scratch);
    return s;
}

// The pointer table must list the members in COLUMNS' order, because a name is matched to its
// vector by the same index; an unknown name throws MissingKey.
const std::vector<double>& FlowSummary::column(const std::string& name) const {
    const std::vector<double>* cols[] = {&time,          &max_speed,       &max_speed_x,     &max_speed_y,
                                         &max_thickness, &max_thickness_x, &max_thickness_y, &avg_speed,
                                         &avg_thickness};
    for (std::size_t k = 0; k < COLUMNS.size(); ++k)
        if (name == COLUMNS[k]) return *cols[k];
    throw MissingKey(name);
}

void FlowSummary::append(double t, const RecordStats& s, const std::vector<double>& xo, const std::vector<double>& yo) {
    // An index of −1 (no maximum found) becomes a NaN coordinate; any other index is range-checked
    // by at() and throws if it lies past the coordinate vector.
    auto at = [](const std::vector<double>& v, long i) { return i < 0 ? NaN : v.at(static_cast<std::size_t>(i)); };
    time.push_back(t);
    max_speed.push_back(s.max_speed);
    max_speed_x.push_back(at(xo, s.speed_col));
    max_speed_y.push_back(at(yo, s.speed_row));
    max_thickness.push_back(s.max_thickness);
    max_thickness_x.push_back(at(xo, s.thickness_col));
    max_thickness_y.push_back(at(yo, s.thickness_row));
    avg_speed.push_back(s.avg_speed);
    avg_thickness.push_back(s.avg_thickness);
}

void write_flow_summary_csv(const FlowSummary& summary, const std::string& path) {
    std::vector<CsvColumn> cols;
    // Columns follow COLUMNS' order, and the file is written through write_file_atomic in one
    // piece.
    for (const char* name : FlowSummary::COLUMNS) cols.push_back({name, &summary.column(name)});
    write_file_atomic(path, csv_table_text(cols));
}

std::string frame_number_text(double t) {
    // Whole seconds toward zero; beyond the 64-bit range a time is no frame number.
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) throw InvalidValue("记录时间无效：" + float_text(t));
    const auto whole = static_cast<std::int64_t>(std::trunc(t));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(whole));
    return buf;
}

FlowSummary process_and_export_flow_stats(const RecordList& h_record, const RecordList& uh_record,
                                          const RecordList& vh_record, const std::vector<double>& xo,
                                          const std::vector<double>& yo, const std::vector<double>& t_list,
                                          const std::string& out_dir, unsigned max_threads) {
    namespace fs = std::filesystem;
    // Only as many records as the shortest of the three lists are processed, but the list of times
    // must match that count exactly.
    const std::size_t n = std::min({h_record.size(), uh_record.size(), vh_record.size()});
    // Input outside the contract is refused before anything is written.
    if (t_list.size() != n)
        throw InvalidValue("记录时间的个数 (" + std::to_string(t_list.size()) + ") 与运行记录数 (" + std::to_string(n) +
                           ") 不一致。");
    // Every record must have the same shape as the first, in all three lists, so one memory
    // estimate and one pair of coordinate vectors fit all of them.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t rows = h_record.rows(i), cols = h_record.cols(i);
        if (uh_record.rows(i) != rows || uh_record.cols(i) != cols || vh_record.rows(i) != rows ||
            vh_record.cols(i) != cols || h_record.rows(0) != rows || h_record.cols(0) != cols)
            throw InvalidValue("第 " + std::to_string(i) + " 条运行记录的网格形状不一致。");
    }
    if (n > 0 && (xo.size() != h_record.cols(0) || yo.size() != h_record.rows(0)))
        throw InvalidValue("坐标向量长度 (" + std::to_string(xo.size()) + ", " + std::to_string(yo.size()) +
                           ") 与网格形状 " + shape_text(h_record.rows(0), h_record.cols(0)) + " 不一致。");
    // A record with zero rows or zero columns is refused, since the frame and chart drawing read
    // the first and last coordinates.
    if (n > 0 && h_record.rows(0) * h_record.cols(0) == 0) throw InvalidValue("运行记录的网格为空。");

    make_dirs(out_dir);
    const fs::path dir(out_dir);
    if (n > 0) make_dirs(dir / "flowmark");
    // One job per frame number: records that share one write the same frame, the later record
    // last, as one after another would.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::map<std::string, std::size_t> group_of;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = t_list[i];
            const bool valid = std::isfinite(t) && std::fabs(t) < 9.2e18;
            const std::string key = valid ? frame_number_text(t) : "#" + std::to_string(i);
            const auto [it, fresh] = group_of.emplace(key, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }
    // Each job writes only the slots of its own records, so the vector is filled without locking
    // and read only after all jobs finish.
    std::vector<RecordStats> stats(n);
    auto one_record = [&](std::size_t i) {
        const double t = t_list[i];
        const std::string frame = frame_number_text(t);
        const Grid h = h_record.grid(i);
        {
            const Grid speed = record_speed(h, uh_record.grid(i), vh_record.grid(i));
            stats[i] = compute_record_stats(h, speed);
        }
        draw_flow_marker_frame(h, xo, yo, stats[i], t,
                               (dir / "flowmark" / ("flow_markers_" + frame + ".png")).string());
    };
    // A job holds a record's three grids and its speed at once, then the thickness and the
    // frame's colour-mapped cells (four grids at most).
    if (n > 0)
        max_threads = threads_within_memory(4 * h_record.rows(0) * h_record.cols(0) * sizeof(double), max_threads);
    // With one thread, the records are processed in order on the calling thread, without the pool.
    if (max_threads == 1) {
        for (std::size_t i = 0; i < n; ++i) one_record(i);
    } else {
        shared_pool().run(
            groups.size(),
            [&](std::size_t g) {
                for (std::size_t i : groups[g]) one_record(i);
            },
            max_threads);
    }
    FlowSummary summary;
    // The summary is built only after every job has finished, in record order, so the CSV rows
    // follow the records and not the order in which the jobs completed.
    for (std::size_t i = 0; i < n; ++i) summary.append(t_list[i], stats[i], xo, yo);
    write_flow_summary_csv(summary, (dir / "flow_summary.csv").string());

    if (n == 0) {
        print_line(
            "⚠️ 没有运行记录，跳过最大值位置轨迹图（trajectory_max_speed.png、"
            "trajectory_max_thickness.png）。");
    } else {
        // Both trajectory charts are drawn over the contours of the last processed record.
        const Grid last = h_record.grid(n - 1);
        draw_trajectory_chart(last, xo, yo, summary.max_speed_x, summary.max_speed_y, summary.max_speed, "Reds",
                              "Max Speed (m/s)", "Max Speed Position Trajectory",
                              (dir / "trajectory_max_speed.png").string());
        draw_trajectory_chart(last, xo, yo, summary.max_thickness_x, summary.max_thickness_y, summary.max_thickness,
                              "Blues", "Max Thickness (m)", "Max Thickness Position Trajectory",
                              (dir / "trajectory_max_thickness.png").string());
    }
    // The time curves are drawn even with no records, from empty series.
    draw_curve_chart(summary.time, summary.max_speed, "red", "Max Speed", summary.avg_speed, "orange", "Average Speed",
                     "Speed Over Time", "Speed (m/s)", (dir / "curve_speed.png").string());
    draw_curve_chart(summary.time, summary.max_thickness, "blue", "Max Thickness", summary.avg_thickness, "cyan",
                     "Average Thickness", "Thickness Over Time", "Thickness (m)",
                     (dir / "curve_thickness.png").string());
    return summary;
}

// Runs the same processing on the simulation's thickness and momentum records.
FlowSummary process_and_export_flow_stats(const Talvo2D& sim, const std::vector<double>& xo,
                                          const std::vector<double>& yo, const std::vector<double>& t_list,
                                          const std::string& out_dir) {
    return process_and_export_flow_stats(sim.h_record, sim.uh_record, sim.vh_record, xo, yo, t_list, out_dir);
}

}  // namespace df
