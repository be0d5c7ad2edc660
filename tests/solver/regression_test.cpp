// Pinned results: a checksum of the whole state and records after a fixed number of steps of
// small, nontrivial cases for every model. Any change to a computed value (a reordered sum, a
// division replaced by a product with the reciprocal, a contracted multiply-add) changes the
// checksum; rework of the step for speed must leave it unchanged. (The sums are those of x86-64
// double arithmetic without contraction, as the build sets it.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "solver/talvo_detail.hpp"
#include "solver/talvo_kernels.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;

namespace {

// FNV-1a over the bit patterns of the values; every NaN counts as one pattern.
struct Checksum {
    std::uint64_t v = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        for (std::size_t k = 0; k < n; ++k) {
            v ^= c[k];
            v *= 1099511628211ull;
        }
    }
    void add(double x) {
        if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
        std::uint64_t u;
        std::memcpy(&u, &x, sizeof u);
        bytes(&u, sizeof u);
    }
    void add(float x) {
        if (std::isnan(x)) x = std::numeric_limits<float>::quiet_NaN();
        std::uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        bytes(&u, sizeof u);
    }
    template <class T>
    void add(const df::Grid2D<T>& g) {
        for (T x : g.values()) add(x);
    }
    void add(const std::vector<double>& xs) {
        for (double x : xs) add(x);
    }
};

struct Case {
    const char* name;
    std::string model;
    std::size_t n;  // grid side
    bool supply;    // source supply and a monitor point
    double dmin;    // pressure form
    bool cent;      // centrifugal correction
    int rain;       // rain weakening (Mohr–Coulomb only)
    double cfl;
    std::uint64_t pinned;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A wavy valley falling eastward with a rough, partly thin body on its upper part.
Grid bed(std::size_t n) {
    return make_grid(n, n, [n](std::size_t i, std::size_t j) {
        const double y = (double(i) - double(n) / 2) / double(n);
        return 100.0 - 0.45 * double(j) + 25.0 * y * y + 0.8 * std::sin(0.37 * double(i) + 0.23 * double(j));
    });
}
Grid body(std::size_t n) {
    return make_grid(n, n, [n](std::size_t i, std::size_t j) {
        const double di = double(i) - double(n) / 2, dj = double(j) - double(n) / 3;
        const double r2 = (di * di + 1.7 * dj * dj) / double(n * n);
        if (r2 > 0.25) return 0.0;
        return 0.05 + 2.5 * (0.25 - r2) / 0.25 + 0.3 * std::cos(0.9 * double(i * 3 + j));
    });
}

std::uint64_t run_case(const Case& c) {
    testsupport::TempDir dir;
    if (c.supply) {
        testsupport::write_text(dir / "source_supply.txt", "h\nh\nh\n0 20\n3 60\n8 0\n");
        testsupport::write_text(dir / "monitor_points.txt",
                                std::to_string(c.n / 2) + " " + std::to_string(c.n / 2) + "\n3 3\n");
    }
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture quiet;
    df::TalvoOptions o;
    o.model = c.model;
    o.mu = 0.18;
    o.xi = 350;
    o.coh = 40;
    o.phi = 14.0;
    o.lamb_w = 0.2;
    o.dmin = c.dmin;
    o.cent = c.cent;
    o.hmin = 0.01;
    o.rain = c.rain;
    o.rain_intensity = 30.0;
    o.rain_duration = 2.0;
    o.alpha_u = 0.7;
    o.alpha_phi = 0.4;
    o.frag_rate = 0.5;
    df::Talvo2D sim(bed(c.n), body(c.n), 2.0, 2.5, o);
    Checksum cs;
    for (int k = 0; k < 40; ++k) {
        const auto taken = sim.step(0.4, c.cfl);
        cs.add(taken ? *taken : -1.0);
    }
    cs.add(sim.t);
    for (const Grid* g : {&sim.h, &sim.uh, &sim.vh, &sim.wh, &sim.stat}) cs.add(*g);
    for (const df::GridF* g : {&sim.max_speed, &sim.max_speed_time, &sim.max_thickness, &sim.max_thickness_time,
                               &sim.max_impact, &sim.max_impact_time})
        cs.add(*g);
    for (const auto& kv : sim.history) cs.add(kv.second);
    for (const auto& kv : sim.monitor_log) {
        cs.add(kv.second.time);
        cs.add(kv.second.h);
        cs.add(kv.second.v);
        cs.add(kv.second.impact);
    }
    return cs.v;
}

class Pinned : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(Pinned, StateAndRecordsAfterFortyStepsAreUnchanged) {
    const Case& c = GetParam();
    char text[32];
    const std::uint64_t got = run_case(c);
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.pinned) << c.name << ": checksum " << text;
}

TEST_P(Pinned, BaselineRowKernelsGiveTheSameResults) {
    // The step picks wider row kernels where the processor has them; the baseline ones must
    // compute the same values.
    const Case& c = GetParam();
    df::detail::use_baseline_kernels(true);
    const std::uint64_t got = run_case(c);
    df::detail::use_baseline_kernels(false);
    EXPECT_EQ(got, c.pinned) << c.name;
}

TEST_P(Pinned, OneTwoAndEightThreadsGiveTheSameResults) {
    // Every window shared among the threads, however small.
    const Case& c = GetParam();
    for (unsigned threads : {1u, 2u, 8u}) {
        ScopedSolverThreads use(threads);
        EXPECT_EQ(run_case(c), c.pinned) << c.name << " on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, Pinned,
    ::testing::Values(
        Case{"coulomb_small", "coulomb", 48, false, 0.0, true, 0, 0.45, 0x450660ec33756bc0ull},
        Case{"coulomb_shared_supply_rain_dmin", "coulomb", 160, true, 0.5, true, 1, 0.3, 0x48c3df1dcf13daf4ull},
        Case{"coulomb_shared", "coulomb", 160, false, 0.0, true, 0, 0.3, 0x84ddd163b44ae310ull},
        Case{"voellmy_small", "voellmy", 48, false, 0.0, true, 0, 0.45, 0xcd249d88d2d86503ull},
        Case{"voellmy_shared_supply_no_cent", "voellmy", 160, true, 0.0, false, 0, 0.3, 0x407b8740e87ac217ull},
        Case{"mcv_small", "mcv", 48, false, 0.0, true, 0, 0.45, 0x7c09a557308dd5dfull},
        Case{"mcv_shared_supply_dmin", "mcv", 160, true, 0.3, true, 0, 0.3, 0x0b98b57278cf0bf5ull}),
    [](const ::testing::TestParamInfo<Case>& case_info) { return std::string(case_info.param.name); });

namespace {

// The Courant limit as written: face velocities from the cell velocities, the largest
// |u| / dx + |v| / dy of the window (NaN when any is NaN), then the step length.
double plain_courant_step(const df::Talvo2D& s, double dt, double cfl) {
    const std::size_t ny = s.h.rows(), nx = s.h.cols();
    auto he = [&](std::size_t i, std::size_t j) { return df::detail::nmax(s.h(i, j), 1e-6); };
    double m = 0.0;
    bool nan = false;
    for (std::size_t i = 0; i < ny; ++i)
        for (std::size_t j = 0; j < nx; ++j) {
            const double u = j + 1 < nx ? (s.uh(i, j) / he(i, j) + s.uh(i, j + 1) / he(i, j + 1)) / 2 : 0.0;
            const double v = i + 1 < ny ? (s.vh(i, j) / he(i, j) + s.vh(i + 1, j) / he(i + 1, j)) / 2 : 0.0;
            const double c = std::fabs(u) / s.dx + std::fabs(v) / s.dy;
            nan = nan || c != c;
            m = c > m ? c : m;
        }
    if (nan) m = std::numeric_limits<double>::quiet_NaN();
    const double dtinv = m / cfl;
    return dtinv > 1 / dt ? 1 / dtinv : dt;
}

struct CourantCase {
    const char* name;
    double scale;  // of the momenta
    double cfl;
    bool nan;   // one momentum NaN
    bool ties;  // every cell the same momenta
};

void PrintTo(const CourantCase& c, std::ostream* os) { *os << c.name; }

class CourantLimit : public ::testing::TestWithParam<CourantCase> {};

}  // namespace

TEST_P(CourantLimit, IsTheExactLargestFaceSpeed) {
    const CourantCase& c = GetParam();
    const std::size_t r = 23, n = 37;
    auto sim = build(Grid(r, n, 0.0), Grid(r, n, 1.5), 0.7, 1.3);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double w = c.ties ? 1.0 : std::sin(0.7 * double(i * n + j)) + 0.3 * std::cos(1.9 * double(j));
            sim.uh(i, j) = c.scale * w;
            sim.vh(i, j) = -0.6 * c.scale * w;
            sim.h(i, j) = 1.5 + 0.25 * std::cos(double(3 * i + j));
        }
    if (c.nan) sim.uh(r / 2, n / 3) = std::numeric_limits<double>::quiet_NaN();
    const double want = plain_courant_step(sim, 0.5, c.cfl);
    df::ConsoleCapture quiet;
    const auto got = sim.step(0.5, c.cfl);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
    if (c.nan)
        EXPECT_EQ(*got, 0.5);
    else
        EXPECT_LT(*got, 0.5);  // every case is limited
}

INSTANTIATE_TEST_SUITE_P(
    Momenta, CourantLimit,
    ::testing::Values(CourantCase{"ordinary", 3.0, 0.3, false, false},
                      CourantCase{"equal_everywhere", 3.0, 0.3, false, true},
                      CourantCase{"tiny_momenta_tiny_courant", 1e-290, 1e-300, false, false},
                      // (momenta of 1e300 overflow in the step itself: a divergence, see step_test)
                      CourantCase{"huge_momenta", 1e150, 0.3, false, false},
                      CourantCase{"nan_momentum", 3.0, 0.3, true, false}),
    [](const ::testing::TestParamInfo<CourantCase>& case_info) { return std::string(case_info.param.name); });
