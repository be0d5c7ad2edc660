// The step against its plain phase-by-phase form (reference_step.hpp): every grid, history value,
// monitor sample and run-time maximum must be the same number, over a table of cases that covers
// the three models, both pressure forms, the centrifugal switch, the Courant limit, walls, the
// source supply, monitor points, hmin and a NaN thickness, with one and with several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "reference_step.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;
using df::TalvoOptions;

namespace {

// One row of the table. It holds the grid shape, the cell sizes, the requested step and Courant
// number, a step count, and a setter that fills both the solver options and the reference model.
// It also holds per-cell generators for bed and body, optional file texts, and an optional change
// to the built state.
struct RefCase {
    const char* name;
    std::size_t rows, cols;
    double dx, dy, dt, cfl;
    int steps;
    std::function<void(TalvoOptions&, RefModel&)> set;
    std::function<double(std::size_t, std::size_t)> bed, body;
    // run_case writes these texts as monitor_points.txt and source_supply.txt into a temporary
    // directory, which it then makes the working directory.
    std::string monitor_file, supply_file;              // written when not empty
    // Runs after the set-up checks but before RefState::from copies the state, so both forms start
    // from the altered grids.
    std::function<void(df::Talvo2D&)> tweak = nullptr;  // changes to the built state
};

// Values are compared exactly, with NaN matching NaN. Because this uses ==, 0.0 and -0.0 also
// count as the same.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <class T>
void expect_same_grid(const df::Grid2D<T>& got, const df::Grid2D<T>& want, const std::string& what) {
    // An ASSERT failure returns only from this helper, so the caller goes on comparing the next
    // grid.
    ASSERT_TRUE(got.same_shape(want)) << what;
    // Only the first five differing cells are reported, so one divergence does not flood the log.
    // The row and column come from the flat index; for example, k = 30 with 14 columns gives (2,
    // 2).
    std::size_t bad = 0;
    for (std::size_t k = 0; k < got.size() && bad < 5; ++k)
        if (!same(double(got.data()[k]), double(want.data()[k]))) {
            ++bad;
            ADD_FAILURE() << what << " at (" << k / got.cols() << ", " << k % got.cols() << "): " << got.data()[k]
                          << " vs " << want.data()[k];
        }
}

void expect_same_list(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    // If the lengths differ, only this list's element-wise comparison is skipped.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(same(got[k], want[k])) << what << "[" << k << "]: " << got[k] << " vs " << want[k];
}

// A rough, inclined bed and a lumpy body: every slope, limiter branch and pressure sign occurs.
double rough_bed(std::size_t i, std::size_t j) {
    // The bed falls by 0.4 per column and 0.15 per row. The sine ripple and the i*j mod 7 term
    // make neighbouring slopes vary irregularly.
    return 50.0 - 0.4 * double(j) - 0.15 * double(i) + 0.3 * std::sin(1.7 * double(i) + 0.9 * double(j)) +
           0.2 * std::cos(2.3 * double(i * j % 7));
}
double lumpy_body(std::size_t i, std::size_t j) {
    const double di = double(i) - 7, dj = double(j) - 6;
    const double r2 = di * di + dj * dj;
    // The body is centred at row 7, column 6 and is nonzero for r2 < 20. At the rim, r2 = 19 gives
    // 1.5 - 19/16 = 0.3125, and the ±0.2 ripple keeps every inside cell positive.
    return r2 < 20 ? 1.5 - r2 / 16 + 0.2 * std::sin(double(i + 3 * j)) : 0.0;
}

// Order matters here: the input files go into a fresh directory, that directory becomes the
// working one, and only then is the solver built. Set-up is checked before the tweak, the tweak is
// applied, the reference copies the state, and then both are stepped in lockstep.
void run_case(const RefCase& c, int threads) {
    testsupport::TempDir dir;
    if (!c.monitor_file.empty()) testsupport::write_text(dir / "monitor_points.txt", c.monitor_file);
    if (!c.supply_file.empty()) testsupport::write_text(dir / "source_supply.txt", c.supply_file);
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture quiet;
    TalvoOptions o;
    RefModel m;
    c.set(o, m);
    const Grid b0 = make_grid(c.rows, c.cols, c.bed), h0 = make_grid(c.rows, c.cols, c.body);
    df::Talvo2D sim(b0, h0, c.dx, c.dy, o);
    {
        // This checks the constructor's derived grids (slopes, cosbeta, initial maxima) against
        // the plain set-up on the untouched input grids.
        const RefState::SetUp want = RefState::set_up(b0, h0, c.dx, c.dy);
        expect_same_grid(sim.b, want.b, "set-up b");
        expect_same_grid(sim.h, want.h, "set-up h");
        expect_same_grid(sim.dbdx, want.dbdx, "set-up dbdx");
        expect_same_grid(sim.dbdy, want.dbdy, "set-up dbdy");
        expect_same_grid(sim.cosbeta, want.cosbeta, "set-up cosbeta");
        expect_same_grid(sim.max_thickness, want.max_thickness, "set-up max_thickness");
        expect_same_grid(sim.max_thickness_time, want.max_thickness_time, "set-up max_thickness_time");
    }
    if (c.tweak) c.tweak(sim);
    // The reference takes the solver's state after any tweak, together with the model parameters
    // filled by c.set.
    RefState ref = RefState::from(sim, m);

    // The thread count takes effect only from here. Construction and set-up therefore run the same
    // way in both tests, and only the steps differ between one and four threads.
    ScopedSolverThreads use(static_cast<unsigned>(threads));
    for (int k = 0; k < c.steps; ++k) {
        // Failures are labelled with a 1-based step number.
        SCOPED_TRACE("step " + std::to_string(k + 1));
        const auto got = sim.step(c.dt, c.cfl);
        const auto want = ref.step(c.dt, c.cfl);
        // A step reports the length it took or nothing. Both forms must agree on which, and when
        // neither steps the loop ends because there is nothing more to compare.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) break;
        // The taken step length must match exactly, so the Courant limit is checked too, not just
        // the grids.
        ASSERT_EQ(*got, *want);
        ASSERT_EQ(sim.t, ref.t);
        expect_same_grid(sim.h, ref.h, "h");
        expect_same_grid(sim.uh, ref.uh, "uh");
        expect_same_grid(sim.vh, ref.vh, "vh");
        expect_same_grid(sim.wh, ref.wh, "wh");
        expect_same_grid(sim.stat, ref.stat, "stat");
        expect_same_grid(sim.max_speed, ref.max_speed, "max_speed");
        expect_same_grid(sim.max_speed_time, ref.max_speed_time, "max_speed_time");
        expect_same_grid(sim.max_thickness, ref.max_thickness, "max_thickness");
        expect_same_grid(sim.max_thickness_time, ref.max_thickness_time, "max_thickness_time");
        expect_same_grid(sim.max_impact, ref.max_impact, "max_impact");
        expect_same_grid(sim.max_impact_time, ref.max_impact_time, "max_impact_time");
        // The loop stops at the first step with any failure, so later steps don't report
        // consequences of the same divergence.
        if (::testing::Test::HasFailure()) break;
    }
    // The records are compared even when stepping stopped early, since they were filled by the
    // steps that did run.
    EXPECT_EQ(sim.reach_boundary, ref.reach_boundary);
    std::size_t q = 0;
    // Series are paired by position. The solver's keyed container is walked in its own order while
    // the reference list is indexed, so the reference must store its series in that same order.
    for (const auto& kv : sim.history) expect_same_list(kv.second, ref.history[q++], kv.first);
    ASSERT_EQ(sim.monitor_log.size(), ref.monitor_log.size());
    q = 0;
    // Monitor series are also paired by position, after the counts have been checked to match.
    for (const auto& kv : sim.monitor_log) {
        const df::MonitorSeries& want = ref.monitor_log[q++];
        expect_same_list(kv.second.time, want.time, kv.first + " time");
        expect_same_list(kv.second.h, want.h, kv.first + " h");
        expect_same_list(kv.second.v, want.v, kv.first + " v");
        expect_same_list(kv.second.impact, want.impact, kv.first + " impact");
    }
}

void voellmy(TalvoOptions& o, RefModel& m) {
    // Chained assignments put the same value into the options and the model, so the two forms
    // cannot get different parameters.
    o.model = m.model = "voellmy";
    o.mu = m.mu = 0.12;
    o.xi = m.xi = 300;
}
void coulomb(TalvoOptions& o, RefModel& m) {
    o.model = m.model = "coulomb";
    o.coh = m.coh = 40;
    o.phi = m.phi = 14.0;
    o.lamb_w = m.lamb_w = 0.3;
}
void mcv(TalvoOptions& o, RefModel& m) {
    o.model = m.model = "mcv";
    o.xi = m.xi = 250;
    o.coh = m.coh = 30;
    o.mu_max = m.mu_max = 0.2;
    // u0 and alpha reach the solver by name through extra but are plain fields on the reference,
    // so each must be set twice with the same number.
    o.extra.set("u0", 1.5);
    m.u0 = 1.5;
    o.extra.set("alpha", 3.0);
    m.alpha = 3.0;
    o.frag_rate = m.frag_rate = 0.4;
}

// Five pairs, including the body's centre pair 7 6 and one pair with a negative entry.
const char* kMonitors = "7 6\n8 9\n0 0\n15 3\n-1 2\n";
// Three text lines followed by time and thickness pairs. Ten steps of 0.1 reach 1.0, past the last
// time 0.7, unless the Courant limit shortens the steps.
const char* kSupply = "supply\ntime thickness\n--\n0.2 5\n0.5 20\n0.7 8\n";

class StepReference : public ::testing::TestWithParam<RefCase> {};

}  // namespace

// Every row of the table runs through both tests. Only the thread count differs, so any gap
// between the one-thread and four-thread results shows up as a mismatch against the same
// reference.
TEST_P(StepReference, OneThreadGivesTheSameNumbersAsThePlainForm) { run_case(GetParam(), 1); }

TEST_P(StepReference, SeveralThreadsGiveTheSameNumbersAsThePlainForm) { run_case(GetParam(), 4); }

// The name callback turns each case's name into the test name, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Cases, StepReference,
                         ::testing::Values(
                             RefCase{"voellmy_cfl", 16, 14, 1.0, 1.5, 0.1, 0.4, 12, voellmy, rough_bed, lumpy_body,
                                     kMonitors, ""},
                             RefCase{"coulomb_dmin_no_cent", 16, 14, 1.0, 1.0, 0.05, 0.3, 12,
                                     [](TalvoOptions& o, RefModel& m) {
                                         coulomb(o, m);
                                         o.dmin = m.dmin = 0.6;
                                         o.cent = m.cent = false;
                                     },
                                     rough_bed, lumpy_body, kMonitors, ""},
                             RefCase{"coulomb_rain_supply", 16, 14, 1.0, 1.0, 0.1, 0.0, 10,
                                     [](TalvoOptions& o, RefModel& m) {
                                         coulomb(o, m);
                                         o.rain = 1;
                                         o.rain_intensity = 50.0;
                                         o.rain_duration = 0.6;
                                         o.alpha_u = m.alpha_u = 2.0;
                                         o.alpha_phi = m.alpha_phi = 1.5;
                                     },
                                     rough_bed, lumpy_body, kMonitors, kSupply},
                             RefCase{"mcv_walls", 16, 14, 2.0, 1.0, 0.08, 0.5, 12, mcv,
                                     [](std::size_t i, std::size_t j) {
                                         // NaN bed cells act as walls: row 12 from column 4
                                         // onward, and the whole last column.
                                         return (i == 12 && j > 3) || j == 13 ? std::nan("") : rough_bed(i, j);
                                     },
                                     lumpy_body, kMonitors, ""},
                             RefCase{"mcv_supply_hmin", 16, 14, 1.0, 1.0, 0.1, 0.5, 10,
                                     [](TalvoOptions& o, RefModel& m) {
                                         mcv(o, m);
                                         o.hmin = m.hmin = 0.3;
                                     },
                                     rough_bed, lumpy_body, kMonitors, kSupply},
                             RefCase{"voellmy_moving_start_negative_cell", 16, 14, 1.0, 1.0, 0.1, 0.45, 10, voellmy,
                                     rough_bed, lumpy_body, kMonitors, kSupply,
                                     [](df::Talvo2D& s) {
                                         for (std::size_t k = 0; k < s.h.size(); ++k) {
                                             // The momenta are proportional to the thickness, so
                                             // the body starts moving while empty cells keep zero
                                             // momentum.
                                             s.uh.data()[k] = s.h.data()[k] * std::sin(double(k));
                                             s.vh.data()[k] = -s.h.data()[k] * std::cos(0.7 * double(k));
                                         }
                                         s.h(15, 13) = -0.25;  // far from the body: cleared by the supply's floor
                                     }},
                             RefCase{"coulomb_nan_cell", 16, 14, 1.0, 1.0, 0.05, 0.3, 4, coulomb, rough_bed, lumpy_body,
                                     kMonitors, "", [](df::Talvo2D& s) { s.h(7, 8) = std::nan(""); }},
                             RefCase{"voellmy_steep_dmin", 16, 14, 1.0, 1.0, 0.05, 0.0, 12,
                                     [](TalvoOptions& o, RefModel& m) {
                                         voellmy(o, m);
                                         o.dmin = m.dmin = 0.2;
                                     },
                                     [](std::size_t i, std::size_t j) { return 3.0 * rough_bed(i, j); }, lumpy_body,
                                     kMonitors, ""},
                             // A thin masked patch far from the body: outside every window, fed by the supply.
                             RefCase{"voellmy_supply_far_thin_patch", 24, 20, 1.0, 1.0, 0.1, 0.4, 10,
                                     [](TalvoOptions& o, RefModel& m) {
                                         voellmy(o, m);
                                         o.hmin = m.hmin = 0.05;
                                     },
                                     rough_bed,
                                     [](std::size_t i, std::size_t j) {
                                         // Outside the lumpy body, (i + j) mod 3 gives thicknesses
                                         // of 0.01, 0.02 or 0.03 in the bottom-right corner. All
                                         // of these are below this case's hmin of 0.05.
                                         return i >= 20 && j >= 16 ? 0.01 * double(1 + (i + j) % 3) : lumpy_body(i, j);
                                     },
                                     "21 17\n7 6\n", kSupply},
                             // A window large enough to be shared among threads.
                             RefCase{"coulomb_large_supply", 150, 130, 1.0, 1.0, 0.1, 0.4, 4, coulomb, rough_bed,
                                     [](std::size_t i, std::size_t j) {
                                         // A thickness of 1.0 ± 0.3 covers the interior with a
                                         // four-cell empty border, so nearly the whole 150 × 130
                                         // grid is active.
                                         return (i > 3 && i < 146 && j > 3 && j < 126)
                                                    ? 1.0 + 0.3 * std::sin(0.2 * double(i * j))
                                                    : 0.0;
                                     },
                                     "70 60\n149 129\n", kSupply},
                             RefCase{"mcv_large", 150, 130, 1.0, 1.0, 0.1, 0.4, 4, mcv, rough_bed,
                                     [](std::size_t i, std::size_t j) {
                                         return (i > 3 && i < 146 && j > 3 && j < 126)
                                                    ? 1.0 + 0.3 * std::sin(0.2 * double(i * j))
                                                    : 0.0;
                                     },
                                     "70 60\n", ""}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });
