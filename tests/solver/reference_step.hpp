// A plain, phase-by-phase form of one solver step, written for clarity and not for speed: every
// phase is a separate loop over separate window arrays, in the order and with the operations of
// the documented algorithm. The tests run it beside Talvo2D and require identical numbers, so
// that a faster form of the step can never drift from the documented one.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "solver/talvo.hpp"

namespace solvertest {

// Model constants of the reference step. Any model name other than "coulomb" or "voellmy" takes
// the mcv branch of the resistance phase.
struct RefModel {
    std::string model;  // "coulomb", "voellmy", "mcv"
    double rho = 1800, g = 9.81, hmin = 0.0, dmin = 0.0;
    bool cent = true;
    // coulomb
    double coh = 2000, phi = 30.0, lamb_w = 0.0, alpha_u = 0.0, alpha_phi = 0.0;
    // voellmy
    double mu = 0.6, xi = 200;
    // mcv
    double mu_min = 0.1, mu_max = 0.25, D0 = 0.02, Dmin = 0.002, frag_rate = 0.05;
    double alpha = 5.0, u0 = 10.0, r = 0.1, w = 0.5;
};

// The solver state the step reads and writes, taken from a freshly built Talvo2D.
struct RefState {
    RefModel m;
    // The bed data (b, dbdx, dbdy, cosbeta) is only read; h, uh, vh, wh and stat change with each
    // step.
    df::Grid b, dbdx, dbdy, cosbeta, h, uh, vh, wh, stat;
    double dx = 1, dy = 1, t = 0;
    bool reach_boundary = false;
    // Single-precision maxima. The time grids hold the time after the step in which each maximum
    // was reached.
    df::GridF max_speed, max_speed_time, max_thickness, max_thickness_time, max_impact, max_impact_time;
    // Thirteen columns with one entry per step. Column 0 is the time, 1 d50, 2 mean lambda, 3 mu,
    // 4 breakage, 5 and 8 cohesion, 6 mean Coulomb part, 7 mean turbulent part, 9 mean tau, 10 lw,
    // 11 phi, 12 rain factor. Columns a model does not fill are NaN.
    std::vector<std::vector<double>> history = std::vector<std::vector<double>>(13);
    std::vector<std::pair<long, long>> monitor_points;
    std::vector<df::MonitorSeries> monitor_log;
    bool use_supply = false;
    std::vector<double> supply_times, supply_thick;
    df::Grid2D<std::uint8_t> mask;
    // Not owned: the Talvo2D it points to must outlive this state for Coulomb steps.
    const df::Talvo2D* rain_source = nullptr;  // _rain_factor is checked on its own

    // Copies the state of `s` with model `m`. Monitor series start empty, one per point. Without a
    // source mask, `mask` stays empty.
    static RefState from(const df::Talvo2D& s, const RefModel& m) {
        RefState r;
        r.m = m;
        r.b = s.b;
        r.dbdx = s.dbdx;
        r.dbdy = s.dbdy;
        r.cosbeta = s.cosbeta;
        r.h = s.h;
        r.uh = s.uh;
        r.vh = s.vh;
        r.wh = s.wh;
        r.stat = s.stat;
        r.dx = s.dx;
        r.dy = s.dy;
        r.t = s.t;
        r.max_speed = s.max_speed;
        r.max_speed_time = s.max_speed_time;
        r.max_thickness = s.max_thickness;
        r.max_thickness_time = s.max_thickness_time;
        r.max_impact = s.max_impact;
        r.max_impact_time = s.max_impact_time;
        for (const auto& p : s.monitor_points) r.monitor_points.emplace_back(long(p.first), long(p.second));
        r.monitor_log.resize(s.monitor_points.size());
        r.use_supply = s.use_source_supply;
        r.supply_times = s.supply_times;
        r.supply_thick = s.supply_thicknesses;
        if (s.source_mask) r.mask = *s.source_mask;
        r.rain_source = &s;
        return r;
    }

    // The set-up grids in plain form: walls, bed slopes, inclination, cleaned thickness and the
    // starting maxima.
    struct SetUp {
        df::Grid b, h, dbdx, dbdy, cosbeta;
        df::GridF max_thickness, max_thickness_time;
    };
    // Recomputes the constructor's set-up from raw inputs. Non-finite bed cells become walls 1e6
    // above the highest finite bed and lose their thickness. Slopes are central differences, zero
    // on the outer rows and columns. cosbeta = 1/sqrt(1 + gx² + gy²); a slope of 0.4 gives about
    // 0.928.
    static SetUp set_up(const df::Grid& b_in, const df::Grid& h_in, double dx, double dy) {
        SetUp s{b_in, h_in, {}, {}, {}, {}, {}};
        const std::size_t ny = s.b.rows(), nx = s.b.cols();
        double top = -std::numeric_limits<double>::infinity();
        bool walls = false;
        for (double v : s.b.values()) {
            if (std::isfinite(v))
                top = std::max(top, v);
            else
                walls = true;
        }
        if (walls)
            for (std::size_t k = 0; k < s.b.size(); ++k)
                if (!std::isfinite(s.b.data()[k])) {
                    s.b.data()[k] = top + 1e6;
                    s.h.data()[k] = 0.0;
                }
        s.dbdx = df::Grid(ny, nx, 0.0);
        s.dbdy = df::Grid(ny, nx, 0.0);
        s.cosbeta = df::Grid(ny, nx, 0.0);
        for (std::size_t i = 0; i < ny; ++i)
            for (std::size_t j = 0; j < nx; ++j) {
                if (j >= 1 && j + 1 < nx) s.dbdx(i, j) = (s.b(i, j + 1) - s.b(i, j - 1)) / (2 * dx);
                if (i >= 1 && i + 1 < ny) s.dbdy(i, j) = (s.b(i + 1, j) - s.b(i - 1, j)) / (2 * dy);
            }
        for (std::size_t k = 0; k < s.b.size(); ++k) {
            const double gx = s.dbdx.data()[k], gy = s.dbdy.data()[k];
            s.cosbeta.data()[k] = 1 / std::sqrt(1 + gx * gx + gy * gy);
            if (!std::isfinite(s.h.data()[k])) s.h.data()[k] = 0.0;
        }
        s.max_thickness = df::GridF(ny, nx);
        s.max_thickness_time = df::GridF(ny, nx);
        for (std::size_t k = 0; k < s.h.size(); ++k) {
            s.max_thickness.data()[k] = float(s.h.data()[k]);
            // -1 marks a cell with no material at the start: 1e-6 or less.
            s.max_thickness_time.data()[k] = s.h.data()[k] > 1e-6 ? 0.0f : -1.0f;
        }
        return s;
    }

    // idx is the first table time that is not below `time`. Before the table, the first thickness
    // is spread over the first time; past it, the last thickness over the last interval; in
    // between, the interpolated thickness over the current interval. An interval of zero or less
    // yields 0.
    double supply_rate(double time) const {
        const std::size_t n = supply_times.size();
        if (!use_supply || n == 0) return 0.0;
        std::size_t idx = 0;
        while (idx < n && supply_times[idx] < time) ++idx;
        double thickness, interval;
        if (idx == 0) {
            thickness = supply_thick[0];
            interval = supply_times[0];
        } else if (idx == n) {
            thickness = supply_thick[n - 1];
            interval = supply_times[n - 1] - supply_times[n - 2];
        } else {
            thickness = supply_thick[idx - 1] + (time - supply_times[idx - 1]) /
                                                    (supply_times[idx] - supply_times[idx - 1]) *
                                                    (supply_thick[idx] - supply_thick[idx - 1]);
            interval = supply_times[idx] - supply_times[idx - 1];
        }
        if (interval <= 0) return 0.0;
        return thickness / interval;
    }

    std::optional<double> step(double dt, double cfl);
};

namespace refdetail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Element-wise maximum and minimum that pass NaN on from either operand.
inline double emax(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : (a > b ? a : b); }
inline double emin(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : (a < b ? a : b); }
// Applies lo first and hi second, so hi wins when lo > hi.
inline double clip(double x, double lo, double hi) { return emin(emax(x, lo), hi); }

// Mean of the non-NaN values (NaN when none is finite), summed row by row, rows in order.
inline double window_mean(const std::vector<double>& a, std::size_t H, std::size_t W) {
    double sum = 0, cnt = 0;
    bool fin = false;
    for (std::size_t i = 0; i < H; ++i) {
        double rs = 0, rc = 0;
        for (std::size_t j = 0; j < W; ++j) {
            const double v = a[i * W + j];
            if (std::isnan(v)) continue;
            rs += v;
            rc += 1;
            if (std::isfinite(v)) fin = true;
        }
        sum += rs;
        cnt += rc;
    }
    return fin ? sum / cnt : kNaN;
}

// Stores a non-finite scalar as NaN in the history.
inline double one(double v) { return std::isfinite(v) ? v : kNaN; }

}  // namespace refdetail

// Returns the dt actually used, which the Courant limit may have cut. Returns nullopt and changes
// nothing but reach_boundary when no cell is deeper than hmin.
inline std::optional<double> RefState::step(double dt, double cfl) {
    using namespace refdetail;
    const std::size_t ny = h.rows(), nx = h.cols();
    // Stop test and active window.
    long rmin = -1, rmax = -1, cmin = -1, cmax = -1;
    for (std::size_t i = 0; i < ny; ++i)
        for (std::size_t j = 0; j < nx; ++j)
            if (h(i, j) > m.hmin) {
                if (rmin < 0 || long(i) < rmin) rmin = long(i);
                if (long(i) > rmax) rmax = long(i);
                if (cmin < 0 || long(j) < cmin) cmin = long(j);
                if (long(j) > cmax) cmax = long(j);
            }
    if (rmin < 0) {
        reach_boundary = true;
        return std::nullopt;
    }
    // The window extends two cells beyond the bounding box of cells above hmin, clipped to the
    // grid; i1 and j1 are exclusive. Rows 4..6 in a 10-row grid give i0 = 2, i1 = 9.
    const std::size_t i0 = std::size_t(std::max(rmin - 2, 0L)), i1 = std::size_t(std::min(rmax + 3, long(ny)));
    const std::size_t j0 = std::size_t(std::max(cmin - 2, 0L)), j1 = std::size_t(std::min(cmax + 3, long(nx)));
    const std::size_t H = i1 - i0, W = j1 - j0, N = H * W;
    // Cleared over the whole grid; only window cells can be set back to 1 later.
    stat.fill(0.0);

    auto win = [&](const df::Grid& g) {
        std::vector<double> a(N);
        for (std::size_t i = 0; i < H; ++i)
            for (std::size_t j = 0; j < W; ++j) a[i * W + j] = g(i0 + i, j0 + j);
        return a;
    };
    auto at = [W](std::size_t i, std::size_t j) { return i * W + j; };
    const std::vector<double> bw = win(b), bx = win(dbdx), by = win(dbdy), cb = win(cosbeta);
    std::vector<double> hw = win(h), uhw = win(uh), vhw = win(vh), whw = win(wh);

    // Face velocities.
    std::vector<double> uc(N), vc(N), u(N, 0.0), v(N, 0.0);
    for (std::size_t k = 0; k < N; ++k) {
        // The 1e-6 floor keeps dry cells from dividing by zero.
        const double he = emax(hw[k], 1e-6);
        uc[k] = uhw[k] / he;
        vc[k] = vhw[k] / he;
    }
    for (std::size_t i = 0; i < H; ++i)
        for (std::size_t j = 0; j < W; ++j) {
            // u at (i, j) is the face between columns j and j+1. Faces on the window's last column
            // and row stay 0, and the first faces see zero inflow, so transport moves nothing
            // across the window edge and conserves the window's volume.
            if (j + 1 < W) u[at(i, j)] = (uc[at(i, j)] + uc[at(i, j + 1)]) / 2;
            if (i + 1 < H) v[at(i, j)] = (vc[at(i, j)] + vc[at(i + 1, j)]) / 2;
        }
    // Courant limit.
    if (cfl > 0) {
        double mx = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < N; ++k) mx = emax(mx, std::fabs(u[k]) / dx + std::fabs(v[k]) / dy);
        // Shortens dt only when it exceeds cfl / mx. A zero or NaN mx leaves dt as given.
        const double dtinv = mx / cfl;
        if (dtinv > 1 / dt) dt = 1 / dtinv;
    }
    // Donor-cell transport.
    auto transport = [&](std::vector<double>& q) {
        std::vector<double> fx(N), fy(N), out(N);
        for (std::size_t i = 0; i < H; ++i)
            for (std::size_t j = 0; j < W; ++j) {
                const double uu = u[at(i, j)], vv = v[at(i, j)];
                fx[at(i, j)] = q[at(i, uu < 0 ? j + 1 : j)] * uu;
                fy[at(i, j)] = q[at(vv < 0 ? i + 1 : i, j)] * vv;
            }
        for (std::size_t i = 0; i < H; ++i)
            for (std::size_t j = 0; j < W; ++j) {
                const double fxw = j > 0 ? fx[at(i, j - 1)] : 0.0;
                const double fys = i > 0 ? fy[at(i - 1, j)] : 0.0;
                out[at(i, j)] = q[at(i, j)] - dt * ((fx[at(i, j)] - fxw) / dx + (fy[at(i, j)] - fys) / dy);
            }
        q = out;
    };
    transport(hw);
    transport(uhw);
    transport(vhw);
    transport(whw);
    // A cell driven below zero is emptied entirely, so it keeps no momentum.
    for (std::size_t k = 0; k < N; ++k)
        if (hw[k] < 0) hw[k] = uhw[k] = vhw[k] = whw[k] = 0.0;
    // Projection onto the bed plane.
    std::vector<double> mo(N), monew(N), hcdt(N);
    for (std::size_t k = 0; k < N; ++k) {
        mo[k] = std::sqrt(uhw[k] * uhw[k] + vhw[k] * vhw[k] + whw[k] * whw[k]);
        // hcdt is the momentum component normal to the bed. Removing it leaves the momentum
        // tangent to the bed; the rescale that follows restores the original magnitude, and the
        // monew > 0 guard avoids 0/0. hcdt is kept for the centrifugal term.
        hcdt[k] = (uhw[k] * bx[k] + vhw[k] * by[k] - whw[k]) * cb[k];
        uhw[k] = uhw[k] - hcdt[k] * bx[k] * cb[k];
        vhw[k] = vhw[k] - hcdt[k] * by[k] * cb[k];
        whw[k] = whw[k] + hcdt[k] * cb[k];
        monew[k] = std::sqrt(uhw[k] * uhw[k] + vhw[k] * vhw[k] + whw[k] * whw[k]);
        if (monew[k] > 0) {
            uhw[k] = uhw[k] * (mo[k] / monew[k]);
            vhw[k] = vhw[k] * (mo[k] / monew[k]);
            whw[k] = whw[k] * (mo[k] / monew[k]);
        }
    }
    // Free-surface slopes: face slopes, face weights, limiter at a local maximum.
    std::vector<double> S(N), dsdx(N), dsdy(N);
    for (std::size_t k = 0; k < N; ++k) S[k] = bw[k] + hw[k];
    for (std::size_t i = 0; i < H; ++i) {
        // face[f] is the surface slope between cells f-1 and f; face[0] and face[W] stay 0 at the
        // window's edges. hl is the mean depth on a cell's east face plus 1e-10, and hr the one on
        // its west face. For j = 0, hr takes hl[W-1], which is 1e-10.
        std::vector<double> face(W + 1, 0.0), hl(W), hr(W);
        for (std::size_t f = 1; f < W; ++f) face[f] = (S[at(i, f)] - S[at(i, f - 1)]) / dx;
        for (std::size_t j = 0; j < W; ++j) hl[j] = j + 1 < W ? (hw[at(i, j)] + hw[at(i, j + 1)]) / 2 + 1e-10 : 1e-10;
        for (std::size_t j = 0; j < W; ++j) hr[j] = j > 0 ? hl[j - 1] : hl[W - 1];
        for (std::size_t j = 0; j < W; ++j) {
            const double gW = face[j], gE = face[j + 1];
            double l = hl[j], r = hr[j];
            // Each face slope is weighted by the depth on the opposite face. At a local maximum of
            // the surface, the steeper slope is taken: gW = 0.2 and gE = -0.5 give about -0.5.
            if (gW > 0 && gE < 0) {
                if (gW < -gE)
                    r = 1e-10;
                else
                    l = 1e-10;
            }
            dsdx[at(i, j)] = (gW * r + gE * l) / (r + l);
        }
    }
    for (std::size_t j = 0; j < W; ++j) {
        std::vector<double> face(H + 1, 0.0), hl(H), hr(H);
        for (std::size_t f = 1; f < H; ++f) face[f] = (S[at(f, j)] - S[at(f - 1, j)]) / dy;
        for (std::size_t i = 0; i < H; ++i) hl[i] = i + 1 < H ? (hw[at(i, j)] + hw[at(i + 1, j)]) / 2 + 1e-10 : 1e-10;
        for (std::size_t i = 0; i < H; ++i) hr[i] = i > 0 ? hl[i - 1] : hl[H - 1];
        for (std::size_t i = 0; i < H; ++i) {
            const double gS = face[i], gN = face[i + 1];
            double l = hl[i], r = hr[i];
            if (gS > 0 && gN < 0) {
                if (gS < -gN)
                    r = 1e-10;
                else
                    l = 1e-10;
            }
            dsdy[at(i, j)] = (gS * r + gN * l) / (r + l);
        }
    }
    // Pressure and slope forcing, centrifugal correction.
    std::vector<double> p(N);
    for (std::size_t k = 0; k < N; ++k) {
        const double s = dsdx[k] * bx[k] + dsdy[k] * by[k];
        // With dmin > 0 the pressure is g h / max(1 + s, dmin); otherwise it is g h cos²β. The
        // momentum is then pushed down the surface gradient, and mo is measured after that push.
        p[k] = m.dmin > 0 ? m.g * hw[k] / emax(1 + s, m.dmin) : m.g * hw[k] * (cb[k] * cb[k]);
        uhw[k] = uhw[k] - dt * p[k] * dsdx[k];
        vhw[k] = vhw[k] - dt * p[k] * dsdy[k];
        whw[k] = whw[k] - dt * p[k] * s;
        mo[k] = std::sqrt(uhw[k] * uhw[k] + vhw[k] * vhw[k] + whw[k] * whw[k]);
        monew[k] = mo[k];
    }
    if (m.cent)
        for (std::size_t k = 0; k < N; ++k) p[k] = emax(p[k] + hcdt[k] * cb[k] / dt, 0.0);
    // Resistance.
    std::vector<double> tau(N), coh(N, kNaN), mup(N, kNaN), dyn(N, kNaN), lam(N, kNaN);
    double row[13];
    std::fill(row, row + 13, kNaN);
    row[0] = t;
    if (m.model == "coulomb") {
        const double r = rain_source->_rain_factor(t);
        // lw grows from lamb_w toward 0.99 as alpha_u * r increases and phi shrinks with alpha_phi
        // * r; both are clipped. The resistance is tau = coh/rho + p tan(phi) (1 - lw).
        const double lw = clip(m.lamb_w + (0.99 - m.lamb_w) * (1 - std::exp(-m.alpha_u * r)), 0.0, 0.99);
        const double phi = clip(m.phi * std::exp(-m.alpha_phi * r), 1.0, 89.0);
        const double c = m.coh / m.rho;
        for (std::size_t k = 0; k < N; ++k) {
            mup[k] = p[k] * std::tan(phi * M_PI / 180);
            tau[k] = c + mup[k] * (1 - lw);
        }
        row[5] = row[8] = one(c);
        row[6] = window_mean(mup, H, W);
        row[9] = window_mean(tau, H, W);
        row[10] = one(lw);
        row[11] = one(phi);
        row[12] = one(r);
    } else if (m.model == "voellmy") {
        for (std::size_t k = 0; k < N; ++k) {
            // Velocity magnitude with the depth raised by 1e-6; tau is mu p plus g u² / xi.
            const double uu = mo[k] / (hw[k] + 1e-6);
            mup[k] = m.mu * p[k];
            dyn[k] = m.g * (uu * uu) / m.xi;
            tau[k] = mup[k] + dyn[k];
        }
        row[6] = window_mean(mup, H, W);
        row[7] = window_mean(dyn, H, W);
        row[9] = window_mean(tau, H, W);
    } else {
        // d50 decays from D0 toward Dmin with time, and br is the share of that decay, from 0 to
        // 1. mu drops from mu_max at br = 0 toward mu_min. lam stays in [r, 1] and moves weight
        // from the turbulent term to cohesion.
        const double d50 = m.Dmin + (m.D0 - m.Dmin) * std::exp(-m.frag_rate * t);
        const double br = clip((m.D0 - d50) / (m.D0 - m.Dmin), 0.0, 1.0);
        const double mu = m.mu_min + (m.mu_max - m.mu_min) * std::exp(-m.alpha * br);
        for (std::size_t k = 0; k < N; ++k) {
            const double uu = mo[k] / (hw[k] + 1e-6);
            const double fu = uu < m.u0 ? 1 - uu / m.u0 : 0.0;
            lam[k] = clip(m.r + (1 - m.r) * (m.w * fu + (1 - m.w) * (1 - br)), m.r, 1.0);
            coh[k] = lam[k] * (m.coh / m.rho);
            mup[k] = mu * p[k];
            dyn[k] = (1 - lam[k]) * m.g * (uu * uu) / m.xi;
            tau[k] = mup[k] + coh[k] + dyn[k];
        }
        row[1] = one(d50);
        row[2] = window_mean(lam, H, W);
        row[3] = one(mu);
        row[4] = one(br);
        row[5] = row[8] = window_mean(coh, H, W);
        row[6] = window_mean(mup, H, W);
        row[7] = window_mean(dyn, H, W);
        row[9] = window_mean(tau, H, W);
    }
    // The row is recorded before the limiter, so every step that is not stopped adds one row.
    for (int q = 0; q < 13; ++q) history[q].push_back(row[q]);
    // Friction limiter and motion flags.
    for (std::size_t k = 0; k < N; ++k) {
        // Friction can only take the speed down to zero, never reverse it. Cells at or below hmin
        // keep monew = mo and so f = 1, except when mo = 0, where f = 0 and the zero momentum
        // stays zero.
        const double maxf = tau[k] * dt / emax(cb[k], 1e-10);
        if (hw[k] > m.hmin && mo[k] > 0) monew[k] = emax(mo[k] - maxf, 0.0);
        const double f = monew[k] / emax(mo[k], 1e-10);
        uhw[k] = uhw[k] * f;
        vhw[k] = vhw[k] * f;
        whw[k] = whw[k] * f;
    }
    // Write-back.
    for (std::size_t i = 0; i < H; ++i)
        for (std::size_t j = 0; j < W; ++j) {
            const std::size_t k = at(i, j);
            h(i0 + i, j0 + j) = emax(hw[k], 0.0);
            uh(i0 + i, j0 + j) = uhw[k];
            vh(i0 + i, j0 + j) = vhw[k];
            wh(i0 + i, j0 + j) = whw[k];
            // A cell counts as moving only when it is above hmin and keeps speed after the
            // friction.
            stat(i0 + i, j0 + j) = (hw[k] > m.hmin && monew[k] > 0) ? 1.0 : 0.0;
        }
    // Monitor points.
    for (std::size_t k = 0; k < monitor_points.size(); ++k) {
        const auto [r, c] = monitor_points[k];
        // Out-of-grid points are skipped each step, so their series stay empty.
        if (r < 0 || c < 0 || r >= long(ny) || c >= long(nx)) continue;
        const double hv = h(r, c);
        const double vx = uh(r, c) / (hv + 1e-8), vy = vh(r, c) / (hv + 1e-8);
        const double vv = std::sqrt(vx * vx + vy * vy);
        // Records the time at the start of the step. The speed is horizontal only, and the impact
        // h v² has no density, unlike max_impact.
        monitor_log[k].time.push_back(t);
        monitor_log[k].h.push_back(hv);
        monitor_log[k].v.push_back(vv);
        monitor_log[k].impact.push_back(hv * (vv * vv));
    }
    // Source supply.
    if (use_supply) {
        // The rate for the start-of-step time is applied over the dt actually used, to masked
        // cells anywhere in the grid, window or not.
        const double rate = supply_rate(t);
        for (std::size_t k = 0; k < h.size(); ++k) {
            if (mask.data()[k]) h.data()[k] = h.data()[k] + rate * dt;
            h.data()[k] = emax(h.data()[k], 0.0);
        }
    }
    // Advances by the possibly shortened dt; the maxima below are stamped with this new time.
    t = t + dt;
    // Run-time maxima, compared in single precision.
    for (std::size_t k = 0; k < h.size(); ++k) {
        const double hv = h.data()[k];
        const double spd = std::sqrt(uh.data()[k] * uh.data()[k] + vh.data()[k] * vh.data()[k]) / emax(hv, 1e-6);
        const double imp = m.rho * hv * spd * spd;
        // Compared after conversion to float, so a gain smaller than float resolution does not
        // update the maximum or its time.
        if (float(spd) > max_speed.data()[k]) {
            max_speed.data()[k] = float(spd);
            max_speed_time.data()[k] = float(t);
        }
        if (float(hv) > max_thickness.data()[k]) {
            max_thickness.data()[k] = float(hv);
            max_thickness_time.data()[k] = float(t);
        }
        if (float(imp) > max_impact.data()[k]) {
            max_impact.data()[k] = float(imp);
            max_impact_time.data()[k] = float(t);
        }
    }
    return dt;
}

}  // namespace solvertest
