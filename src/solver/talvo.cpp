// Talvo2D: construction and the explicit time step.
//
// The step works on the active window (the bounding box of the cells thicker than hmin, grown by
// two cells and clipped to the grid) in two passes over its rows:
//   1. (with a Courant number) face velocities and the Courant limit of the step;
//   2. row by row, face velocities again, donor-cell transport of h, uh, vh, wh, clean-up of
//      negative thickness and projection of the momentum onto the bed plane into a few row
//      buffers, then, one row behind, free-surface slopes, pressure and slope forcing,
//      centrifugal correction, resistance, friction limiter, write-back and (without source
//      supply) the run-time maxima.
// Every cell is computed from values fixed before the pass, so the result does not depend on how
// rows are shared among threads. Sums (history means) are formed per row and the rows added in
// order. The cell arithmetic is in the row kernels (talvo_kernels.hpp).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <omp.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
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

// Windows smaller than this many cells run on one thread.
constexpr std::size_t kParallelCells = 16384;

const char* const kHistoryKeys[13] = {"time",     "D50",     "lambda",       "mu",
                                      "Br",       "tau_lam_c", "tau_mu_p",   "tau_dyn",
                                      "tau_coh",  "tau",     "lambda_w_eff", "phi_eff_deg",
                                      "rain_factor"};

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

Talvo2D::Talvo2D(const Grid& b_in, const Grid& h_in, double dx_in, double dy_in,
                 const TalvoOptions& o) {
    // 1-2. model and rain configuration
    model = o.model;
    {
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

    // 3. copies of the grids and the cell sizes
    if (!b_in.same_shape(h_in)) {
        throw InvalidValue("床面高程 b 与初始厚度 h 的形状不一致：" + shape_text(b_in) + " 与 " +
                           shape_text(h_in));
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
    rho = o.rho;
    const double rho_d = detail::number_option(o.rho, "rho");
    if (!(rho_d > 0.0)) throw InvalidValue("密度 rho 必须大于 0：" + value_text(o.rho));
    coef_.rho = rho_d;

    const std::size_t ny = b.rows(), nx = b.cols(), n = b.size();

    // 4. wall cells
    {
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
        if (any_invalid) {
            const double wall = top + 1e6;
            for (std::size_t k = 0; k < n; ++k)
                if (!std::isfinite(b.data()[k])) {
                    b.data()[k] = wall;
                    h.data()[k] = 0.0;
                }
        }
    }

    // 5-6. bed slopes and inclination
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

    // 7-8. momenta, non-finite thickness
    uh = Grid(ny, nx, 0.0);
    vh = Grid(ny, nx, 0.0);
    wh = Grid(ny, nx, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(h.data()[k])) h.data()[k] = 0.0;

    // 9-10. time, motion flags, run-time maxima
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

    // 11. resistance parameter set
    params.clear();
    if (model == "coulomb") {
        coef_.model = kCoulomb;
        params.set("coh", o.coh);
        params.set("phi", o.phi);
        params.set("lamb_w", o.lamb_w);
        coef_.coh = detail::number_option(o.coh, "coh");
        coef_.phi = detail::number_option(o.phi, "phi");
        coef_.lamb_w = detail::number_option(o.lamb_w, "lamb_w");
    } else if (model == "voellmy") {
        coef_.model = kVoellmy;
        params.set("mu", o.mu);
        params.set("xi", o.xi);
        coef_.mu = detail::number_option(o.mu, "mu");
        coef_.xi = detail::number_option(o.xi, "xi");
        if (!(coef_.xi > 0.0)) throw InvalidValue("湍流系数 xi 必须大于 0：" + value_text(o.xi));
    } else if (model == "mcv") {
        coef_.model = kMcv;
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
        throw InvalidValue("未知的阻力模型：'" + model + "'（应为 coulomb、voellmy 或 mcv）");
    }

    // 12. run control
    hmin = detail::number_option(o.hmin, "hmin");
    dmin = detail::number_option(o.dmin, "dmin");
    cent = o.cent;
    g = detail::number_option(o.g, "g");
    reach_boundary = false;

    // 13. history
    history.clear();
    for (const char* key : kHistoryKeys) history.set(key, {});

    // Working arrays, once for the largest possible window.
    w_threads_ = std::max({omp_get_max_threads(), omp_get_num_procs(), 1});
    w_rows_.assign(static_cast<std::size_t>(w_threads_) * (kThreadSlots + 4 * kChunksPerThread) * 5 * nx, 0.0);
    w_row_sum_.assign(ny * kSlots, 0.0);
    w_row_cnt_.assign(ny * kSlots, 0.0);
    w_row_fin_.assign(ny * kSlots, 0);
    w_row_lo_.assign(ny, 0);
    w_row_hi_.assign(ny, 0);
    prev_i0_ = prev_i1_ = prev_j0_ = prev_j1_ = 0;
    supply_pass_whole_ = true;

    // 14-16. start-up report, monitor points, source supply
    print_line("======= 阻 力 模 型 =======");
    print_line("阻力模型选择: " + model + " 参数: " + mapping_text(params));
    print_line("======= 监 测 点 位 =======");
    read_monitor_points();
    print_line("======= 物 源 补 充 =======");
    load_source_supply();
}

// ====================================================================== the step

// What one step's passes share: the window, the step length and the one-value quantities.
struct Talvo2D::StepScalars {
    std::size_t i0, j0, hw, ww;
    double dt, t_after;
    bool fuse_maxima;
    // Coulomb
    double tan_phi, one_minus_lw, c_over_rho;
    // Voellmy
    double mu;
    // MCV
    double br, mu_mcv, c_over_rho_mcv;
    // The row kernels of this step.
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
constexpr int kSlotsOf = M == kCoulomb ? 2 : M == kVoellmy ? 3 : 5;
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

// Sums one row's history quantities cell by cell in column order (each sum one chain of
// additions; the chains of the slots run side by side). A row without NaN (the usual case) is
// summed without the test of every value.
template <int M>
void sum_row(const PhysRow& r, std::size_t ww, RowSums& sums) {
    constexpr int n = kSlotsOf<M>;
    const double* q[n];
    int nan = 0;
    for (int s = 0; s < n; ++s) {
        q[s] = r.Q[slot_of<M>(s)];
        const double* v = q[s];
        int fin = 0;
#pragma omp simd reduction(| : nan, fin)
        for (std::size_t j = 0; j < ww; ++j) {
            nan |= v[j] != v[j];
            fin |= std::fabs(v[j]) <= std::numeric_limits<double>::max();
        }
        sums.fin[slot_of<M>(s)] = fin != 0;
    }
    double sum[n];
    for (int s = 0; s < n; ++s) sum[s] = 0.0;
    if (!nan) {
        for (std::size_t j = 0; j < ww; ++j)
            for (int s = 0; s < n; ++s) sum[s] += q[s][j];
        for (int s = 0; s < n; ++s) {
            sums.sum[slot_of<M>(s)] = sum[s];
            sums.cnt[slot_of<M>(s)] = static_cast<double>(ww);
        }
        return;
    }
    double cnt[n];
    for (int s = 0; s < n; ++s) cnt[s] = 0.0;
    for (std::size_t j = 0; j < ww; ++j) {
        for (int s = 0; s < n; ++s) {
            const double v = q[s][j];
            if (v == v) {
                sum[s] += v;
                cnt[s] += 1.0;
            }
        }
    }
    for (int s = 0; s < n; ++s) {
        sums.sum[slot_of<M>(s)] = sum[s];
        sums.cnt[slot_of<M>(s)] = cnt[s];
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
    double* vc[3];                           // cell velocities vh / h_eff
    std::size_t row[3] = {kNone, kNone, kNone};  // the window row each holds
    double* uc;                              // cell velocities uh / h_eff of one row
    double* U;                               // east face velocities of the row
    double* Vn;                              // north face velocities of the row
    double* Vs;                              // north face velocities of the row below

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

template <int M>
void Talvo2D::physics_pass(const StepScalars& sc) {
    const std::size_t i0 = sc.i0, j0 = sc.j0, hw = sc.hw, ww = sc.ww;
    const std::size_t nx = h.cols();
    const bool parallel = hw * ww >= kParallelCells;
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

    // The window's rows are cut into contiguous chunks, which threads take in turn. The rows of a
    // chunk are transported one ahead of the physics, which runs on a row once the row and its
    // two neighbours are transported. The physics writes the object's grids, which the
    // transport of the next rows still reads: the rows at a chunk's edges (and one row beyond
    // each edge) are therefore transported for every chunk first, and only then are the
    // chunks' own rows written.
    const int threads = parallel ? std::min(omp_get_max_threads(), w_threads_) : 1;
    const std::size_t nchunks =
        threads > 1 ? std::min<std::size_t>(hw, static_cast<std::size_t>(threads) * kChunksPerThread) : 1;
    const std::size_t stride = 5 * nx;
    double* const per_thread = w_rows_.data();  // kThreadSlots slots per thread
    // 4 slots per chunk: the rows before, at, at the end of and after the chunk
    double* const edges = w_rows_.data() + static_cast<std::size_t>(w_threads_) * kThreadSlots * stride;
#pragma omp parallel num_threads(threads) if (parallel)
    {
        double* const rot = per_thread + static_cast<std::size_t>(omp_get_thread_num()) * kThreadSlots * stride;
        VelocityRows vr(rot + kSlotVelocity * stride, rot + kSlotFaces * stride, nx);
#pragma omp for schedule(dynamic, 1)
        for (std::size_t c = 0; c < nchunks; ++c) {
            const std::size_t a = hw * c / nchunks, e = hw * (c + 1) / nchunks;
            double* es = edges + c * 4 * stride;
            if (a > 0) transport_row(a - 1, sc, es, vr);
            transport_row(a, sc, es + stride, vr);
            transport_row(e - 1, sc, es + 2 * stride, vr);
            if (e < hw) transport_row(e, sc, es + 3 * stride, vr);
        }
        // (the loop's implied barrier: every chunk's edge rows are transported)
        // Scratch rows of the thread: face slopes and the history quantities.
        double* const gx_row = rot + 3 * stride;
        double* gs_row = gx_row + nx;
        double* gn_row = gs_row + nx;
        double* const q_rows = rot + 4 * stride;
#pragma omp for schedule(dynamic, 1)
        for (std::size_t c = 0; c < nchunks; ++c) {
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

                // Face slopes of the free surface. The south faces of a row are the north faces
                // of the row below, kept from that row when it was the previous one.
                {
                    const double* Hc = r.Hc;
#pragma omp simd
                    for (std::size_t j = 0; j < ww - 1; ++j)
                        gx_row[j] = ((bc[j + 1] + Hc[j + 1]) - (bc[j] + Hc[j])) / dxv;
                    std::swap(gs_row, gn_row);
                    if (r.has_s && i == a) {
                        const double* Hs = r.Hs;
#pragma omp simd
                        for (std::size_t j = 0; j < ww; ++j) gs_row[j] = ((bc[j] + Hc[j]) - (bs[j] + Hs[j])) / dyv;
                    }
                    if (!r.has_s) std::fill(gs_row, gs_row + ww, 0.0);
                    if (r.has_n) {
                        const double* Hn = r.Hn;
#pragma omp simd
                        for (std::size_t j = 0; j < ww; ++j) gn_row[j] = ((bn[j] + Hn[j]) - (bc[j] + Hc[j])) / dyv;
                    } else {
                        std::fill(gn_row, gn_row + ww, 0.0);
                    }
                }
                r.GX = gx_row;
                r.GS = gs_row;
                r.GN = gn_row;
                phys_row(r, k, ww);

                RowSums sums;
                sum_row<M>(r, ww, sums);
                for (int q = 0; q < kSlots; ++q) {
                    w_row_sum_[i * kSlots + q] = sums.sum[q];
                    w_row_cnt_[i * kSlots + q] = sums.cnt[q];
                    w_row_fin_[i * kSlots + q] = sums.fin[q] ? 1 : 0;
                }

                if (fuse) {
                    const std::size_t off = gi * nx + j0;
                    MaximaRow m{};
                    m.h = r.ho;
                    m.uh = r.uho;
                    m.vh = r.vho;
                    m.ms = max_speed.data() + off;
                    m.mst = max_speed_time.data() + off;
                    m.mh = max_thickness.data() + off;
                    m.mht = max_thickness_time.data() + off;
                    m.mi = max_impact.data() + off;
                    m.mit = max_impact_time.data() + off;
                    m.rho = rho_d;
                    m.h_floor = hfl;
                    m.t_after = t_after_f;
                    m.ww = ww;
                    sc.kernels->maxima(m);
                }
                prev = cur;
                cur = next;
            }
        }
    }
}

// Source supply on the masked cells, the floor at 0 and the run-time maxima, over a rectangle.
void Talvo2D::supply_and_maxima(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                                double rate, double dt, double t_after) {
    const std::size_t nx = h.cols();
    const double add = rate * dt, rho_d = coef_.rho, hfl = h_floor;
    const float t_after_f = static_cast<float>(t_after);
    const std::uint8_t* mask = source_mask ? source_mask->data() : nullptr;
    const bool parallel = (i1 - i0) * (j1 - j0) >= kParallelCells;
    const RowKernels& kernels = row_kernels();
#pragma omp parallel for schedule(dynamic, 16) if (parallel)
    for (std::size_t i = i0; i < i1; ++i) {
        const std::size_t off = i * nx + j0, n = j1 - j0;
        double* hr = h.data() + off;
        const std::uint8_t* mr = mask ? mask + off : nullptr;
        for (std::size_t j = 0; j < n; ++j) {
            double hv = hr[j];
            if (mr && mr[j]) hv = hv + add;
            hr[j] = nmax(hv, 0.0);
        }
        MaximaRow m{};
        m.h = hr;
        m.uh = uh.data() + off;
        m.vh = vh.data() + off;
        m.ms = max_speed.data() + off;
        m.mst = max_speed_time.data() + off;
        m.mh = max_thickness.data() + off;
        m.mht = max_thickness_time.data() + off;
        m.mi = max_impact.data() + off;
        m.mit = max_impact_time.data() + off;
        m.rho = rho_d;
        m.h_floor = hfl;
        m.t_after = t_after_f;
        m.ww = n;
        kernels.maxima(m);
    }
}

std::optional<double> Talvo2D::step(double dt, double cfl) {
    if (!(std::isfinite(dt) && dt > 0.0))
        throw InvalidValue("时间步长 dt 必须是大于 0 的有限数：" + float_text(dt));

    const std::size_t ny = h.rows(), nx = h.cols();
    const double hm = hmin;

    // 1. Stop test, and the bounding box of the active cells, row by row.
    {
        const bool parallel = ny * nx >= kParallelCells;
#pragma omp parallel for schedule(dynamic, 16) if (parallel)
        for (std::size_t i = 0; i < ny; ++i) {
            const double* r = h.row(i);
            std::size_t lo = nx, hi = 0;
            for (std::size_t j = 0; j < nx; ++j)
                if (r[j] > hm) {
                    lo = j;
                    break;
                }
            if (lo < nx) {
                for (std::size_t j = nx; j-- > lo;)
                    if (r[j] > hm) {
                        hi = j + 1;
                        break;
                    }
            }
            w_row_lo_[i] = lo;
            w_row_hi_[i] = hi;
        }
    }
    std::size_t rmin = ny, rmax = 0, cmin = nx, cmax = 0;
    for (std::size_t i = 0; i < ny; ++i) {
        if (w_row_lo_[i] >= nx) continue;
        if (rmin == ny) rmin = i;
        rmax = i;
        cmin = std::min(cmin, w_row_lo_[i]);
        cmax = std::max(cmax, w_row_hi_[i] - 1);
    }
    if (rmin == ny) {
        print_line("⚠️ 所有单元厚度均小于 hmin，模拟自动结束。");
        reach_boundary = true;
        return std::nullopt;
    }

    // 2. Active window.
    const std::size_t i0 = rmin >= 2 ? rmin - 2 : 0, i1 = std::min(rmax + 3, ny);
    const std::size_t j0 = cmin >= 2 ? cmin - 2 : 0, j1 = std::min(cmax + 3, nx);
    const std::size_t hw = i1 - i0, ww = j1 - j0;
    const bool parallel = hw * ww >= kParallelCells;

    // 3. Motion flags: 0 outside the window (the window itself is rewritten in pass 3). Only the
    // cells of the previous window can hold a 1.
    for (std::size_t i = prev_i0_; i < prev_i1_; ++i) {
        double* r = stat.row(i);
        if (i < i0 || i >= i1) {
            std::fill(r + prev_j0_, r + prev_j1_, 0.0);
        } else {
            if (prev_j0_ < j0) std::fill(r + prev_j0_, r + std::min(prev_j1_, j0), 0.0);
            if (prev_j1_ > j1) std::fill(r + std::max(prev_j0_, j1), r + prev_j1_, 0.0);
        }
    }
    prev_i0_ = i0;
    prev_i1_ = i1;
    prev_j0_ = j0;
    prev_j1_ = j1;

    // 4-5. Face velocities and the Courant limit. The face velocities are formed again where the
    // transport needs them (a row at a time, not kept for the window); here they give the
    // Courant limit. The window's rows are cut into chunks, which threads take in turn; along
    // a chunk the cell velocities of a row serve both of its north face neighbours.
    const RowKernels& kernels = row_kernels();
    const bool use_cfl = cfl > 0;
    const double rdx = 1 / dx, rdy = 1 / dy;  // for the estimate of the Courant maximum only
    if (use_cfl) {
        const int threads = parallel ? std::min(omp_get_max_threads(), w_threads_) : 1;
        const std::size_t nchunks =
            threads > 1 ? std::min<std::size_t>(hw, static_cast<std::size_t>(threads) * kChunksPerThread) : 1;
#pragma omp parallel num_threads(threads) if (parallel)
        {
            double* const scratch =
                w_rows_.data() + static_cast<std::size_t>(omp_get_thread_num()) * kThreadSlots * 5 * nx;
            double* const uc = scratch + kSlotVelocity * 5 * nx;
            double* const U = scratch + kSlotFaces * 5 * nx;
            double* const V = U + nx;
#pragma omp for schedule(dynamic, 1)
            for (std::size_t c = 0; c < nchunks; ++c) {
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
            }
        }
    }
    if (use_cfl) {
        // The largest |u| / dx + |v| / dy of the window (NaN when a velocity is NaN). Each cell's
        // estimate |u| * (1 / dx) + |v| * (1 / dy) lies within a few units in the last place of
        // the exact value, so the largest exact value is found among the cells whose estimate
        // is within 2^-40 of the largest estimate; only these are divided out. Outside the
        // normal range of the estimate every cell is divided out.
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
    }

    // 9-15. Slopes, pressure, resistance, friction, write-back.
    StepScalars sc{};
    sc.i0 = i0;
    sc.j0 = j0;
    sc.hw = hw;
    sc.ww = ww;
    sc.dt = dt;
    sc.t_after = t + dt;
    sc.fuse_maxima = !use_source_supply;
    sc.kernels = &kernels;

    double one_val[13];
    std::fill(one_val, one_val + 13, kNaN);
    one_val[0] = t;
    if (coef_.model == kCoulomb) {
        const double r = _rain_factor(t);
        const double lw0 = coef_.lamb_w;
        const double lw = nmin(nmax(lw0 + (0.99 - lw0) * (1 - std::exp(-rain_cfg.alpha_u * r)), 0.0), 0.99);
        const double phi = nmin(nmax(coef_.phi * std::exp(-rain_cfg.alpha_phi * r), 1.0), 89.0);
        sc.tan_phi = std::tan(phi * kPi / 180);
        sc.one_minus_lw = 1 - lw;
        sc.c_over_rho = coef_.coh / coef_.rho;
        one_val[5] = finite_or_nan(sc.c_over_rho);
        one_val[8] = finite_or_nan(sc.c_over_rho);
        one_val[10] = finite_or_nan(lw);
        one_val[11] = finite_or_nan(phi);
        one_val[12] = finite_or_nan(r);
        physics_pass<kCoulomb>(sc);
    } else if (coef_.model == kVoellmy) {
        sc.mu = coef_.mu;
        physics_pass<kVoellmy>(sc);
    } else {
        const double d0 = coef_.D0, dm = coef_.Dmin;
        const double d50 = dm + (d0 - dm) * std::exp(-coef_.frag_rate * t);
        const double br = nmin(nmax((d0 - d50) / (d0 - dm), 0.0), 1.0);
        const double mu_mcv = coef_.mu_min + (coef_.mu_max - coef_.mu_min) * std::exp(-coef_.alpha * br);
        sc.br = br;
        sc.mu_mcv = mu_mcv;
        sc.c_over_rho_mcv = coef_.coh / coef_.rho;
        one_val[1] = finite_or_nan(d50);
        one_val[3] = finite_or_nan(mu_mcv);
        one_val[4] = finite_or_nan(br);
        physics_pass<kMcv>(sc);
    }

    // History row: window means of the per-cell quantities, rows added in order.
    auto window_mean = [&](int slot) {
        double sum = 0.0, cnt = 0.0;
        bool fin = false;
        for (std::size_t i = 0; i < hw; ++i) {
            sum += w_row_sum_[i * kSlots + slot];
            cnt += w_row_cnt_[i * kSlots + slot];
            fin = fin || w_row_fin_[i * kSlots + slot];
        }
        return fin ? sum / cnt : kNaN;
    };
    double row[13];
    std::copy(one_val, one_val + 13, row);
    if (coef_.model == kCoulomb) {
        row[6] = window_mean(kMuP);
        row[9] = window_mean(kTau);
    } else if (coef_.model == kVoellmy) {
        row[6] = window_mean(kMuP);
        row[7] = window_mean(kDyn);
        row[9] = window_mean(kTau);
    } else {
        row[2] = window_mean(kLam);
        row[5] = window_mean(kCoh);
        row[8] = row[5];
        row[6] = window_mean(kMuP);
        row[7] = window_mean(kDyn);
        row[9] = window_mean(kTau);
    }
    {
        std::size_t k = 0;
        for (auto& kv : history) kv.second.push_back(row[k++]);
    }
    if (coef_.model == kMcv && chart) {
        chart->update(history.at("time"), history.at("D50"), history.at("lambda"),
                      history.at("mu"), history.at("Br"));
    }

    // 16. Monitor points (after the write-back, before the supply).
    {
        std::size_t k = 0;
        for (auto& kv : monitor_log) {
            const auto [r, c] = monitor_points[k++];
            if (r < 0 || c < 0 || static_cast<std::size_t>(r) >= ny || static_cast<std::size_t>(c) >= nx)
                continue;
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

    // Source supply, time advance, run-time maxima. Without supply the maxima were taken in the
    // window pass: outside the window nothing changed, so no stored maximum can be exceeded there.
    const double t_after = t + dt;
    if (use_source_supply) {
        const double rate = _get_supply_thickness(t);
        if (supply_pass_whole_) {
            supply_and_maxima(0, ny, 0, nx, rate, dt, t_after);
            supply_pass_whole_ = false;
        } else {
            std::size_t a0 = i0, a1 = i1, c0 = j0, c1 = j1;
            if (mask_i1_ > mask_i0_) {
                a0 = std::min(a0, mask_i0_);
                a1 = std::max(a1, mask_i1_);
                c0 = std::min(c0, mask_j0_);
                c1 = std::max(c1, mask_j1_);
            }
            supply_and_maxima(a0, a1, c0, c1, rate, dt, t_after);
        }
    }
    t = t_after;
    return dt;
}

}  // namespace df
