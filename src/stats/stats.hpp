// Run statistics and charts: the flow summary and its charts, the history table, the
// monitor-point workbook and curves, the run-time maximum maps and the MCV stress chart.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"
#include "solver/talvo.hpp"

namespace df {

// ---------------------------------------------------------------------------------------------
// Flow statistics of one saved record

// The reduction of one record (thickness h, momenta uh, vh). A cell index of -1 means the grid
// holds no value but NaN: the maximum and its position are then NaN.
struct RecordStats {
    double max_speed = 0.0;
    long speed_row = -1, speed_col = -1;
    double max_thickness = 0.0;
    long thickness_row = -1, thickness_col = -1;
    double avg_speed = 0.0;      // mean of the speeds > 0.1, 0.0 when none
    double avg_thickness = 0.0;  // mean of the thicknesses > 0.1, 0.0 when none
};

// Speed grid: |(uh, vh)| / max(h, 1e-6), NaN where h is NaN. Grids of different shapes are an
// InvalidValue error.
Grid record_speed(const Grid& h, const Grid& uh, const Grid& vh);

// The statistics of one record; `speed` is the record's speed grid (record_speed).
RecordStats compute_record_stats(const Grid& h, const Grid& speed);

// The flow summary: nine columns, one row per record.
struct FlowSummary {
    static constexpr std::array<const char*, 9> COLUMNS = {
        "time",          "max_speed",       "max_speed_x",     "max_speed_y",
        "max_thickness", "max_thickness_x", "max_thickness_y", "avg_speed",
        "avg_thickness"};

    std::vector<double> time, max_speed, max_speed_x, max_speed_y, max_thickness, max_thickness_x, max_thickness_y,
        avg_speed, avg_thickness;

    std::size_t size() const { return time.size(); }
    // The column of the given name (one of COLUMNS); MissingKey otherwise.
    const std::vector<double>& column(const std::string& name) const;
    // Appends one record's row; positions come from the coordinate vectors.
    void append(double t, const RecordStats& s, const std::vector<double>& xo, const std::vector<double>& yo);
};

// Writes the summary as "flow_summary.csv" text to `path` (replaced whole, atomically).
void write_flow_summary_csv(const FlowSummary& summary, const std::string& path);

// The frame number of a record time: whole seconds cut toward zero, at least four digits
// ("0000", "0012", "12345"). A time that is not finite is an InvalidValue error.
std::string frame_number_text(double t);

// After a run: reduces every saved record (h_record, uh_record, vh_record of `sim`, record i at
// time t_list[i]) to the flow summary, draws one flow-marker frame per record into
// out_dir/flowmark/flow_markers_<frame>.png, writes out_dir/flow_summary.csv and draws the
// trajectory charts ("trajectory_max_speed.png", "trajectory_max_thickness.png") and the time
// curves ("curve_speed.png", "curve_thickness.png"). xo holds one x per grid column, yo one y
// per grid row (lower-left cell corners). Without any record the trajectory charts, which need
// the last record, are skipped with a warning line. Returns the flow summary.
FlowSummary process_and_export_flow_stats(const Talvo2D& sim, const std::vector<double>& xo,
                                          const std::vector<double>& yo, const std::vector<double>& t_list,
                                          const std::string& out_dir = "Results/Data");
// The same on explicit record lists. The records' numbers and flow-marker frames are worked
// out on up to `max_threads` threads of the process's pool (0: every core; 1: the caller only),
// fewer when the memory the records' grids need would not allow them; each record's grids are
// made for its job and freed after it. The files are the same whatever the number.
FlowSummary process_and_export_flow_stats(const RecordList& h_record, const RecordList& uh_record,
                                          const RecordList& vh_record, const std::vector<double>& xo,
                                          const std::vector<double>& yo, const std::vector<double>& t_list,
                                          const std::string& out_dir = "Results/Data", unsigned max_threads = 0);

// ---------------------------------------------------------------------------------------------
// History table

using History = OrderedMap<std::vector<double>>;

// Writes `history` as out_dir/<model_name>_history.csv and prints
// "✅ 历史数据已保存至 <path>". Lists of unequal length are an InvalidValue error.
void save_history_to_csv(const History& history, const std::string& model_name = "mcv",
                         const std::string& out_dir = "Results/Data");

// ---------------------------------------------------------------------------------------------
// Monitor-point workbook

// One sheet of the monitor workbook: its name and its named columns, in order.
struct WorkbookSheet {
    std::string name;
    std::vector<std::pair<std::string, const std::vector<double>*>> columns;
};

// Writes an .xlsx workbook of the given sheets to `out_path` (replaced whole, atomically):
// a header row of the column names, then one row of numbers per position; NaN cells are
// left empty. Throws IoError when the workbook cannot be written.
void write_workbook(const std::vector<WorkbookSheet>& sheets, const std::string& out_path);

// The monitor workbook: one sheet per point (named by its key) with the columns "time", "h",
// "v", "impact" as logged. Creates the folder of `out_path`, then prints
// "✅ 已保存监测点数据到：<out_path>".
void save_monitor_log(const OrderedMap<MonitorSeries>& monitor_log,
                      const std::string& out_path = "Results/Data/monitor_log.xlsx");

// The monitor curves "thickness_curve.png", "velocity_curve.png" and "impact_curve.png" in
// `out_dir` (10 x 6 inches, one line per point, colours in point order). The impact chart is in
// kilopascals: rho x h x v^2 / 1000 from the logged series (which hold h x v^2) and the
// solver's density `rho`. Sets the process's chart font ("SimHei" first, then a CJK font) and
// the ASCII minus for negative tick labels, and prints one line per chart.
void plot_monitor_log(const OrderedMap<MonitorSeries>& monitor_log, double rho,
                      const std::string& out_dir = "Results/Data");

// ---------------------------------------------------------------------------------------------
// Run-time maximum maps

// Writes, for speed, thickness and impact (kPa), the value GeoTIFF and ESRI ASCII grid
// (no-data -9999), the PNG map and the time-of-maximum GeoTIFF (no-data -1) into `out_dir`, on
// the grid of "z_dem.tif" in the current directory (NotFound "未找到参考 DEM：<path>" when it is
// missing). The maps draw the values over the reference raster's bounds and the background
// ("image.tif" when present, else "z_dem.tif") over its own bounds. `xo` and `yo` are not used.
void save_runtime_max_maps(const Talvo2D& sim, const std::vector<double>& xo, const std::vector<double>& yo,
                           const std::string& out_dir = "Results/Max");

// ---------------------------------------------------------------------------------------------
// MCV stress-contribution chart

// Draws "tau_lam_c", "tau_mu_p" and "tau_dyn" of `history` against "time" in pascals (the
// recorded kinematic stresses times the density `rho`) as a 10 x 6 inch chart at 300 dots per
// inch. The folder of `save_path` must exist. A missing key is a MissingKey error.
void plot_tau_contributions(const History& history, double rho,
                            const std::string& save_path = "Results/Data/mcv_tau_time.png");

// ---------------------------------------------------------------------------------------------
// Live MCV chart

// Installs the live chart (a Tk window drawn with the chart library, redrawn a few times per
// second) as the solver's MCV chart: every MCV solver made afterwards shows it when a display
// is present, and nothing without one.
void install_live_mcv_chart();

}  // namespace df
