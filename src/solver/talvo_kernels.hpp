// Row kernels of the step (not part of the public interface).
//
// The cell updates are written once for a lane type V: double (one cell), a pair of doubles
// (two neighbouring cells, SSE2) or four doubles (AVX). A vector applies each operation to its
// cells exactly as the scalar code does: IEEE arithmetic lane by lane in the same order, the
// same comparisons and selects, no contraction into fused multiply-adds. Which form computed a
// cell therefore never shows in the results.
//
// The shared types are declared first; the kernel bodies follow only where
// TALVO_KERNEL_BODIES is defined (talvo.cpp for the baseline instruction set, talvo_avx2.cpp
// compiled for AVX2). They live in an unnamed namespace, so that each of those files keeps its
// own copy compiled for its own instruction set.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace df::detail {

enum Model { kCoulomb = 0, kVoellmy = 1, kMcv = 2 };

// History slots of the per-cell quantities.
enum Slot { kLam = 0, kCoh = 1, kMuP = 2, kDyn = 3, kTau = 4, kSlots = 5 };

// Pointers of one window row in the physics. Missing neighbour rows point at the row itself
// (their values are never used: the has_s / has_n selects drop them).
struct PhysRow {
    const double* Hc;
    const double* Hs;
    const double* Hn;
    const double* bx;
    const double* by;
    const double* cbr;
    const double* UH;
    const double* VH;
    const double* WH;
    const double* HC;
    double* ho;
    double* uho;
    double* vho;
    double* who;
    double* sto;
    const double* GX;   // east face slope of every cell but the last
    const double* GS;   // south face slopes (0 without a row to the south)
    const double* GN;   // north face slopes (0 without a row to the north)
    double* Q[kSlots];  // per-cell history quantities, summed after the row
    bool has_s, has_n;
};

struct PhysConst {
    double dt, g, hmin, dmin, xi, r, w, u0;
    double tan_phi, one_minus_lw, c_over_rho, mu, br, mu_mcv, c_over_rho_mcv;
};

// One window row of the transport: the four quantities (h, uh, vh, wh) at the row's first
// cell, the face velocities of the row (east faces U, north faces Vn, south faces Vs), and the
// five output rows (h, uh, vh, wh, hcdt).
struct TransportRow {
    const double* q[4];
    double* out[5];
    const double* U;
    const double* Vn;
    const double* Vs;
    const double* bx;
    const double* by;
    const double* cbr;
    std::ptrdiff_t up;  // distance to the next grid row
    double dt, dx, dy;
    std::size_t ww;
    bool has_s;  // a south face inside the window
    bool may_n;  // a north face that may take its donor from the row above
};

// One window row of the run-time maxima.
struct MaximaRow {
    const double* h;
    const double* uh;
    const double* vh;
    float *ms, *mst, *mh, *mht, *mi, *mit;
    double rho, h_floor;
    float t_after;
    std::size_t ww;
};

// Estimate of a row's largest |U| / dx + |V| / dy, formed as |U| * rdx + |V| * rdy with
// rdx = 1 / dx and rdy = 1 / dy; nan when a velocity is NaN.
struct FaceEstimate {
    double amax;
    bool nan;
};

// The physics of one window row; false when a written thickness or momentum is not finite.
// sums[slot] receives the sum of the row's history quantities of the slot, added cell by cell
// in column order (slots the model does not record: 0).
using PhysRowFn = bool (*)(const PhysRow&, const PhysConst&, std::size_t ww, double* sums);

// The row kernels of one instruction set.
struct RowKernels {
    // out[j] = q[j] / max(h[j], 1e-6): a cell velocity.
    void (*cell_velocity)(const double* h, const double* q, double* out, std::size_t ww);
    // Face velocities of a row from the cell velocities: U[j] = (uc[j] + uc[j + 1]) / 2 with
    // U[ww - 1] = 0; V[j] = (vc[j] + vcn[j]) / 2, or 0 without a row to the north (vcn null).
    void (*faces)(const double* uc, const double* vc, const double* vcn, double* U, double* V, std::size_t ww);
    FaceEstimate (*estimate)(const double* U, const double* V, double rdx, double rdy, std::size_t ww);
    void (*transport)(const TransportRow&);
    PhysRowFn phys[3][2][2];  // [model][dmin > 0][cent]
    void (*maxima)(const MaximaRow&);
    // out[j] = ((b[j + 1] + H[j + 1]) - (b[j] + H[j])) / d for j < ww - 1: east face slopes.
    void (*slopes_x)(const double* b, const double* H, double* out, double d, std::size_t ww);
    // out[j] = ((bn[j] + Hn[j]) - (bs[j] + Hs[j])) / d: slopes between two rows.
    void (*slopes_y)(const double* bs, const double* Hs, const double* bn, const double* Hn, double* out, double d,
                     std::size_t ww);
};

// The kernels of the baseline instruction set, and those for AVX2 (nullptr where the build has
// none).
const RowKernels* row_kernels_baseline();
const RowKernels* row_kernels_avx2();

// The kernels the step uses: AVX2 where the processor has it, unless the baseline was asked for
// (tests compare both).
const RowKernels& row_kernels();
void use_baseline_kernels(bool baseline);

}  // namespace df::detail

#if defined(TALVO_KERNEL_BODIES)

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace df::detail {
namespace {

template <class V>
struct Lanes;

template <>
struct Lanes<double> {
    static constexpr std::size_t n = 1;
    static double ld(const double* p) { return *p; }
    static void st(double* p, double v) { *p = v; }
    static double splat(double x) { return x; }
    template <class M>
    static double sel(M m, double a, double b) {
        return m ? a : b;
    }
    template <class M>
    static bool lnot(M m) {
        return !m;
    }
    static double sqrt(double x) { return std::sqrt(x); }
};

#if defined(__SSE2__)
using Pair = double __attribute__((vector_size(16)));
template <>
struct Lanes<Pair> {
    static constexpr std::size_t n = 2;
    static Pair ld(const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void st(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
    static Pair splat(double x) { return Pair{x, x}; }
    template <class M>
    static Pair sel(M m, Pair a, Pair b) {
        return m ? a : b;
    }
    template <class M>
    static M lnot(M m) {
        return ~m;
    }
    static Pair sqrt(Pair x) { return reinterpret_cast<Pair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x))); }
};
#else
using Pair = double;
#endif

#if defined(__AVX__)
using Quad = double __attribute__((vector_size(32)));
template <>
struct Lanes<Quad> {
    static constexpr std::size_t n = 4;
    static Quad ld(const double* p) {
        Quad v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void st(double* p, Quad v) { std::memcpy(p, &v, sizeof v); }
    static Quad splat(double x) { return Quad{x, x, x, x}; }
    template <class M>
    static Quad sel(M m, Quad a, Quad b) {
        return m ? a : b;
    }
    template <class M>
    static M lnot(M m) {
        return ~m;
    }
    static Quad sqrt(Quad x) { return reinterpret_cast<Quad>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(x))); }
};
#endif

// numpy-style maximum and minimum (NaN in either operand gives NaN), lane by lane.
template <class V>
[[gnu::always_inline]] inline V vmax(V a, V b) {
    return Lanes<V>::sel((a >= b) | (a != a), a, b);
}
template <class V>
[[gnu::always_inline]] inline V vmin(V a, V b) {
    return Lanes<V>::sel((a <= b) | (a != a), a, b);
}

// Stores a history quantity of the cells at q and adds it, cell by cell, to the row's sum.
template <class V>
[[gnu::always_inline]] inline void keep(double* q, double& acc, V v) {
    Lanes<V>::st(q, v);
    if constexpr (Lanes<V>::n == 1) {
        acc += v;
    } else {
        for (std::size_t k = 0; k < Lanes<V>::n; ++k) acc += v[k];
    }
}

// Slopes, pressure, forcing, centrifugal correction, resistance, friction and write-back of the
// cells at j. HAS_W / HAS_E: the cells have a west / east neighbour in the window. DMIN: the
// bounded pressure form (dmin > 0). CENT: the centrifugal correction. Returns, per lane, 0 when
// the written thickness and momenta are finite and NaN otherwise.
template <class V, int M, bool DMIN, bool CENT, bool HAS_W, bool HAS_E>
[[gnu::always_inline]] inline V phys_cells(const PhysRow& r, const PhysConst& k, std::size_t j, double* acc) {
    using L = Lanes<V>;
    const V zero = L::splat(0.0), tiny = L::splat(1e-10);
    const V H = L::ld(r.Hc + j);
    // Free-surface slope in x.
    V dsdx;
    {
        const V gW = HAS_W ? L::ld(r.GX + j - 1) : zero;
        const V gE = HAS_E ? L::ld(r.GX + j) : zero;
        V hl = HAS_E ? (H + L::ld(r.Hc + j + 1)) / 2 + 1e-10 : tiny;
        V hr = HAS_W ? (L::ld(r.Hc + j - 1) + H) / 2 + 1e-10 : tiny;
        const auto locmax = (gW > zero) & (gE < zero);
        const auto steeper_east = gW < -gE;
        hr = L::sel(locmax & steeper_east, tiny, hr);
        hl = L::sel(locmax & L::lnot(steeper_east), tiny, hl);
        dsdx = (gW * hr + gE * hl) / (hr + hl);
    }
    // Free-surface slope in y.
    V dsdy;
    {
        const V gS = L::ld(r.GS + j);
        const V gN = L::ld(r.GN + j);
        const V hl0 = (H + L::ld(r.Hn + j)) / 2 + 1e-10;
        const V hr0 = (L::ld(r.Hs + j) + H) / 2 + 1e-10;
        V hl = r.has_n ? hl0 : tiny;
        V hr = r.has_s ? hr0 : tiny;
        const auto locmax = (gS > zero) & (gN < zero);
        const auto steeper_north = gS < -gN;
        hr = L::sel(locmax & steeper_north, tiny, hr);
        hl = L::sel(locmax & L::lnot(steeper_north), tiny, hl);
        dsdy = (gS * hr + gN * hl) / (hr + hl);
    }
    // Pressure and slope forcing.
    const V cb = L::ld(r.cbr + j);
    const V s = dsdx * L::ld(r.bx + j) + dsdy * L::ld(r.by + j);
    V p;
    if constexpr (DMIN)
        p = k.g * H / vmax<V>(1 + s, L::splat(k.dmin));
    else
        p = k.g * H * (cb * cb);
    const V u1 = L::ld(r.UH + j) - k.dt * p * dsdx;
    const V v1 = L::ld(r.VH + j) - k.dt * p * dsdy;
    const V w1 = L::ld(r.WH + j) - k.dt * p * s;
    const V mo = L::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
    if constexpr (CENT) p = vmax<V>(p + L::ld(r.HC + j) * cb / k.dt, zero);

    // Resistance; the per-cell history quantities are kept for the row sums.
    V tau;
    if constexpr (M == kCoulomb) {
        const V mup = p * k.tan_phi;
        tau = k.c_over_rho + mup * k.one_minus_lw;
        keep<V>(r.Q[kMuP] + j, acc[kMuP], mup);
        keep<V>(r.Q[kTau] + j, acc[kTau], tau);
    } else if constexpr (M == kVoellmy) {
        const V u = mo / (H + 1e-6);
        const V mup = k.mu * p;
        const V dyn = k.g * (u * u) / k.xi;
        tau = mup + dyn;
        keep<V>(r.Q[kMuP] + j, acc[kMuP], mup);
        keep<V>(r.Q[kDyn] + j, acc[kDyn], dyn);
        keep<V>(r.Q[kTau] + j, acc[kTau], tau);
    } else {
        const V u = mo / (H + 1e-6);
        const V fu0 = 1 - u / k.u0;
        const V fu = L::sel(u < L::splat(k.u0), fu0, zero);
        const V lam =
            vmin<V>(vmax<V>(k.r + (1 - k.r) * (k.w * fu + (1 - k.w) * (1 - k.br)), L::splat(k.r)), L::splat(1.0));
        const V coh = lam * k.c_over_rho_mcv;
        const V mup = k.mu_mcv * p;
        const V dyn = (1 - lam) * k.g * (u * u) / k.xi;
        tau = mup + coh + dyn;
        keep<V>(r.Q[kLam] + j, acc[kLam], lam);
        keep<V>(r.Q[kCoh] + j, acc[kCoh], coh);
        keep<V>(r.Q[kMuP] + j, acc[kMuP], mup);
        keep<V>(r.Q[kDyn] + j, acc[kDyn], dyn);
        keep<V>(r.Q[kTau] + j, acc[kTau], tau);
    }

    // Friction limiter and motion flag.
    const V maxf = tau * k.dt / vmax<V>(cb, tiny);
    const auto active = H > L::splat(k.hmin);
    const V reduced = vmax<V>(mo - maxf, zero);
    const V monew = L::sel(active & (mo > zero), reduced, mo);
    L::st(r.sto + j, L::sel(active & (monew > zero), L::splat(1.0), zero));
    const V f = monew / vmax<V>(mo, tiny);

    // Write-back. A value times 0 is 0 when the value is finite and NaN when it is not.
    const V ho = vmax<V>(H, zero), uo = u1 * f, vo = v1 * f, wo = w1 * f;
    L::st(r.ho + j, ho);
    L::st(r.uho + j, uo);
    L::st(r.vho + j, vo);
    L::st(r.who + j, wo);
    return (ho * 0.0 + uo * 0.0) + (vo * 0.0 + wo * 0.0);
}

// The physics of one window row: the first and the last cell on their own, the interior W::n
// cells at a time. False when a written value is not finite.
template <class W, int M, bool DMIN, bool CENT>
bool phys_row(const PhysRow& r, const PhysConst& k, std::size_t ww, double* sums) {
    double acc[kSlots] = {0.0, 0.0, 0.0, 0.0, 0.0};
    bool ok;
    if (ww == 1) {
        const double c = phys_cells<double, M, DMIN, CENT, false, false>(r, k, 0, acc);
        ok = c == c;
    } else {
        double c = phys_cells<double, M, DMIN, CENT, false, true>(r, k, 0, acc);
        constexpr std::size_t n = Lanes<W>::n;
        W cw = Lanes<W>::splat(0.0);
        std::size_t j = 1;
        for (; j + n <= ww - 1; j += n) cw += phys_cells<W, M, DMIN, CENT, true, true>(r, k, j, acc);
        for (; j < ww - 1; ++j) c += phys_cells<double, M, DMIN, CENT, true, true>(r, k, j, acc);
        c += phys_cells<double, M, DMIN, CENT, true, false>(r, k, ww - 1, acc);
        double lanes[n];
        std::memcpy(lanes, &cw, sizeof lanes);
        for (std::size_t q = 0; q < n; ++q) c += lanes[q];
        ok = c == c;
    }
    for (int q = 0; q < kSlots; ++q) sums[q] = acc[q];
    return ok;
}

// Donor-cell transport of the four quantities in the cells at j, and the clean-up of a negative
// thickness. HAS_W / HAS_E: a west / east face inside the window; HAS_S: a south face; MAY_N:
// the north face may take its donor from the row above (false on the window's last row, whose
// north face velocities are 0).
template <class V, bool HAS_W, bool HAS_E, bool HAS_S, bool MAY_N>
[[gnu::always_inline]] inline void transport_cells(const TransportRow& t, std::size_t j) {
    using L = Lanes<V>;
    const V zero = L::splat(0.0);
    const double dt = t.dt, dx = t.dx, dy = t.dy;
    const std::ptrdiff_t up = t.up;
    const V ue = L::ld(t.U + j);
    const V uw = HAS_W ? L::ld(t.U + j - 1) : zero;
    const V vn = L::ld(t.Vn + j);
    const V vs = HAS_S ? L::ld(t.Vs + j) : zero;
    const auto de = ue < zero, dw = uw < zero, dn = vn < zero, ds = vs < zero;
    // One quantity: fluxes through the four faces from their donor cells, then the update.
    auto update = [&](const double* qq) {
        const V q0 = L::ld(qq);
        const V fe = (HAS_E ? L::sel(de, L::ld(qq + 1), q0) : q0) * ue;
        const V fw = HAS_W ? L::sel(dw, q0, L::ld(qq - 1)) * uw : zero;
        const V fn = (MAY_N ? L::sel(dn, L::ld(qq + up), q0) : q0) * vn;
        const V fs = HAS_S ? L::sel(ds, q0, L::ld(qq - up)) * vs : zero;
        return q0 - dt * ((fe - fw) / dx + (fn - fs) / dy);
    };
    const V h1 = update(t.q[0] + j);
    const V uh1 = update(t.q[1] + j);
    const V vh1 = update(t.q[2] + j);
    const V wh1 = update(t.q[3] + j);
    const auto neg = h1 < zero;
    L::st(t.out[0] + j, L::sel(neg, zero, h1));
    L::st(t.out[1] + j, L::sel(neg, zero, uh1));
    L::st(t.out[2] + j, L::sel(neg, zero, vh1));
    L::st(t.out[3] + j, L::sel(neg, zero, wh1));
}

template <class W, bool HAS_S, bool MAY_N>
void transport_cells_row(const TransportRow& t) {
    const std::size_t ww = t.ww;
    if (ww == 1) {
        transport_cells<double, false, false, HAS_S, MAY_N>(t, 0);
        return;
    }
    transport_cells<double, false, true, HAS_S, MAY_N>(t, 0);
    constexpr std::size_t n = Lanes<W>::n;
    std::size_t j = 1;
    for (; j + n <= ww - 1; j += n) transport_cells<W, true, true, HAS_S, MAY_N>(t, j);
    for (; j < ww - 1; ++j) transport_cells<double, true, true, HAS_S, MAY_N>(t, j);
    transport_cells<double, true, false, HAS_S, MAY_N>(t, ww - 1);
}

// Projection of the momentum of the cells at j onto the bed plane, its magnitude kept; the
// removed bed-normal momentum goes to the fifth output row.
template <class V>
[[gnu::always_inline]] inline void project_cells(const TransportRow& t, std::size_t j) {
    using L = Lanes<V>;
    double* const o1 = t.out[1];
    double* const o2 = t.out[2];
    double* const o3 = t.out[3];
    V u1 = L::ld(o1 + j), v1 = L::ld(o2 + j), w1 = L::ld(o3 + j);
    const V gx = L::ld(t.bx + j), gy = L::ld(t.by + j), cb = L::ld(t.cbr + j);
    const V mo = L::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
    const V hcdt = (u1 * gx + v1 * gy - w1) * cb;
    u1 = u1 - hcdt * gx * cb;
    v1 = v1 - hcdt * gy * cb;
    w1 = w1 + hcdt * cb;
    const V monew = L::sqrt(u1 * u1 + v1 * v1 + w1 * w1);
    const V ratio = mo / monew;
    const auto scale = monew > L::splat(0.0);
    L::st(o1 + j, L::sel(scale, u1 * ratio, u1));
    L::st(o2 + j, L::sel(scale, v1 * ratio, v1));
    L::st(o3 + j, L::sel(scale, w1 * ratio, w1));
    L::st(t.out[4] + j, hcdt);
}

// Donor-cell transport, clean-up and projection of one window row.
template <class W>
void transport_row(const TransportRow& t) {
    if (t.has_s && t.may_n)
        transport_cells_row<W, true, true>(t);
    else if (t.has_s)
        transport_cells_row<W, true, false>(t);
    else if (t.may_n)
        transport_cells_row<W, false, true>(t);
    else
        transport_cells_row<W, false, false>(t);
    constexpr std::size_t n = Lanes<W>::n;
    std::size_t j = 0;
    for (; j + n <= t.ww; j += n) project_cells<W>(t, j);
    for (; j < t.ww; ++j) project_cells<double>(t, j);
}

// Run-time maxima of a row whose state is final for this step; compared in single precision,
// so that an unchanged value never counts as a new maximum.
void maxima_row(const MaximaRow& m) {
    const double* h = m.h;
    const double* uh = m.uh;
    const double* vh = m.vh;
    float* ms = m.ms;
    float* mst = m.mst;
    float* mh = m.mh;
    float* mht = m.mht;
    float* mi = m.mi;
    float* mit = m.mit;
    const double rho = m.rho, h_floor = m.h_floor;
    const float t_after = m.t_after;
#pragma omp simd
    for (std::size_t j = 0; j < m.ww; ++j) {
        const double hv = h[j], u1 = uh[j], v1 = vh[j];
        const double hf = ((hv >= h_floor) | (hv != hv)) ? hv : h_floor;
        const double spd = std::sqrt(u1 * u1 + v1 * v1) / hf;
        const double imp = rho * hv * spd * spd;
        const float spd_f = static_cast<float>(spd);
        const float hv_f = static_cast<float>(hv);
        const float imp_f = static_cast<float>(imp);
        const float ms0 = ms[j], mst0 = mst[j], mh0 = mh[j], mht0 = mht[j], mi0 = mi[j], mit0 = mit[j];
        const bool a = spd_f > ms0, b = hv_f > mh0, c = imp_f > mi0;
        ms[j] = a ? spd_f : ms0;
        mst[j] = a ? t_after : mst0;
        mh[j] = b ? hv_f : mh0;
        mht[j] = b ? t_after : mht0;
        mi[j] = c ? imp_f : mi0;
        mit[j] = c ? t_after : mit0;
    }
}

void cell_velocity_row(const double* hq, const double* q, double* out, std::size_t ww) {
#pragma omp simd
    for (std::size_t j = 0; j < ww; ++j) {
        const double hv = hq[j];
        const double he = ((hv >= 1e-6) | (hv != hv)) ? hv : 1e-6;
        out[j] = q[j] / he;
    }
}

void faces_row(const double* uc, const double* vc, const double* vcn, double* U, double* V, std::size_t ww) {
#pragma omp simd
    for (std::size_t j = 0; j < ww - 1; ++j) U[j] = (uc[j] + uc[j + 1]) / 2;
    U[ww - 1] = 0.0;
    if (vcn) {
#pragma omp simd
        for (std::size_t j = 0; j < ww; ++j) V[j] = (vc[j] + vcn[j]) / 2;
    } else {
        std::memset(V, 0, ww * sizeof(double));
    }
}

void slopes_x_row(const double* b, const double* H, double* out, double d, std::size_t ww) {
#pragma omp simd
    for (std::size_t j = 0; j < ww - 1; ++j) out[j] = ((b[j + 1] + H[j + 1]) - (b[j] + H[j])) / d;
}

void slopes_y_row(const double* bs, const double* Hs, const double* bn, const double* Hn, double* out, double d,
                  std::size_t ww) {
#pragma omp simd
    for (std::size_t j = 0; j < ww; ++j) out[j] = ((bn[j] + Hn[j]) - (bs[j] + Hs[j])) / d;
}

FaceEstimate estimate_row(const double* U, const double* V, double rdx, double rdy, std::size_t ww) {
    double amax = 0.0;
    int nan = 0;
#pragma omp simd reduction(max : amax) reduction(| : nan)
    for (std::size_t j = 0; j < ww; ++j) {
        const double a = std::fabs(U[j]) * rdx + std::fabs(V[j]) * rdy;
        nan |= a != a;
        amax = a > amax ? a : amax;
    }
    return {amax, nan != 0};
}

template <class W>
RowKernels make_row_kernels() {
    RowKernels k{};
    k.cell_velocity = &cell_velocity_row;
    k.faces = &faces_row;
    k.estimate = &estimate_row;
    k.transport = &transport_row<W>;
    k.maxima = &maxima_row;
    k.slopes_x = &slopes_x_row;
    k.slopes_y = &slopes_y_row;
    k.phys[kCoulomb][0][0] = &phys_row<W, kCoulomb, false, false>;
    k.phys[kCoulomb][0][1] = &phys_row<W, kCoulomb, false, true>;
    k.phys[kCoulomb][1][0] = &phys_row<W, kCoulomb, true, false>;
    k.phys[kCoulomb][1][1] = &phys_row<W, kCoulomb, true, true>;
    k.phys[kVoellmy][0][0] = &phys_row<W, kVoellmy, false, false>;
    k.phys[kVoellmy][0][1] = &phys_row<W, kVoellmy, false, true>;
    k.phys[kVoellmy][1][0] = &phys_row<W, kVoellmy, true, false>;
    k.phys[kVoellmy][1][1] = &phys_row<W, kVoellmy, true, true>;
    k.phys[kMcv][0][0] = &phys_row<W, kMcv, false, false>;
    k.phys[kMcv][0][1] = &phys_row<W, kMcv, false, true>;
    k.phys[kMcv][1][0] = &phys_row<W, kMcv, true, false>;
    k.phys[kMcv][1][1] = &phys_row<W, kMcv, true, true>;
    return k;
}

}  // namespace
}  // namespace df::detail

#endif  // TALVO_KERNEL_BODIES
