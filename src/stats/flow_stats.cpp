#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"
#include "stats/tables.hpp"

namespace df {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double H_FLOOR = 1e-6;
constexpr double MEAN_THRESHOLD = 0.1;

// Largest value and the first cell (row-major) that holds it, NaN cells skipped.
void largest(const Grid& g, double& value, long& row, long& col) {
    value = NaN;
    row = col = -1;
    const double* p = g.data();
    const std::size_t n = g.size();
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
    scratch.clear();
    for (double v : g.values())
        if (v > MEAN_THRESHOLD) scratch.push_back(v);
    if (scratch.empty()) return 0.0;
    return pairwise_sum(scratch.data(), scratch.size()) / static_cast<double>(scratch.size());
}

}  // namespace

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
        throw InvalidValue("记录的厚度与动量网格形状不一致：h " + shape_text(h) + "，uh " +
                           shape_text(uh) + "，vh " + shape_text(vh) + "。");
    Grid spd(h.rows(), h.cols());
    const double* ph = h.data();
    const double* pu = uh.data();
    const double* pv = vh.data();
    double* ps = spd.data();
    const std::size_t n = h.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double hk = ph[k];
        const double hf = std::isnan(hk) ? hk : (hk > H_FLOOR ? hk : H_FLOOR);
        const double u = pu[k] / hf;
        const double v = pv[k] / hf;
        ps[k] = std::sqrt(u * u + v * v);
    }
    return spd;
}

RecordStats compute_record_stats(const Grid& h, const Grid& speed) {
    if (!h.same_shape(speed))
        throw InvalidValue("速度网格与厚度网格形状不一致：" + shape_text(speed) + " 与 " +
                           shape_text(h) + "。");
    RecordStats s;
    largest(speed, s.max_speed, s.speed_row, s.speed_col);
    largest(h, s.max_thickness, s.thickness_row, s.thickness_col);
    std::vector<double> scratch;
    scratch.reserve(h.size() / 4);
    s.avg_speed = mean_above(speed, scratch);
    s.avg_thickness = mean_above(h, scratch);
    return s;
}

const std::vector<double>& FlowSummary::column(const std::string& name) const {
    const std::vector<double>* cols[] = {&time,          &max_speed,       &max_speed_x,
                                         &max_speed_y,   &max_thickness,   &max_thickness_x,
                                         &max_thickness_y, &avg_speed,     &avg_thickness};
    for (std::size_t k = 0; k < COLUMNS.size(); ++k)
        if (name == COLUMNS[k]) return *cols[k];
    throw MissingKey(name);
}

void FlowSummary::append(double t, const RecordStats& s, const std::vector<double>& xo,
                         const std::vector<double>& yo) {
    auto at = [](const std::vector<double>& v, long i) {
        return i < 0 ? NaN : v.at(static_cast<std::size_t>(i));
    };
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
    for (const char* name : FlowSummary::COLUMNS) cols.push_back({name, &summary.column(name)});
    write_file_atomic(path, csv_table_text(cols));
}

std::string frame_number_text(double t) {
    // Whole seconds toward zero; beyond the 64-bit range a time is no frame number.
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18)
        throw InvalidValue("记录时间无效：" + float_text(t));
    const auto whole = static_cast<std::int64_t>(std::trunc(t));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(whole));
    return buf;
}

}  // namespace df
