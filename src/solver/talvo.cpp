// Talvo2D: construction and the explicit time step.
//
// A step of the chosen model runs these phases:
//   active window        the stop test, and the bounding box of the cells thicker than hmin,
//                        grown by two cells;
//   Courant limit        (with a Courant number) face velocities and the limit of the step;
//   physics pass         row by row over the window: face velocities again, donor-cell
//                        transport of h, uh, vh, wh, clean-up of negative thickness and
//                        projection of the momentum onto the bed plane into a few row buffers,
//                        then, one row behind, free-surface slopes, pressure and slope forcing,
//                        centrifugal correction, resistance, friction limiter, write-back, the
//                        rows' history sums and (without source supply) the run-time maxima;
//   history row          the window means of the model's quantities;
//   monitor samples      the monitor points' values after the write-back;
//   source supply        the supplied thickness, the floor at 0 and the run-time maxima.
// Every cell is computed from values fixed before the pass, so the result does not depend on how
// rows are shared among threads. Sums (history means) are formed per row and the rows added in
// order. The cell arithmetic is in the row kernels (talvo_kernels.hpp).
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/task_pool.hpp"
#include "common/user_text.hpp"
#include "solver/talvo.hpp"
#include "solver/talvo_detail.hpp"
#define TALVO_KERNEL_BODIES
#include "solver/talvo_kernels.hpp"

namespace df {

using detail::nmax;
using detail::nmin;
using namespace detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A step's passes take one more thread for every this many window cells (up to the limit).
std::atomic<std::size_t> g_cells_per_thread{32768};
// The most threads a step uses (0: all of the machine's).
std::atomic<unsigned> g_thread_limit{0};

// The columns of the history, in the order of its keys.
enum HistoryColumn {
    kColTime,
    kColD50,
    kColLambda,
    kColMu,
    kColBr,
    kColTauLamC,
    kColTauMuP,
    kColTauDyn,
    kColTauCoh,
    kColTau,
    kColLambdaWEff,
    kColPhiEffDeg,
    kColRainFactor,
    kHistoryColumns
};
const char* const kHistoryKeys[kHistoryColumns] = {"time",         "D50",         "lambda",     "mu",      "Br",
                                                   "tau_lam_c",    "tau_mu_p",    "tau_dyn",    "tau_coh", "tau",
                                                   "lambda_w_eff", "phi_eff_deg", "rain_factor"};

// Chunks of window rows per thread in the fused transport and physics pass.
constexpr std::size_t kChunksPerThread = 4;
// Scratch slots (each five grid rows long) of one thread: three transported rows, the face
// slopes, the history quantities of a row, the cell velocities and the face velocities.
constexpr std::size_t kThreadSlots = 7;
constexpr std::size_t kSlotVelocity = 5, kSlotFaces = 6;

double finite_or_nan(double v) { return std::isfinite(v) ? v : kNaN; }

std::string value_text(const Value& v) { return v.repr(); }

}  // namespace

// ====================================================================== construction

Talvo2D::Talvo2D(const Grid& b_in, const Grid& h_in, double dx_in, double dy_in, const TalvoOptions& o) {
    model = o.model;
    configure_rain(o);
    take_grids(b_in, h_in, dx_in, dy_in);
    rho = o.rho;
    const double rho_d = detail::number_option(o.rho, "rho");
    if (!(rho_d > 0.0)) throw InvalidValue("密度 rho 必须大于 0：" + value_text(o.rho));
    coef_.rho = rho_d;
    raise_walls();
    compute_bed_slopes();
    reset_state();
    choose_model(o);

    // Run control.
    hmin = detail::number_option(o.hmin, "hmin");
    dmin = detail::number_option(o.dmin, "dmin");
    cent = o.cent;
    g = detail::number_option(o.g, "g");
    reach_boundary = false;

    history.clear();
    for (const char* key : kHistoryKeys) history.set(key, {});
    size_work_arrays();

    // Start-up report, monitor points and source supply.
    print_line("======= 阻 力 模 型 =======");
    print_line("阻力模型选择: " + user_text(model) + " 参数: " + mapping_text(params));
    print_line("======= 监 测 点 位 =======");
    read_monitor_points();
    print_line("======= 物 源 补 充 =======");
    load_source_supply();
}

// Rain weakening: on for Mohr–Coulomb only, when `rain` is non-zero.
void Talvo2D::configure_rain(const TalvoOptions& o) {
    std::string lower = model;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::int64_t rain = detail::integer_option(o.rain, "rain");
    rain_cfg.enabled = rain != 0 && lower == "coulomb";
    rain_cfg.intensity = detail::number_option(o.rain_intensity, "rain_intensity");
    const double duration = detail::number_option(o.rain_duration, "rain_duration");
    rain_cfg.duration = duration > 0.0 ? duration : 0.0;
    rain_cfg.alpha_u = detail::number_option(o.alpha_u, "alpha_u");
    rain_cfg.alpha_phi = detail::number_option(o.alpha_phi, "alpha_phi");
}

// Copies of the bed and thickness grids and the cell sizes, after their checks.
void Talvo2D::take_grids(const Grid& b_in, const Grid& h_in, double dx_in, double dy_in) {
    if (!b_in.same_shape(h_in)) {
        throw InvalidValue("床面高程 b 与初始厚度 h 的形状不一致：" + shape_text(b_in) + " 与 " + shape_text(h_in));
    }
    if (b_in.empty()) throw InvalidValue("床面高程 b 为空网格：" + shape_text(b_in));
    if (!(std::isfinite(dx_in) && dx_in > 0.0) || !(std::isfinite(dy_in) && dy_in > 0.0)) {
        throw InvalidValue("网格尺寸 dx、dy 必须是大于 0 的有限数：dx = " + float_text(dx_in) +
                           ", dy = " + float_text(dy_in));
    }
    b = b_in;
    h = h_in;
    dx = dx_in;
    dy = dy_in;
}

// Cells without a finite bed become walls a million metres above the highest bed cell, without
// thickness.
void Talvo2D::raise_walls() {
    const std::size_t n = b.size();
    bool any_invalid = false, any_valid = false;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
        const double v = b.data()[k];
        if (std::isfinite(v)) {
            any_valid = true;
            top = std::max(top, v);
        } else {
            any_invalid = true;
        }
    }
    if (!any_valid) throw InvalidValue("床面高程 b 没有任何有效（有限）的单元，无法确定边界墙高程");
    if (!any_invalid) return;
    const double wall = top + 1e6;
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(b.data()[k])) {
            b.data()[k] = wall;
            h.data()[k] = 0.0;
        }
}

// Bed slopes (central differences, 0 on the edge rows and columns) and the bed inclination.
void Talvo2D::compute_bed_slopes() {
    const std::size_t ny = b.rows(), nx = b.cols(), n = b.size();
    dbdx = Grid(ny, nx, 0.0);
    dbdy = Grid(ny, nx, 0.0);
    cosbeta = Grid(ny, nx, 0.0);
    for (std::size_t i = 0; i < ny; ++i) {
        if (nx >= 3)
            for (std::size_t j = 1; j + 1 < nx; ++j) dbdx(i, j) = (b(i, j + 1) - b(i, j - 1)) / (2 * dx);
        if (ny >= 3 && i >= 1 && i + 1 < ny)
            for (std::size_t j = 0; j < nx; ++j) dbdy(i, j) = (b(i + 1, j) - b(i - 1, j)) / (2 * dy);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const double gx = dbdx.data()[k], gy = dbdy.data()[k];
        cosbeta.data()[k] = 1.0 / std::sqrt(1.0 + gx * gx + gy * gy);
    }
}

// The initial state: at rest, non-finite thickness cleared, time 0, no motion, the maxima of the
// cleaned body.
void Talvo2D::reset_state() {
    const std::size_t ny = b.rows(), nx = b.cols(), n = b.size();
    uh = Grid(ny, nx, 0.0);
    vh = Grid(ny, nx, 0.0);
    wh = Grid(ny, nx, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(h.data()[k])) h.data()[k] = 0.0;
    t = 0.0;
    stat = Grid(ny, nx, 0.0);
    h_floor = 1e-6;
    max_speed = GridF(ny, nx, 0.0f);
    max_speed_time = GridF(ny, nx, -1.0f);
    max_thickness = h.cast<float>();
    max_thickness_time = GridF(ny, nx, -1.0f);
    for (std::size_t k = 0; k < n; ++k)
        if (h.data()[k] > h_floor) max_thickness_time.data()[k] = static_cast<float>(t);
    max_impact = GridF(ny, nx, 0.0f);
    max_impact_time = GridF(ny, nx, -1.0f);
}

// The resistance model: its parameter set (in the model's key order), its coefficients as
// doubles and the step that computes it.
void Talvo2D::choose_model(const TalvoOptions& o) {
    params.clear();
    if (model == "coulomb") {
        coef_.model = kCoulomb;
        advance_ = &Talvo2D::advance<kCoulomb>;
        params.set("coh", o.coh);
        params.set("phi", o.phi);
        params.set("lamb_w", o.lamb_w);
        coef_.coh = detail::number_option(o.coh, "coh");
        coef_.phi = detail::number_option(o.phi, "phi");
        coef_.lamb_w = detail::number_option(o.lamb_w, "lamb_w");
    } else if (model == "voellmy") {
        coef_.model = kVoellmy;
        advance_ = &Talvo2D::advance<kVoellmy>;
        params.set("mu", o.mu);
        params.set("xi", o.xi);
        coef_.mu = detail::number_option(o.mu, "mu");
        coef_.xi = detail::number_option(o.xi, "xi");
        if (!(coef_.xi > 0.0)) throw InvalidValue("湍流系数 xi 必须大于 0：" + value_text(o.xi));
    } else if (model == "mcv") {
        coef_.model = kMcv;
        advance_ = &Talvo2D::advance<kMcv>;
        params.set("mu_min", o.mu_min);
        params.set("mu_max", o.mu_max);
        params.set("xi", o.xi);
        params.set("coh", o.coh);
        params.set("D0", o.D0);
        params.set("Dmin", o.Dmin);
        params.set("frag_rate", o.frag_rate);
        params.set("alpha", o.extra.get("alpha", Value(5.0)));
        params.set("u0", o.extra.get("u0", Value(10.0)));
        params.set("r", o.extra.get("r", Value(0.1)));
        params.set("w", o.extra.get("w", Value(0.5)));
        coef_.mu_min = detail::number_option(o.mu_min, "mu_min");
        coef_.mu_max = detail::number_option(o.mu_max, "mu_max");
        coef_.xi = detail::number_option(o.xi, "xi");
        coef_.coh = detail::number_option(o.coh, "coh");
        coef_.D0 = detail::number_option(o.D0, "D0");
        coef_.Dmin = detail::number_option(o.Dmin, "Dmin");
        coef_.frag_rate = detail::number_option(o.frag_rate, "frag_rate");
        coef_.alpha = detail::number_option(params.at("alpha"), "alpha");
        coef_.u0 = detail::number_option(params.at("u0"), "u0");
        coef_.r = detail::number_option(params.at("r"), "r");
        coef_.w = detail::number_option(params.at("w"), "w");
        if (!(coef_.xi > 0.0)) throw InvalidValue("湍流系数 xi 必须大于 0：" + value_text(o.xi));
        if (coef_.D0 == coef_.Dmin) {
            throw InvalidValue("初始粒径 D0 不能等于最终粒径 Dmin：D0 = " + value_text(o.D0) +
                               ", Dmin = " + value_text(o.Dmin));
        }
        chart = detail::make_mcv_chart();
    } else {
        throw InvalidValue("未知的阻力模型：'" + user_text(model) + "'（应为 coulomb、voellmy 或 mcv）");
    }
}

// Working arrays, once for the largest possible window.
void Talvo2D::size_work_arrays() {
    const std::size_t ny = b.rows(), nx = b.cols();
    w_threads_ = static_cast<int>(shared_pool().concurrency());
    w_rows_.assign(static_cast<std::size_t>(w_threads_) * (kThreadSlots + 4 * kChunksPerThread) * 5 * nx, 0.0);
    w_row_sum_.assign(ny * kSlots, 0.0);
    w_row_cnt_.assign(ny * kSlots, 0.0);
    w_row_fin_.assign(ny * kSlots, 0);
    w_row_bad_.assign(ny, 0);
    prev_window_ = Window{};
    scan_whole_ = true;
    state_finite_ = false;
    supply_pass_whole_ = true;
}

// ====================================================================== the step

// What one step's passes share: the window, the step length, the threads that work on the
// window, the model's one-value quantities and the row kernels.
struct Talvo2D::StepScalars {
    std::size_t i0, j0, hw, ww;
    double dt, t_after;
    bool fuse_maxima;    // the maxima are taken in the physics pass (no source supply)
    int threads;         // threads of the window's passes
    std::size_t chunks;  // chunks of window rows the threads take in turn
    // Coulomb
    double tan_phi, one_minus_lw, c_over_rho;
    // Voellmy
    double mu;
    // MCV
    double br, mu_mcv, c_over_rho_mcv;
    const detail::RowKernels* kernels;
};

namespace {

// Window-row sums of the per-cell history quantities: NaN left out, any finite value noted.
struct RowSums {
    double sum[kSlots] = {0, 0, 0, 0, 0};
    double cnt[kSlots] = {0, 0, 0, 0, 0};
    bool fin[kSlots] = {false, false, false, false, false};
};

// The slots a model records.
template <int M>
constexpr int kSlotsOf = M == kCoulomb   ? 2
                         : M == kVoellmy ? 3
                                         : 5;
template <int M>
constexpr Slot slot_of(int n) {
    if constexpr (M == kCoulomb) {
        constexpr Slot s[2] = {kMuP, kTau};
        return s[n];
    } else if constexpr (M == kVoellmy) {
        constexpr Slot s[3] = {kMuP, kDyn, kTau};
        return s[n];
    } else {
        constexpr Slot s[5] = {kLam, kCoh, kMuP, kDyn, kTau};
        return s[n];
    }
}

// One row's history sums. The row kernel added each quantity cell by cell in column order;
// such a sum that is finite had only finite terms, so it is the whole story (all cells counted,
// a finite value present). Otherwise the quantity is summed again from its stored row: NaN left
// out, the others added in column order.
template <int M>
void sum_row(const PhysRow& r, std::size_t ww, const double* kernel_sums, RowSums& sums) {
    constexpr int n = kSlotsOf<M>;
    for (int s = 0; s < n; ++s) {
        const int slot = slot_of<M>(s);
        const double total = kernel_sums[slot];
        if (std::fabs(total) <= std::numeric_limits<double>::max()) {
            sums.sum[slot] = total;
            sums.cnt[slot] = static_cast<double>(ww);
            sums.fin[slot] = true;
            continue;
        }
        const double* v = r.Q[slot];
        double sum = 0.0, cnt = 0.0;
        bool fin = false;
        for (std::size_t j = 0; j < ww; ++j) {
            if (v[j] == v[j]) {
                sum += v[j];
                cnt += 1.0;
            }
            fin = fin || std::fabs(v[j]) <= std::numeric_limits<double>::max();
        }
        sums.sum[slot] = sum;
        sums.cnt[slot] = cnt;
        sums.fin[slot] = fin;
    }
}

}  // namespace

namespace detail {

const RowKernels* row_kernels_baseline() {
    static const RowKernels k = make_row_kernels<Pair>();
    return &k;
}

namespace {
std::atomic<bool> g_baseline_kernels{false};
}

void use_baseline_kernels(bool baseline) { g_baseline_kernels = baseline; }

const RowKernels& row_kernels() {
    static const RowKernels* const avx2 = [] {
#if defined(__x86_64__) || defined(__i386__)
        if (__builtin_cpu_supports("avx2")) return row_kernels_avx2();
#endif
        return static_cast<const RowKernels*>(nullptr);
    }();
    if (avx2 && !g_baseline_kernels) return *avx2;
    return *row_kernels_baseline();
}

}  // namespace detail

// Cell and face velocities of the rows a thread transports. The cell velocities vh / h_eff of
// three window rows are kept from one transported row to the next, so that along a chunk each
// is divided out once.
struct Talvo2D::VelocityRows {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    double* vc[3];                               // cell velocities vh / h_eff
    std::size_t row[3] = {kNone, kNone, kNone};  // the window row each holds
    double* uc;                                  // cell velocities uh / h_eff of one row
    double* U;                                   // east face velocities of the row
    double* Vn;                                  // north face velocities of the row
    double* Vs;                                  // north face velocities of the row below

    VelocityRows(double* slot_velocity, double* slot_faces, std::size_t nx) {
        for (std::size_t k = 0; k < 3; ++k) vc[k] = slot_velocity + k * nx;
        uc = slot_velocity + 3 * nx;
        U = slot_faces;
        Vn = slot_faces + nx;
        Vs = slot_faces + 2 * nx;
    }
};

// Face velocities of window row i (and of the north faces of the row below) into vr.U, vr.Vn,
// vr.Vs, exactly as the face velocity pass forms them.
void Talvo2D::cell_velocity_rows(std::size_t i, const StepScalars& sc, VelocityRows& vr) const {
    const std::size_t i0 = sc.i0, j0 = sc.j0, ww = sc.ww, hw = sc.hw;
    const RowKernels& kern = *sc.kernels;
    const std::size_t none = VelocityRows::kNone;
    const std::size_t want[3] = {i > 0 ? i - 1 : none, i, i + 1 < hw ? i + 1 : none};
    const double* got[3] = {nullptr, nullptr, nullptr};
    bool used[3] = {false, false, false};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t s = 0; s < 3 && want[k] != none; ++s)
            if (vr.row[s] == want[k]) {
                got[k] = vr.vc[s];
                used[s] = true;
            }
    for (std::size_t k = 0; k < 3; ++k) {
        if (want[k] == none || got[k]) continue;
        std::size_t s = 0;
        while (used[s]) ++s;
        const std::size_t gi = i0 + want[k];
        kern.cell_velocity(h.row(gi) + j0, vh.row(gi) + j0, vr.vc[s], ww);
        vr.row[s] = want[k];
        used[s] = true;
        got[k] = vr.vc[s];
    }
    kern.cell_velocity(h.row(i0 + i) + j0, uh.row(i0 + i) + j0, vr.uc, ww);
    kern.faces(vr.uc, got[1], got[2], vr.U, vr.Vn, ww);
    if (got[0]) kern.faces(vr.uc, got[0], got[1], vr.U, vr.Vs, ww);
}

// Donor-cell transport of h, uh, vh, wh for window row i, clean-up of negative thickness and
// projection onto the bed plane. Reads the object's grids as they were before the step; writes
// five rows of the window's width at out: h, uh, vh, wh and hcdt.
void Talvo2D::transport_row(std::size_t i, const StepScalars& sc, double* out, VelocityRows& vr) const {
    const std::size_t i0 = sc.i0, j0 = sc.j0, ww = sc.ww, hw = sc.hw, nx = h.cols();
    cell_velocity_rows(i, sc, vr);
    const std::size_t off = (i0 + i) * nx + j0;
    TransportRow row{};
    row.q[0] = h.data() + off;
    row.q[1] = uh.data() + off;
    row.q[2] = vh.data() + off;
    row.q[3] = wh.data() + off;
    for (std::size_t k = 0; k < 5; ++k) row.out[k] = out + k * ww;
    row.U = vr.U;
    row.Vn = vr.Vn;
    row.Vs = i > 0 ? vr.Vs : vr.Vn;
    row.bx = dbdx.data() + off;
    row.by = dbdy.data() + off;
    row.cbr = cosbeta.data() + off;
    row.up = static_cast<std::ptrdiff_t>(nx);
    row.dt = sc.dt;
    row.dx = dx;
    row.dy = dy;
    row.ww = ww;
    row.has_s = i > 0;
    row.may_n = i + 1 < hw;
    sc.kernels->transport(row);
}

namespace {

// Scratch slots of the threads of one pass: a job takes a free one for its duration. At most
// as many jobs run at once as the pass has threads, so that many slots always suffice.
class SlotClaims {
public:
    explicit SlotClaims(std::size_t n) : busy_(new std::atomic<bool>[n]), n_(n) {
        for (std::size_t k = 0; k < n; ++k) busy_[k].store(false, std::memory_order_relaxed);
    }
    std::size_t claim() {
        for (;;)
            for (std::size_t k = 0; k < n_; ++k)
                if (!busy_[k].load(std::memory_order_relaxed) && !busy_[k].exchange(true, std::memory_order_acquire))
                    return k;
    }
    void release(std::size_t k) { busy_[k].store(false, std::memory_order_release); }

private:
    std::unique_ptr<std::atomic<bool>[]> busy_;
    std::size_t n_;
};

// Runs job(c, slot) for every chunk c in [0, n) on at most `threads` threads of the process's
// pool, chunks taken in increasing order; slot (below `threads`) tells the job's scratch rows.
// Idle threads sleep; the caller takes part.
template <class Job>
void for_each_chunk(std::size_t n, int threads, const Job& job) {
    if (threads <= 1 || n <= 1) {
        for (std::size_t c = 0; c < n; ++c) job(c, 0);
        return;
    }
    SlotClaims slots(static_cast<std::size_t>(threads));
    shared_pool().run(
        n,
        [&](std::size_t c) {
            const std::size_t slot = slots.claim();
            job(c, slot);
            slots.release(slot);
        },
        static_cast<unsigned>(threads));
}

// The threads of a pass over `cells` window cells: one per g_cells_per_thread cells, at least one,
// at most the limit and the scratch slots.
int pass_threads(std::size_t cells, int slots) {
    const unsigned limit = g_thread_limit.load(std::memory_order_relaxed);
    std::size_t n = cells / std::max<std::size_t>(g_cells_per_thread.load(std::memory_order_relaxed), 1);
    n = std::min<std::size_t>(n, static_cast<std::size_t>(slots));
    if (limit != 0) n = std::min<std::size_t>(n, limit);
    return static_cast<int>(std::max<std::size_t>(n, 1));
}

// The maxima kernel's view of `n` cells from grid offset `off`: the state rows given and the six
// maxima rows of the solver at that offset.
MaximaRow maxima_row(Talvo2D& s, std::size_t off, const double* h, const double* uh, const double* vh, std::size_t n,
                     double rho, double h_floor, float t_after) {
    MaximaRow m{};
    m.h = h;
    m.uh = uh;
    m.vh = vh;
    m.ms = s.max_speed.data() + off;
    m.mst = s.max_speed_time.data() + off;
    m.mh = s.max_thickness.data() + off;
    m.mht = s.max_thickness_time.data() + off;
    m.mi = s.max_impact.data() + off;
    m.mit = s.max_impact_time.data() + off;
    m.rho = rho;
    m.h_floor = h_floor;
    m.t_after = t_after;
    m.ww = n;
    return m;
}

// Chunks of `rows` window rows for a pass on `threads` threads.
std::size_t pass_chunks(std::size_t rows, int threads) {
    return threads > 1 ? std::min<std::size_t>(rows, static_cast<std::size_t>(threads) * kChunksPerThread) : 1;
}

}  // namespace

void set_solver_threads(unsigned threads) { g_thread_limit = threads; }

namespace detail {
std::size_t set_cells_per_thread(std::size_t cells) { return g_cells_per_thread.exchange(cells); }
}  // namespace detail

// ---------------------------------------------------------------- threads of a step

// The window's threads, with one step on one thread now and then (the first after kFirstRetry
// steps, so that short runs never pay for the trial); whichever was faster is kept, and the
// other is tried again less often each time it loses again.
int Talvo2D::ThreadChoice::choose(int many) {
    many_ = many;
    probing_ = false;
    if (many <= 1) return 1;
    ++steps_;
    if (rate_many_ == 0.0) return many;
    const bool one_better = rate_one_ > rate_many_;
    if (steps_ >= next_probe_) {
        probing_ = true;
        return one_better ? many : 1;
    }
    return one_better ? 1 : many;
}

void Talvo2D::ThreadChoice::record(int threads, double cells, double seconds) {
    if (many_ <= 1 || !(seconds > 0.0)) return;
    const double rate = cells / seconds;
    double& r = threads > 1 ? rate_many_ : rate_one_;
    r = r == 0.0 ? rate : 0.5 * r + 0.5 * rate;
    if (!probing_) return;
    const bool probe_won = (threads > 1) == (rate_many_ >= rate_one_);
    interval_ = probe_won ? kFirstRetry : std::min(2 * interval_, kLastRetry);
    next_probe_ = steps_ + interval_;
}

void Talvo2D::state_written() {
    changed_ = {0, h.rows(), 0, h.cols()};
    scan_whole_ = true;
    state_finite_ = false;
}

std::optional<double> Talvo2D::step(double dt, double cfl) {
    if (!(std::isfinite(dt) && dt > 0.0)) throw InvalidValue("时间步长 dt 必须是大于 0 的有限数：" + float_text(dt));
    return (this->*advance_)(dt, cfl);
}

// One step of the chosen model.
template <int M>
std::optional<double> Talvo2D::advance(double dt, double cfl) {
    const std::optional<Window> win = active_window();
    if (!win) {
        print_line("⚠️ 所有单元厚度均小于 hmin，模拟自动结束。");
        reach_boundary = true;
        return std::nullopt;
    }
    changed_.add({win->i0, win->i1, win->j0, win->j1});
    const auto started = std::chrono::steady_clock::now();
    const bool timed = step_threads_ != 0;  // not the first step, whose whole-grid looks cost more
    step_threads_ = thread_choice_.choose(pass_threads(win->cells(), w_threads_));
    clear_stale_motion_flags(*win);
    if (cfl > 0) dt = courant_limited_step(*win, dt, cfl);

    StepScalars sc{};
    sc.i0 = win->i0;
    sc.j0 = win->j0;
    sc.hw = win->rows();
    sc.ww = win->cols();
    sc.dt = dt;
    sc.t_after = t + dt;
    sc.fuse_maxima = !use_source_supply;
    sc.threads = step_threads_;
    sc.chunks = pass_chunks(sc.hw, sc.threads);
    sc.kernels = &row_kernels();

    if (!state_finite_) state_finite_ = state_is_finite();
    double row[kHistoryColumns];
    model_quantities<M>(sc, row);
    physics_pass<M>(sc);
    check_divergence(*win, sc);
    window_means<M>(*win, row);
    append_history_row(row);
    sample_monitor_points();
    if (use_source_supply) supply_and_maxima(*win, dt);
    t = sc.t_after;
    if (timed) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        thread_choice_.record(step_threads_, static_cast<double>(win->cells()), s);
    }
    return dt;
}

// The stop test and the active window: the bounding box of the cells thicker than hmin (NaN
// counts as not thicker), grown by two cells and clipped to the grid; nothing when there is
// no such cell.
//
// Only the step changes the state, and a step changes the thickness only inside its window and,
// with source supply, on the supplied cells: elsewhere every cell is as it was, and so not
// thicker than hmin. After the first step the test therefore looks at the last window with its
// one-cell rim and the supplied cells' bounding box. (The floor at 0 of the first supply pass
// touches every cell, but lifts none above an hmin of 0 or more; with a negative hmin, or none
// that compares, the whole grid is looked at every time.)
std::optional<Talvo2D::Window> Talvo2D::active_window() {
    const std::size_t ny = h.rows(), nx = h.cols();
    const double hm = hmin;
    Window scan{0, ny, 0, nx};
    const Window& p = prev_window_;
    if (!scan_whole_ && p.rows() > 0 && hm >= 0.0) {
        scan.i0 = p.i0 > 0 ? p.i0 - 1 : 0;
        scan.i1 = std::min(p.i1 + 1, ny);
        scan.j0 = p.j0 > 0 ? p.j0 - 1 : 0;
        scan.j1 = std::min(p.j1 + 1, nx);
        if (use_source_supply && mask_i1_ > mask_i0_) {
            scan.i0 = std::min(scan.i0, mask_i0_);
            scan.i1 = std::max(scan.i1, mask_i1_);
            scan.j0 = std::min(scan.j0, mask_j0_);
            scan.j1 = std::max(scan.j1, mask_j1_);
        }
    }
    std::size_t rmin = ny, rmax = 0, cmin = nx, cmax = 0;
    for (std::size_t i = scan.i0; i < scan.i1; ++i) {
        const double* r = h.row(i);
        // The row's first active cell, then from the east its last one beyond the columns
        // already known to be inside the box.
        std::size_t j = scan.j0;
        while (j < scan.j1 && !(r[j] > hm)) ++j;
        if (j == scan.j1) continue;
        std::size_t last = rmin == ny ? j : std::max(cmax, j);
        for (std::size_t k = scan.j1; k-- > last + 1;)
            if (r[k] > hm) {
                last = k;
                break;
            }
        if (rmin == ny) rmin = i;
        rmax = i;
        cmin = std::min(cmin, j);
        cmax = last;
    }
    if (rmin == ny) return std::nullopt;
    scan_whole_ = false;
    Window w;
    w.i0 = rmin >= 2 ? rmin - 2 : 0;
    w.i1 = std::min(rmax + 3, ny);
    w.j0 = cmin >= 2 ? cmin - 2 : 0;
    w.j1 = std::min(cmax + 3, nx);
    return w;
}

// Motion flags: 0 outside the window (the physics rewrites the window's). Only the cells of the
// previous window can hold a 1.
void Talvo2D::clear_stale_motion_flags(const Window& w) {
    const Window& p = prev_window_;
    for (std::size_t i = p.i0; i < p.i1; ++i) {
        double* r = stat.row(i);
        if (i < w.i0 || i >= w.i1) {
            std::fill(r + p.j0, r + p.j1, 0.0);
        } else {
            if (p.j0 < w.j0) std::fill(r + p.j0, r + std::min(p.j1, w.j0), 0.0);
            if (p.j1 > w.j1) std::fill(r + std::max(p.j0, w.j1), r + p.j1, 0.0);
        }
    }
    prev_window_ = w;
}

// The step length under the Courant limit: dt, or cfl over the window's largest
// |u| / dx + |v| / dy of the face velocities when that is shorter. The face velocities are
// formed again where the transport needs them; here they give the limit only. Along a chunk of
// window rows the cell velocities of a row serve both of its north face neighbours.
double Talvo2D::courant_limited_step(const Window& win, double dt, double cfl) {
    const std::size_t nx = h.cols(), i0 = win.i0, j0 = win.j0, hw = win.rows(), ww = win.cols();
    const RowKernels& kernels = row_kernels();
    const double rdx = 1 / dx, rdy = 1 / dy;  // for the estimate of the Courant maximum only
    const int threads = step_threads_;
    const std::size_t nchunks = pass_chunks(hw, threads);
    for_each_chunk(nchunks, threads, [&](std::size_t c, std::size_t slot) {
        double* const scratch = w_rows_.data() + slot * kThreadSlots * 5 * nx;
        double* const uc = scratch + kSlotVelocity * 5 * nx;
        double* const U = scratch + kSlotFaces * 5 * nx;
        double* const V = U + nx;
        const std::size_t a = hw * c / nchunks, e = hw * (c + 1) / nchunks;
        double* vc = uc + nx;
        double* vcn = uc + 2 * nx;
        kernels.cell_velocity(h.row(i0 + a) + j0, vh.row(i0 + a) + j0, vc, ww);
        for (std::size_t i = a; i < e; ++i) {
            const std::size_t gi = i0 + i;
            kernels.cell_velocity(h.row(gi) + j0, uh.row(gi) + j0, uc, ww);
            if (i + 1 < hw) kernels.cell_velocity(h.row(gi + 1) + j0, vh.row(gi + 1) + j0, vcn, ww);
            kernels.faces(uc, vc, i + 1 < hw ? vcn : nullptr, U, V, ww);
            const FaceEstimate est = kernels.estimate(U, V, rdx, rdy, ww);
            w_row_sum_[2 * i] = est.amax;
            w_row_sum_[2 * i + 1] = est.nan ? 1.0 : 0.0;
            std::swap(vc, vcn);
        }
    });

    // The largest |u| / dx + |v| / dy of the window (NaN when a velocity is NaN). Each cell's
    // estimate |u| * (1 / dx) + |v| * (1 / dy) lies within a few units in the last place of the
    // exact value, so the largest exact value is found among the cells whose estimate is within
    // 2^-40 of the largest estimate; only these are divided out. Outside the normal range of the
    // estimate every cell is divided out.
    bool nan = false;
    double amax = 0.0;
    for (std::size_t i = 0; i < hw; ++i) {
        nan = nan || w_row_sum_[2 * i + 1] != 0.0;
        amax = std::max(amax, w_row_sum_[2 * i]);
    }
    double m = 0.0;
    if (nan) {
        m = kNaN;
    } else {
        const bool estimate_ok = amax >= 0x1p-900 && amax <= std::numeric_limits<double>::max();
        const double floor = estimate_ok ? amax * (1 - 0x1p-40) : -1.0;
        double* const uc = w_rows_.data() + kSlotVelocity * 5 * nx;
        double* const vc = uc + nx;
        double* const vcn = uc + 2 * nx;
        double* const U = w_rows_.data() + kSlotFaces * 5 * nx;
        double* const V = U + nx;
        for (std::size_t i = 0; i < hw; ++i) {
            if (!(w_row_sum_[2 * i] >= floor)) continue;
            // The row's face velocities again, as the pass above formed them.
            const std::size_t gi = i0 + i;
            kernels.cell_velocity(h.row(gi) + j0, uh.row(gi) + j0, uc, ww);
            kernels.cell_velocity(h.row(gi) + j0, vh.row(gi) + j0, vc, ww);
            if (i + 1 < hw) kernels.cell_velocity(h.row(gi + 1) + j0, vh.row(gi + 1) + j0, vcn, ww);
            kernels.faces(uc, vc, i + 1 < hw ? vcn : nullptr, U, V, ww);
            for (std::size_t j = 0; j < ww; ++j) {
                if (!(std::fabs(U[j]) * rdx + std::fabs(V[j]) * rdy >= floor)) continue;
                const double c = std::fabs(U[j]) / dx + std::fabs(V[j]) / dy;
                m = c > m ? c : m;
            }
        }
    }
    const double dtinv = m / cfl;
    if (dtinv > 1 / dt) dt = 1 / dtinv;
    return dt;
}

// The model's one-value quantities of the step (from the time t before the advance) into sc,
// and the history row begun with them: the time, the model's one-value columns, NaN elsewhere.
template <int M>
void Talvo2D::model_quantities(StepScalars& sc, double* row) const {
    std::fill(row, row + kHistoryColumns, kNaN);
    row[kColTime] = t;
    if constexpr (M == kCoulomb) {
        const double r = _rain_factor(t);
        const double lw0 = coef_.lamb_w;
        const double lw = nmin(nmax(lw0 + (0.99 - lw0) * (1 - std::exp(-rain_cfg.alpha_u * r)), 0.0), 0.99);
        const double phi = nmin(nmax(coef_.phi * std::exp(-rain_cfg.alpha_phi * r), 1.0), 89.0);
        sc.tan_phi = std::tan(phi * kPi / 180);
        sc.one_minus_lw = 1 - lw;
        sc.c_over_rho = coef_.coh / coef_.rho;
        row[kColTauLamC] = finite_or_nan(sc.c_over_rho);
        row[kColTauCoh] = finite_or_nan(sc.c_over_rho);
        row[kColLambdaWEff] = finite_or_nan(lw);
        row[kColPhiEffDeg] = finite_or_nan(phi);
        row[kColRainFactor] = finite_or_nan(r);
    } else if constexpr (M == kVoellmy) {
        sc.mu = coef_.mu;
    } else {
        const double d0 = coef_.D0, dm = coef_.Dmin;
        const double d50 = dm + (d0 - dm) * std::exp(-coef_.frag_rate * t);
        const double br = nmin(nmax((d0 - d50) / (d0 - dm), 0.0), 1.0);
        const double mu_mcv = coef_.mu_min + (coef_.mu_max - coef_.mu_min) * std::exp(-coef_.alpha * br);
        sc.br = br;
        sc.mu_mcv = mu_mcv;
        sc.c_over_rho_mcv = coef_.coh / coef_.rho;
        row[kColD50] = finite_or_nan(d50);
        row[kColMu] = finite_or_nan(mu_mcv);
        row[kColBr] = finite_or_nan(br);
    }
}

// Transport, pressure, resistance, friction and write-back of the window, its rows' history
// sums and (without source supply) the run-time maxima.
//
// The window's rows are cut into contiguous chunks, which threads take in turn. The rows of a
// chunk are transported one ahead of the physics, which runs on a row once the row and its two
// neighbours are transported. The physics writes the object's grids, which the transport of the
// next rows still reads: the rows at a chunk's edges (and one row beyond each edge) are
// therefore transported for every chunk first, and only then are the chunks' own rows written.
template <int M>
void Talvo2D::physics_pass(const StepScalars& sc) {
    const std::size_t i0 = sc.i0, j0 = sc.j0, hw = sc.hw, ww = sc.ww;
    const std::size_t nx = h.cols();
    const bool fuse = sc.fuse_maxima;
    const double rho_d = coef_.rho, hfl = h_floor;
    const float t_after_f = static_cast<float>(sc.t_after);

    PhysConst k{};
    k.dt = sc.dt;
    k.g = g;
    k.hmin = hmin;
    k.dmin = dmin;
    k.xi = coef_.xi;
    k.r = coef_.r;
    k.w = coef_.w;
    k.u0 = coef_.u0;
    k.tan_phi = sc.tan_phi;
    k.one_minus_lw = sc.one_minus_lw;
    k.c_over_rho = sc.c_over_rho;
    k.mu = sc.mu;
    k.br = sc.br;
    k.mu_mcv = sc.mu_mcv;
    k.c_over_rho_mcv = sc.c_over_rho_mcv;
    const double dxv = dx, dyv = dy;
    const PhysRowFn phys_row = sc.kernels->phys[M][dmin > 0 ? 1 : 0][cent ? 1 : 0];

    const std::size_t nchunks = sc.chunks;
    const std::size_t stride = 5 * nx;
    double* const per_thread = w_rows_.data();  // kThreadSlots slots per thread
    // 4 slots per chunk: the rows before, at, at the end of and after the chunk
    double* const edges = w_rows_.data() + static_cast<std::size_t>(w_threads_) * kThreadSlots * stride;

    // The edge rows of every chunk.
    for_each_chunk(nchunks, sc.threads, [&](std::size_t c, std::size_t slot) {
        double* const rot = per_thread + slot * kThreadSlots * stride;
        VelocityRows vr(rot + kSlotVelocity * stride, rot + kSlotFaces * stride, nx);
        const std::size_t a = hw * c / nchunks, e = hw * (c + 1) / nchunks;
        double* es = edges + c * 4 * stride;
        if (a > 0) transport_row(a - 1, sc, es, vr);
        transport_row(a, sc, es + stride, vr);
        transport_row(e - 1, sc, es + 2 * stride, vr);
        if (e < hw) transport_row(e, sc, es + 3 * stride, vr);
    });

    // The chunks' rows.
    for_each_chunk(nchunks, sc.threads, [&](std::size_t c, std::size_t slot) {
        double* const rot = per_thread + slot * kThreadSlots * stride;
        VelocityRows vr(rot + kSlotVelocity * stride, rot + kSlotFaces * stride, nx);
        // Scratch rows of the thread: face slopes and the history quantities.
        double* const gx_row = rot + 3 * stride;
        double* gs_row = gx_row + nx;
        double* gn_row = gs_row + nx;
        double* const q_rows = rot + 4 * stride;
        const std::size_t a = hw * c / nchunks, e = hw * (c + 1) / nchunks;
        const double* es = edges + c * 4 * stride;
        const double* prev = a > 0 ? es : nullptr;
        const double* cur = es + stride;
        std::size_t turn = 0;
        for (std::size_t i = a; i < e; ++i) {
            const double* next = nullptr;
            if (i + 1 < hw) {
                if (i + 1 == e - 1) {
                    next = es + 2 * stride;
                } else if (i + 1 == e) {
                    next = es + 3 * stride;
                } else {
                    double* s = rot + turn * stride;
                    turn = (turn + 1) % 3;
                    transport_row(i + 1, sc, s, vr);
                    next = s;
                }
            }
            const std::size_t gi = i0 + i;
            const double* bc = b.row(gi) + j0;
            const double* bs = prev ? bc - nx : bc;
            const double* bn = next ? bc + nx : bc;
            PhysRow r{};
            r.Hc = cur;
            r.has_s = prev != nullptr;
            r.has_n = next != nullptr;
            r.Hs = r.has_s ? prev : r.Hc;
            r.Hn = r.has_n ? next : r.Hc;
            r.bx = dbdx.row(gi) + j0;
            r.by = dbdy.row(gi) + j0;
            r.cbr = cosbeta.row(gi) + j0;
            r.UH = cur + ww;
            r.VH = cur + 2 * ww;
            r.WH = cur + 3 * ww;
            r.HC = cur + 4 * ww;
            r.ho = h.row(gi) + j0;
            r.uho = uh.row(gi) + j0;
            r.vho = vh.row(gi) + j0;
            r.who = wh.row(gi) + j0;
            r.sto = stat.row(gi) + j0;
            for (int q = 0; q < kSlots; ++q) r.Q[q] = q_rows + q * nx;

            // Face slopes of the free surface. The south faces of a row are the north faces of
            // the row below, kept from that row when it was the previous one.
            {
                const RowKernels& kern = *sc.kernels;
                kern.slopes_x(bc, r.Hc, gx_row, dxv, ww);
                std::swap(gs_row, gn_row);
                if (r.has_s && i == a) kern.slopes_y(bs, r.Hs, bc, r.Hc, gs_row, dyv, ww);
                if (!r.has_s) std::fill(gs_row, gs_row + ww, 0.0);
                if (r.has_n)
                    kern.slopes_y(bc, r.Hc, bn, r.Hn, gn_row, dyv, ww);
                else
                    std::fill(gn_row, gn_row + ww, 0.0);
            }
            r.GX = gx_row;
            r.GS = gs_row;
            r.GN = gn_row;
            double kernel_sums[kSlots];
            w_row_bad_[i] = phys_row(r, k, ww, kernel_sums) ? 0 : 1;

            RowSums sums;
            sum_row<M>(r, ww, kernel_sums, sums);
            for (int q = 0; q < kSlots; ++q) {
                w_row_sum_[i * kSlots + q] = sums.sum[q];
                w_row_cnt_[i * kSlots + q] = sums.cnt[q];
                w_row_fin_[i * kSlots + q] = sums.fin[q] ? 1 : 0;
            }

            if (fuse) {
                sc.kernels->maxima(maxima_row(*this, gi * nx + j0, r.ho, r.uho, r.vho, ww, rho_d, hfl, t_after_f));
            }
            prev = cur;
            cur = next;
        }
    });
}

// Whether every thickness and momentum of the grids is finite.
bool Talvo2D::state_is_finite() const {
    for (const Grid* grid : {&h, &uh, &vh, &wh}) {
        const double* v = grid->data();
        const std::size_t n = grid->size();
        double c = 0.0;  // a value times 0 is NaN when the value is not finite
#pragma omp simd reduction(+ : c)
        for (std::size_t k = 0; k < n; ++k) c += v[k] * 0.0;
        if (c != c) return false;
    }
    return true;
}

// A step that wrote a thickness or momentum that is not finite into a state that was finite
// has diverged: the run cannot go on. (A state that already held such values, which only a
// caller writing into the grids can make, is not judged; it is checked again at the next step.)
void Talvo2D::check_divergence(const Window& w, const StepScalars& sc) {
    bool bad = false;
    for (std::size_t i = 0; i < w.rows(); ++i) bad = bad || w_row_bad_[i] != 0;
    if (!bad) return;
    if (!state_finite_) return;
    state_finite_ = false;
    const std::size_t n = history.at("time").size() + 1;
    throw Failure("数值发散：第 " + std::to_string(n) + " 步（t = " + float_text(sc.t_after) +
                  "s）后厚度或动量出现非有限值");
}

// The window means of the model's per-cell history quantities into the history row, rows
// added in order.
template <int M>
void Talvo2D::window_means(const Window& w, double* row) const {
    const std::size_t hw = w.rows();
    auto mean = [&](int slot) {
        double sum = 0.0, cnt = 0.0;
        bool fin = false;
        for (std::size_t i = 0; i < hw; ++i) {
            sum += w_row_sum_[i * kSlots + slot];
            cnt += w_row_cnt_[i * kSlots + slot];
            fin = fin || w_row_fin_[i * kSlots + slot];
        }
        return fin ? sum / cnt : kNaN;
    };
    if constexpr (M == kMcv) {
        row[kColLambda] = mean(kLam);
        row[kColTauLamC] = mean(kCoh);
        row[kColTauCoh] = row[kColTauLamC];
    }
    row[kColTauMuP] = mean(kMuP);
    if constexpr (M != kCoulomb) row[kColTauDyn] = mean(kDyn);
    row[kColTau] = mean(kTau);
}

// One value onto every list of the history, and the live MCV chart's refresh.
void Talvo2D::append_history_row(const double* row) {
    std::size_t k = 0;
    for (auto& kv : history) kv.second.push_back(row[k++]);
    if (coef_.model == kMcv && chart) {
        chart->update(history.at("time"), history.at("D50"), history.at("lambda"), history.at("mu"), history.at("Br"));
    }
}

// A sample of every monitor point inside the grid (after the write-back, before the supply),
// at the time before the advance.
void Talvo2D::sample_monitor_points() {
    const std::size_t ny = h.rows(), nx = h.cols();
    std::size_t k = 0;
    for (auto& kv : monitor_log) {
        const auto [r, c] = monitor_points[k++];
        if (r < 0 || c < 0 || static_cast<std::size_t>(r) >= ny || static_cast<std::size_t>(c) >= nx) continue;
        const double hv = h(r, c);
        const double vx = uh(r, c) / (hv + 1e-8);
        const double vy = vh(r, c) / (hv + 1e-8);
        const double v = std::sqrt(vx * vx + vy * vy);
        MonitorSeries& m = kv.second;
        m.time.push_back(t);
        m.h.push_back(hv);
        m.v.push_back(v);
        m.impact.push_back(hv * (v * v));
    }
}

// The source supply of the step, with the floor at 0 and the run-time maxima, over the whole
// grid the first time (the floor may change any cell) and after that over the window and the
// supplied cells (outside them nothing changed, so no stored maximum can be exceeded there).
void Talvo2D::supply_and_maxima(const Window& w, double dt) {
    const double rate = _get_supply_thickness(t);
    const double t_after = t + dt;
    if (supply_pass_whole_) {
        GridBox floored;
        supply_and_maxima_over(0, h.rows(), 0, h.cols(), rate, dt, t_after, &floored);
        changed_.add(floored);
        supply_pass_whole_ = false;
        return;
    }
    std::size_t a0 = w.i0, a1 = w.i1, c0 = w.j0, c1 = w.j1;
    if (mask_i1_ > mask_i0_) {
        a0 = std::min(a0, mask_i0_);
        a1 = std::max(a1, mask_i1_);
        c0 = std::min(c0, mask_j0_);
        c1 = std::max(c1, mask_j1_);
    }
    changed_.add({a0, a1, c0, c1});
    supply_and_maxima_over(a0, a1, c0, c1, rate, dt, t_after);
}

// Source supply on the masked cells, the floor at 0 and the run-time maxima, over a rectangle.
// With `floored`, it also gets the bounding box of the cells whose thickness changed bits.
void Talvo2D::supply_and_maxima_over(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, double rate,
                                     double dt, double t_after, GridBox* floored) {
    const std::size_t nx = h.cols();
    const double add = rate * dt, rho_d = coef_.rho, hfl = h_floor;
    const float t_after_f = static_cast<float>(t_after);
    const std::uint8_t* mask = source_mask ? source_mask->data() : nullptr;
    const RowKernels& kernels = row_kernels();
    const int threads = step_threads_ > 1 ? pass_threads((i1 - i0) * (j1 - j0), w_threads_) : 1;
    const std::size_t rows = i1 - i0, nchunks = pass_chunks(rows, threads);
    std::vector<GridBox> chunk_changed(floored ? nchunks : 0);
    for_each_chunk(nchunks, threads, [&](std::size_t c, std::size_t) {
        for (std::size_t i = i0 + rows * c / nchunks; i < i0 + rows * (c + 1) / nchunks; ++i) {
            const std::size_t off = i * nx + j0, n = j1 - j0;
            double* hr = h.data() + off;
            const std::uint8_t* mr = mask ? mask + off : nullptr;
            if (floored) {
                std::size_t first = n, last = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    double hv = hr[j];
                    if (mr && mr[j]) hv = hv + add;
                    hv = nmax(hv, 0.0);
                    if (std::bit_cast<std::uint64_t>(hv) != std::bit_cast<std::uint64_t>(hr[j])) {
                        first = std::min(first, j);
                        last = j + 1;
                    }
                    hr[j] = hv;
                }
                if (first < last) chunk_changed[c].add({i, i + 1, j0 + first, j0 + last});
            } else {
                for (std::size_t j = 0; j < n; ++j) {
                    double hv = hr[j];
                    if (mr && mr[j]) hv = hv + add;
                    hr[j] = nmax(hv, 0.0);
                }
            }
            kernels.maxima(maxima_row(*this, off, hr, uh.data() + off, vh.data() + off, n, rho_d, hfl, t_after_f));
        }
    });
    for (const GridBox& box : chunk_changed) floored->add(box);
}

}  // namespace df
