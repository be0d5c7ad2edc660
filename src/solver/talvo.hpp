// Talvo2D: the explicit two-dimensional depth-averaged flow solver.
//
// One object holds the whole state of one run on a regular grid: bed, thickness, momenta, bed
// slopes, the resistance parameters of the chosen model ("coulomb", "voellmy" or "mcv"), the
// run-time maxima, the per-step diagnostics history and the monitor-point series.
//
// Grids are indexed (row, column), row 0 at the southern edge, column 0 at the western edge.
// Momenta are positive toward increasing column (uh, east) and increasing row (vh, north).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "common/value_ranges.hpp"
#include "solver/run_records.hpp"

namespace df {

// One monitor point's samples, one entry per completed step (empty for a point outside the grid).
struct MonitorSeries {
    std::vector<double> time, h, v, impact;
};

// The live MCV chart. The solver calls update() after every step's history row with the whole
// history so far (x = time, y = D50, lambda, mu, Br). The chart shows the legend labels "D50",
// "lambda", "mu", "Br", the axis labels "Time (s)" and "Value" and the title "MCV 参数演化",
// rescales to its data and pauses briefly to draw. The solver knows nothing of plotting: a chart
// library installs a factory; without one (the default), nothing is shown.
class McvChart {
public:
    virtual ~McvChart() = default;
    virtual void update(const std::vector<double>& time, const std::vector<double>& d50,
                        const std::vector<double>& lambda, const std::vector<double>& mu,
                        const std::vector<double>& br) = 0;
    // The run has ended (its caller calls this once after the time loop): the chart shows every
    // step that update() was given, the last one included.
    virtual void finish() {}
};

// Makes the chart of a new MCV solver; may return nullptr (no display, nothing to show).
using McvChartFactory = std::function<std::shared_ptr<McvChart>()>;

// Installs (or, with an empty function, removes) the process-wide chart factory. Returns the
// previous one.
McvChartFactory set_mcv_chart_factory(McvChartFactory factory);

// The named options of the constructor, with their defaults. Numbers are kept as given (integer
// or floating point), since the printed parameter set shows them that way.
struct TalvoOptions {
    Value rho = 1800;
    std::string model = "coulomb";
    Value mu = 0.6;
    Value xi = 200;
    Value lamb_w = 0.0;
    Value coh = 2000;
    Value phi = 30.0;
    Value rain = 0;
    Value rain_intensity = 0.0;
    Value rain_duration = 0.0;
    Value alpha_u = 0.0;
    Value alpha_phi = 0.0;
    Value D0 = kMcvDefaultD0;
    Value Dmin = kMcvDefaultDmin;
    Value frag_rate = kMcvDefaultFragRate;
    Value mu_min = kMcvDefaultMuMin;
    Value mu_max = kMcvDefaultMuMax;
    Value hmin = 0.0;
    Value dmin = 0.0;
    bool cent = true;
    Value g = 9.81;
    // Named values the constructor does not declare. The MCV model reads "alpha", "u0", "r" and
    // "w" from here (defaults 5.0, 10.0, 0.1, 0.5); everything else ("h_dry", "v_cap",
    // "open_boundary", "boundary_absorb_width", ...) is accepted and ignored.
    ParameterSet extra;
};

// Rain weakening configuration (Mohr–Coulomb only).
struct RainConfig {
    bool enabled = false;
    double intensity = 0.0;
    double duration = 0.0;
    double alpha_u = 0.0;
    double alpha_phi = 0.0;
};

// The most threads one step of any solver uses (0, the default: as many as the machine has). A
// step takes fewer where its window is too small to share; its results never depend on this.
void set_solver_threads(unsigned threads);

class Talvo2D {
public:
    // Reads "monitor_points.txt" and "source_supply.txt" from the current directory and prints
    // the start-up report. Throws InvalidValue for unusable input (shapes, model name,
    // non-positive density or turbulence coefficient, D0 equal to Dmin, a bed without any finite
    // cell, a malformed monitor-point file).
    Talvo2D(const Grid& b, const Grid& h, double dx, double dy, const TalvoOptions& options = {});

    // Advances the flow by one explicit step of at most dt seconds (cfl > 0 limits it by the
    // Courant number). Returns the step length taken, or nothing when no cell is thicker than
    // hmin (reach_boundary is then true). Throws InvalidValue when dt is not a finite number
    // greater than 0, and Failure ("数值发散：...") when the step turned a finite state into one
    // whose thickness or momenta hold NaN or infinity (the run cannot go on; the state is then
    // the diverged one, with no history row, monitor sample or time advance for the step).
    std::optional<double> step(double dt, double cfl = 0.0);

    // Only the step changes the state; a caller that wrote into h, uh, vh or wh between steps
    // says so here, and the next step looks at the whole grids again (instead of the last window
    // and the supplied cells) for its active window and the finiteness of the state.
    void state_written();

    // The bounding box of the cells whose h, uh or vh a step may have changed since the last
    // reset_changed_box() (or construction): the union of the steps' windows, the supplied
    // cells and the cells the supply's floor at 0 changed; the whole grid after
    // state_written(). Outside it the three grids are bitwise as they were.
    GridBox changed_box() const { return changed_; }
    void reset_changed_box() { changed_ = {}; }

    // Rain factor in [0, 1] at time t_now (0 when rain is off).
    double _rain_factor(double t_now) const;
    // Source-supply rate in m/s at the given time (0 when the supply is off).
    double _get_supply_thickness(double time) const;

    // ---- model and configuration
    std::string model;
    RainConfig rain_cfg;
    Value rho;
    double dx = 0.0, dy = 0.0;
    double hmin = 0.0, dmin = 0.0, g = 9.81;
    bool cent = true;
    double h_floor = 1e-6;
    ParameterSet params;  // resistance parameter set, keys in the model's order

    // ---- state
    Grid b, h;
    Grid dbdx, dbdy, cosbeta;
    Grid uh, vh, wh;
    Grid stat;
    double t = 0.0;
    bool reach_boundary = false;

    // ---- run-time maxima (single precision; time -1 where never reached)
    GridF max_speed, max_speed_time;
    GridF max_thickness, max_thickness_time;
    GridF max_impact, max_impact_time;

    // ---- records
    // "time", "D50", "lambda", "mu", "Br", "tau_lam_c", "tau_mu_p", "tau_dyn", "tau_coh", "tau",
    // "lambda_w_eff", "phi_eff_deg", "rain_factor": one value per completed step.
    OrderedMap<std::vector<double>> history;
    std::vector<std::pair<std::int64_t, std::int64_t>> monitor_points;  // (row, column)
    OrderedMap<MonitorSeries> monitor_log;                              // "point_1", ...

    // ---- source supply
    bool use_source_supply = false;
    std::vector<double> supply_times;        // s
    std::vector<double> supply_thicknesses;  // m
    std::optional<Grid2D<std::uint8_t>> source_mask;

    // ---- live MCV chart (null unless the model is "mcv" and a chart factory is installed)
    std::shared_ptr<McvChart> chart;

    // ---- run records, filled by the case runner (empty until then); each keeps the box the
    // steps changed (changed_box()) over one copy of the state before the run
    RecordList h_record, uh_record, vh_record;

private:
    // The active window of a step: rows [i0, i1) and columns [j0, j1).
    struct Window {
        std::size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
        std::size_t rows() const { return i1 - i0; }
        std::size_t cols() const { return j1 - j0; }
        std::size_t cells() const { return rows() * cols(); }
    };
    struct StepScalars;
    struct VelocityRows;

    // Construction.
    void configure_rain(const TalvoOptions& o);
    void take_grids(const Grid& b_in, const Grid& h_in, double dx_in, double dy_in);
    void raise_walls();
    void compute_bed_slopes();
    void reset_state();
    void choose_model(const TalvoOptions& o);
    void size_work_arrays();
    void read_monitor_points();
    void load_source_supply();

    // The step, one instantiation per model (picked at construction).
    template <int Model>
    std::optional<double> advance(double dt, double cfl);
    std::optional<Window> active_window();
    void clear_stale_motion_flags(const Window& w);
    double courant_limited_step(const Window& w, double dt, double cfl);
    template <int Model>
    void model_quantities(StepScalars& sc, double* row) const;
    template <int Model>
    void physics_pass(const StepScalars& sc);
    void transport_row(std::size_t i, const StepScalars& sc, double* out, VelocityRows& vr) const;
    void cell_velocity_rows(std::size_t i, const StepScalars& sc, VelocityRows& vr) const;
    template <int Model>
    void window_means(const Window& w, double* row) const;
    bool state_is_finite() const;
    void check_divergence(const Window& w, const StepScalars& sc);
    void append_history_row(const double* row);
    void sample_monitor_points();
    void supply_and_maxima(const Window& w, double dt);
    void supply_and_maxima_over(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, double rate, double dt,
                                double t_after, GridBox* floored = nullptr);

    std::optional<double> (Talvo2D::*advance_)(double, double) = nullptr;

    // Resistance coefficients as doubles, taken from params once.
    struct Coefficients {
        int model = 0;  // 0 coulomb, 1 voellmy, 2 mcv
        double coh = 0, phi = 0, lamb_w = 0, mu = 0, xi = 0;
        double mu_min = 0, mu_max = 0, D0 = 0, Dmin = 0, frag_rate = 0;
        double alpha = 0, u0 = 0, r = 0, w = 0;
        double rho = 0;
    } coef_;
    std::size_t mask_i0_ = 0, mask_i1_ = 0, mask_j0_ = 0, mask_j1_ = 0;  // supply mask bounds

    // Working arrays of the step, sized once for the whole grid (a window never exceeds it).
    // Row slots of five grid rows each: per thread, three of the transported and projected state
    // (h, uh, vh, wh and the bed-normal momentum removed by the projection) and four of scratch;
    // four of transported state per chunk of window rows.
    std::vector<double> w_rows_;
    int w_threads_ = 1;                          // scratch slots: the pool's threads
    std::vector<double> w_row_sum_, w_row_cnt_;  // history means, per row and quantity
    std::vector<std::uint8_t> w_row_fin_;
    std::vector<std::uint8_t> w_row_bad_;  // rows whose written state is not finite
    Window prev_window_;                   // the last step's window
    bool scan_whole_ = true;               // the next stop test looks at the whole grid

    // The threads of a step: the window's share of the machine, or one thread when that has
    // proved faster (other work on the machine can make many threads slower than one). Rates
    // are cell updates per second of whole steps; results never depend on the choice.
    class ThreadChoice {
    public:
        int choose(int many);
        void record(int threads, double cells, double seconds);

    private:
        static constexpr long kFirstRetry = 64, kLastRetry = 1024;
        double rate_many_ = 0.0, rate_one_ = 0.0;
        int many_ = 1;
        bool probing_ = false;  // this step tries the choice that lost
        long steps_ = 0, next_probe_ = kFirstRetry, interval_ = kFirstRetry;
    } thread_choice_;
    int step_threads_ = 0;  // threads of the current step (0 before the first)
    // The thickness and momenta are known to be finite everywhere (checked on the whole grids
    // at the first step, then kept by every step's check of what it wrote).
    bool state_finite_ = false;
    bool supply_pass_whole_ = true;
    GridBox changed_;  // see changed_box()
};

}  // namespace df
