// Talvo2D: construction and the explicit time step.
//
// The step works on the active window (the bounding box of the cells thicker than hmin, grown by
// two cells and clipped to the grid) in two passes over its rows:
//   1. face velocities and the Courant limit of the step;
//   2. row by row, donor-cell transport of h, uh, vh, wh, clean-up of negative thickness and
//      projection of the momentum onto the bed plane into a few row buffers, then, one row
//      behind, free-surface slopes, pressure and slope forcing, centrifugal correction,
//      resistance, friction limiter, write-back and (without source supply) the run-time maxima.
// Every cell is computed from values fixed before the pass, so the result does not depend on how
// rows are shared among threads. Sums (history means) are formed per row and the rows added in
// order.
#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "solver/talvo.hpp"
#include "solver/talvo_detail.hpp"

namespace df {

using detail::nmax;
using detail::nmin;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

enum Model { kCoulomb = 0, kVoellmy = 1, kMcv = 2 };

// Windows smaller than this many cells run on one thread.
constexpr std::size_t kParallelCells = 16384;

const char* const kHistoryKeys[13] = {"time",     "D50",     "lambda",       "mu",
                                      "Br",       "tau_lam_c", "tau_mu_p",   "tau_dyn",
                                      "tau_coh",  "tau",     "lambda_w_eff", "phi_eff_deg",
                                      "rain_factor"};

// Chunks of window rows per thread in the fused transport and physics pass.
constexpr std::size_t kChunksPerThread = 4;

// History slots of the per-cell quantities.
enum Slot { kLam = 0, kCoh = 1, kMuP = 2, kDyn = 3, kTau = 4, kSlots = 5 };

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
    w_u_.assign(n, 0.0);
    w_v_.assign(n, 0.0);
    w_threads_ = std::max({omp_get_max_threads(), omp_get_num_procs(), 1});
    w_rows_.assign(static_cast<std::size_t>(w_threads_) * (4 + 4 * kChunksPerThread) * 5 * nx, 0.0);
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
};

namespace {

// Pointers of one window row in pass 3. Missing neighbour rows point at the row itself (their
// values are never used: the has_s / has_n selects drop them).
struct PhysRow {
    const double* Hc;
    const double* Hs;
    const double* Hn;
    const double* bc;
    const double* bs;
    const double* bn;
    const double* bx;
    const double* by;
    const double* cbr;
    double* UH;
    double* VH;
    double* WH;
    double* HC;
    double* ho;
    double* uho;
    double* vho;
    double* who;
    double* sto;
    double* MO;  // momentum magnitude after the forcing (scratch, one row)
    double* GN;  // north face slopes of the previous row, then of this one (scratch, one row)
    bool has_s, has_n;
};

// Window-row sums of the per-cell history quantities: NaN left out, any finite value noted.
struct RowSums {
    double sum[kSlots] = {0, 0, 0, 0, 0};
    double cnt[kSlots] = {0, 0, 0, 0, 0};
    bool fin[kSlots] = {false, false, false, false, false};
    void add(int q, double v) {
        if (v == v) {
            sum[q] += v;
            cnt[q] += 1.0;
            fin[q] = fin[q] || std::isfinite(v);
        }
    }
};

struct PhysConst {
    double dx, dy, dt, g, hmin, dmin, xi, r, w, u0;
    bool cent;
    double tan_phi, one_minus_lw, c_over_rho, mu, br, mu_mcv, c_over_rho_mcv;
};

// Slopes, pressure, forcing, resistance, friction and write-back of one cell. Written without
// branches so that the row loop vectorises; every operation is the same as in scalar form.
// First half of the cell update: slopes, pressure, slope forcing and centrifugal correction.
// Leaves the forced momentum in UH, VH, WH, the pressure in HC and its magnitude in MO. (The
// update is split in two loops: shorter chains of divisions overlap better from cell to cell.)
// Face slopes are shared by neighbouring cells: the west slope of a cell is the east slope of
// the cell before it (carried in g_east), and the south slope of a row the north slope of the
// row below, kept in GN when that row was the previous one (south_known).
[[gnu::always_inline]] inline void phys_cell_a(const PhysRow& r, const PhysConst& k, std::size_t j,
                                               bool has_w, bool has_e, double& g_east,
                                               bool south_known) {
    const double H = r.Hc[j];
    const double S = r.bc[j] + H;
    // Free-surface slope in x.
    double dsdx;
    {
        const double gW0 = g_east;
        const double gE0 = ((r.bc[j + has_e] + r.Hc[j + has_e]) - S) / k.dx;
        g_east = gE0;
        const double gW = has_w ? gW0 : 0.0;
        const double gE = has_e ? gE0 : 0.0;
        const double hl0 = (H + r.Hc[j + has_e]) / 2 + 1e-10;
        const double hr0 = (r.Hc[j - has_w] + H) / 2 + 1e-10;
        double hl = has_e ? hl0 : 1e-10;
        double hr = has_w ? hr0 : 1e-10;
        const bool locmax = (gW > 0) & (gE < 0);
        const bool steeper_east = gW < -gE;
        hr = (locmax & steeper_east) ? 1e-10 : hr;
        hl = (locmax & !steeper_east) ? 1e-10 : hl;
        dsdx = (gW * hr + gE * hl) / (hr + hl);
    }
    // Free-surface slope in y.
    double dsdy;
    {
        const double gS0 = south_known ? r.GN[j] : (S - (r.bs[j] + r.Hs[j])) / k.dy;
        const double gN0 = ((r.bn[j] + r.Hn[j]) - S) / k.dy;
        r.GN[j] = gN0;
        const double gS = r.has_s ? gS0 : 0.0;
        const double gN = r.has_n ? gN0 : 0.0;
        const double hl0 = (H + r.Hn[j]) / 2 + 1e-10;
        const double hr0 = (r.Hs[j] + H) / 2 + 1e-10;
        double hl = r.has_n ? hl0 : 1e-10;
        double hr = r.has_s ? hr0 : 1e-10;
        const bool locmax = (gS > 0) & (gN < 0);
        const bool steeper_north = gS < -gN;
        hr = (locmax & steeper_north) ? 1e-10 : hr;
        hl = (locmax & !steeper_north) ? 1e-10 : hl;
        dsdy = (gS * hr + gN * hl) / (hr + hl);
    }
    // Pressure and slope forcing.
    const double cb = r.cbr[j];
    const double s = dsdx * r.bx[j] + dsdy * r.by[j];
    // Both pressure forms are formed and one is chosen: no division under a condition (so that
    // the loop vectorises; the values are the same).
    const double p_bounded = k.g * H / nmax(1 + s, k.dmin);
    const double p_cos = k.g * H * (cb * cb);
    double p = k.dmin > 0 ? p_bounded : p_cos;
    double u1 = r.UH[j] - k.dt * p * dsdx;
    double v1 = r.VH[j] - k.dt * p * dsdy;
    double w1 = r.WH[j] - k.dt * p * s;
    const double mo = std::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
    const double p_cent = nmax(p + r.HC[j] * cb / k.dt, 0.0);
    p = k.cent ? p_cent : p;
    r.UH[j] = u1;
    r.VH[j] = v1;
    r.WH[j] = w1;
    r.HC[j] = p;
    r.MO[j] = mo;
}

// Second half: resistance, friction limiter, write-back.
template <int M>
[[gnu::always_inline]] inline void phys_cell_b(const PhysRow& r, const PhysConst& k, RowSums& sums,
                                               std::size_t j) {
    const double H = r.Hc[j];
    const double cb = r.cbr[j];
    double u1 = r.UH[j], v1 = r.VH[j], w1 = r.WH[j];
    const double p = r.HC[j];
    const double mo = r.MO[j];

    // Resistance; the per-cell history quantities are summed along the row.
    double tau;
    if constexpr (M == kCoulomb) {
        const double mup = p * k.tan_phi;
        tau = k.c_over_rho + mup * k.one_minus_lw;
        sums.add(kMuP, mup);
        sums.add(kTau, tau);
    } else if constexpr (M == kVoellmy) {
        const double u = mo / (H + 1e-6);
        const double mup = k.mu * p;
        const double dyn = k.g * (u * u) / k.xi;
        tau = mup + dyn;
        sums.add(kMuP, mup);
        sums.add(kDyn, dyn);
        sums.add(kTau, tau);
    } else {
        const double u = mo / (H + 1e-6);
        const double fu0 = 1 - u / k.u0;
        const double fu = u < k.u0 ? fu0 : 0.0;
        const double lam = nmin(nmax(k.r + (1 - k.r) * (k.w * fu + (1 - k.w) * (1 - k.br)), k.r), 1.0);
        const double coh = lam * k.c_over_rho_mcv;
        const double mup = k.mu_mcv * p;
        const double dyn = (1 - lam) * k.g * (u * u) / k.xi;
        tau = mup + coh + dyn;
        sums.add(kLam, lam);
        sums.add(kCoh, coh);
        sums.add(kMuP, mup);
        sums.add(kDyn, dyn);
        sums.add(kTau, tau);
    }

    // Friction limiter and motion flag.
    const double maxf = tau * k.dt / nmax(cb, 1e-10);
    const bool active = H > k.hmin;
    const double reduced = nmax(mo - maxf, 0.0);
    const double monew = (active & (mo > 0)) ? reduced : mo;
    r.sto[j] = (active & (monew > 0)) ? 1.0 : 0.0;
    const double f = monew / nmax(mo, 1e-10);

    // Write-back.
    r.ho[j] = nmax(H, 0.0);
    r.uho[j] = u1 * f;
    r.vho[j] = v1 * f;
    r.who[j] = w1 * f;
}

// Run-time maxima of a run of cells whose state is final for this step; compared in single
// precision, so that an unchanged value never counts as a new maximum.
[[gnu::always_inline]] inline void maxima_cell(const double* h, const double* uh, const double* vh,
                                               float* ms, float* mst, float* mh, float* mht, float* mi,
                                               float* mit, std::size_t j, double rho, double h_floor,
                                               float t_after) {
    const double hv = h[j], u1 = uh[j], v1 = vh[j];
    const double spd = std::sqrt(u1 * u1 + v1 * v1) / nmax(hv, h_floor);
    const double imp = rho * hv * spd * spd;
    const float spd_f = static_cast<float>(spd);
    const float hv_f = static_cast<float>(hv);
    const float imp_f = static_cast<float>(imp);
    const float ms0 = ms[j], mst0 = mst[j], mh0 = mh[j], mht0 = mht[j], mi0 = mi[j], mit0 = mit[j];
    const bool a = spd_f > ms0, b = hv_f > mh0, c = imp_f > mi0;
    const float ms1 = a ? spd_f : ms0, mst1 = a ? t_after : mst0;
    const float mh1 = b ? hv_f : mh0, mht1 = b ? t_after : mht0;
    const float mi1 = c ? imp_f : mi0, mit1 = c ? t_after : mit0;
    ms[j] = ms1;
    mst[j] = mst1;
    mh[j] = mh1;
    mht[j] = mht1;
    mi[j] = mi1;
    mit[j] = mit1;
}

}  // namespace

// Donor-cell transport of h, uh, vh, wh for window row i, clean-up of negative thickness and
// projection onto the bed plane. Reads the object's grids as they were before the step; writes
// five rows of the window's width at out: h, uh, vh, wh and hcdt.
void Talvo2D::transport_row(std::size_t i, const StepScalars& sc, double* out) const {
    const std::size_t i0 = sc.i0, j0 = sc.j0, ww = sc.ww, nx = h.cols();
    const double dt = sc.dt;
    const std::size_t gi = i0 + i;
    const double* U = w_u_.data() + i * ww;
    const double* V = w_v_.data() + i * ww;
    const double* Vs = i > 0 ? V - ww : nullptr;
    const std::size_t off = gi * nx + j0;
    const double* q[4] = {h.data() + off, uh.data() + off, vh.data() + off, wh.data() + off};
    const double* bx = dbdx.data() + off;
    const double* by = dbdy.data() + off;
    const double* cbr = cosbeta.data() + off;
    double* outs[4] = {out, out + ww, out + 2 * ww, out + 3 * ww};
    double* HC = out + 4 * ww;
    const std::ptrdiff_t up = static_cast<std::ptrdiff_t>(nx);
    for (std::size_t j = 0; j < ww; ++j) {
        const double ue = U[j];
        const double uw = j > 0 ? U[j - 1] : 0.0;
        const double vn = V[j];
        const double vs = Vs ? Vs[j] : 0.0;
        const std::ptrdiff_t de = ue < 0 ? 1 : 0;         // east face donor, relative to j
        const std::ptrdiff_t dw = uw < 0 ? 0 : -1;        // west face donor
        const std::ptrdiff_t dn = vn < 0 ? up : 0;        // north face donor
        const std::ptrdiff_t ds = vs < 0 ? 0 : -up;       // south face donor
        double qn[4];
        for (int k = 0; k < 4; ++k) {
            const double* qq = q[k] + j;
            const double fe = qq[de] * ue;
            const double fw = j > 0 ? qq[dw] * uw : 0.0;
            const double fn = qq[dn] * vn;
            const double fs = Vs ? qq[ds] * vs : 0.0;
            qn[k] = qq[0] - dt * ((fe - fw) / dx + (fn - fs) / dy);
        }
        if (qn[0] < 0) qn[0] = qn[1] = qn[2] = qn[3] = 0.0;
        outs[0][j] = qn[0];
        outs[1][j] = qn[1];
        outs[2][j] = qn[2];
        outs[3][j] = qn[3];
    }
    // The projection in a loop of its own: shorter chains of long operations per cell overlap
    // better from cell to cell.
    for (std::size_t j = 0; j < ww; ++j) {
        double u1 = outs[1][j], v1 = outs[2][j], w1 = outs[3][j];
        const double gx = bx[j], gy = by[j], cb = cbr[j];
        const double mo = std::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
        const double hcdt = (u1 * gx + v1 * gy - w1) * cb;
        u1 = u1 - hcdt * gx * cb;
        v1 = v1 - hcdt * gy * cb;
        w1 = w1 + hcdt * cb;
        const double monew = std::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
        if (monew > 0) {
            const double ratio = mo / monew;
            u1 *= ratio;
            v1 *= ratio;
            w1 *= ratio;
        }
        outs[1][j] = u1;
        outs[2][j] = v1;
        outs[3][j] = w1;
        HC[j] = hcdt;
    }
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
    k.dx = dx;
    k.dy = dy;
    k.dt = sc.dt;
    k.g = g;
    k.hmin = hmin;
    k.dmin = dmin;
    k.xi = coef_.xi;
    k.r = coef_.r;
    k.w = coef_.w;
    k.u0 = coef_.u0;
    k.cent = cent;
    k.tan_phi = sc.tan_phi;
    k.one_minus_lw = sc.one_minus_lw;
    k.c_over_rho = sc.c_over_rho;
    k.mu = sc.mu;
    k.br = sc.br;
    k.mu_mcv = sc.mu_mcv;
    k.c_over_rho_mcv = sc.c_over_rho_mcv;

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
    double* const rotating = w_rows_.data();  // 4 slots per thread (3 rows, 1 scratch)
    // 4 slots per chunk: the rows before, at, at the end of and after the chunk
    double* const edges = w_rows_.data() + static_cast<std::size_t>(w_threads_) * 4 * stride;
#pragma omp parallel num_threads(threads) if (parallel)
    {
#pragma omp for schedule(dynamic, 1)
        for (std::size_t c = 0; c < nchunks; ++c) {
            const std::size_t a = hw * c / nchunks, e = hw * (c + 1) / nchunks;
            double* es = edges + c * 4 * stride;
            if (a > 0) transport_row(a - 1, sc, es);
            transport_row(a, sc, es + stride);
            transport_row(e - 1, sc, es + 2 * stride);
            if (e < hw) transport_row(e, sc, es + 3 * stride);
        }
        // (the loop's implied barrier: every chunk's edge rows are transported)
        double* const rot = rotating + static_cast<std::size_t>(omp_get_thread_num()) * 4 * stride;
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
                        transport_row(i + 1, sc, s);
                        next = s;
                    }
                }
                const std::size_t gi = i0 + i;
                PhysRow r{};
                r.Hc = cur;
                r.has_s = prev != nullptr;
                r.has_n = next != nullptr;
                r.Hs = r.has_s ? prev : r.Hc;
                r.Hn = r.has_n ? next : r.Hc;
                r.bc = b.row(gi) + j0;
                r.bs = r.has_s ? r.bc - nx : r.bc;
                r.bn = r.has_n ? r.bc + nx : r.bc;
                r.bx = dbdx.row(gi) + j0;
                r.by = dbdy.row(gi) + j0;
                r.cbr = cosbeta.row(gi) + j0;
                r.UH = const_cast<double*>(cur) + ww;
                r.VH = const_cast<double*>(cur) + 2 * ww;
                r.WH = const_cast<double*>(cur) + 3 * ww;
                r.HC = const_cast<double*>(cur) + 4 * ww;
                r.ho = h.row(gi) + j0;
                r.uho = uh.row(gi) + j0;
                r.vho = vh.row(gi) + j0;
                r.who = wh.row(gi) + j0;
                r.sto = stat.row(gi) + j0;

                RowSums sums;
                r.MO = rot + 3 * stride;
                r.GN = r.MO + ww;
                const bool south_known = i > a;
                double g_east = 0.0;  // no west face slope for the first cell
                phys_cell_a(r, k, 0, false, ww > 1, g_east, south_known);
                for (std::size_t j = 1; j < ww - 1; ++j) phys_cell_a(r, k, j, true, true, g_east, south_known);
                if (ww > 1) phys_cell_a(r, k, ww - 1, true, false, g_east, south_known);
                for (std::size_t j = 0; j < ww; ++j) phys_cell_b<M>(r, k, sums, j);
                for (int q = 0; q < kSlots; ++q) {
                    w_row_sum_[i * kSlots + q] = sums.sum[q];
                    w_row_cnt_[i * kSlots + q] = sums.cnt[q];
                    w_row_fin_[i * kSlots + q] = sums.fin[q] ? 1 : 0;
                }

                if (fuse) {
                    const std::size_t off = gi * nx + j0;
                    float* ms = max_speed.data() + off;
                    float* mst = max_speed_time.data() + off;
                    float* mh = max_thickness.data() + off;
                    float* mht = max_thickness_time.data() + off;
                    float* mi = max_impact.data() + off;
                    float* mit = max_impact_time.data() + off;
#pragma omp simd
                    for (std::size_t j = 0; j < ww; ++j)
                        maxima_cell(r.ho, r.uho, r.vho, ms, mst, mh, mht, mi, mit, j, rho_d, hfl, t_after_f);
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
        const double* uhr = uh.data() + off;
        const double* vhr = vh.data() + off;
        float* ms = max_speed.data() + off;
        float* mst = max_speed_time.data() + off;
        float* mh = max_thickness.data() + off;
        float* mht = max_thickness_time.data() + off;
        float* mi = max_impact.data() + off;
        float* mit = max_impact_time.data() + off;
#pragma omp simd
        for (std::size_t j = 0; j < n; ++j)
            maxima_cell(hr, uhr, vhr, ms, mst, mh, mht, mi, mit, j, rho_d, hfl, t_after_f);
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

    // 4-5. Face velocities and the Courant limit.
    const bool use_cfl = cfl > 0;
#pragma omp parallel for schedule(dynamic, 16) if (parallel)
    for (std::size_t i = 0; i < hw; ++i) {
        const std::size_t gi = i0 + i;
        const double* hr = h.row(gi) + j0;
        const double* uhr = uh.row(gi) + j0;
        const double* vhr = vh.row(gi) + j0;
        double* U = w_u_.data() + i * ww;
        double* V = w_v_.data() + i * ww;
        for (std::size_t j = 0; j + 1 < ww; ++j)
            U[j] = (uhr[j] / nmax(hr[j], 1e-6) + uhr[j + 1] / nmax(hr[j + 1], 1e-6)) / 2;
        U[ww - 1] = 0.0;
        if (i + 1 < hw) {
            const double* hn = hr + nx;
            const double* vhn = vhr + nx;
            for (std::size_t j = 0; j < ww; ++j)
                V[j] = (vhr[j] / nmax(hr[j], 1e-6) + vhn[j] / nmax(hn[j], 1e-6)) / 2;
        } else {
            std::fill(V, V + ww, 0.0);
        }
        if (use_cfl) {
            double m = 0.0;
            bool nan = false;
            for (std::size_t j = 0; j < ww; ++j) {
                const double c = std::fabs(U[j]) / dx + std::fabs(V[j]) / dy;
                if (c != c) nan = true;
                m = c > m ? c : m;
            }
            w_row_sum_[i] = nan ? kNaN : m;
        }
    }
    if (use_cfl) {
        double m = 0.0;
        for (std::size_t i = 0; i < hw; ++i) {
            const double c = w_row_sum_[i];
            if (c != c) {
                m = kNaN;
                break;
            }
            m = c > m ? c : m;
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
