// One step: stop test, step length, window, resistance and friction, history, monitors, maxima.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;
using df::TalvoOptions;

namespace {

// Shared with the expected-value formulas; it has to match the solver's gravity for the exact
// comparisons to hold.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double kG = 9.81;

// Newest entry of a history column; only call it after at least one step has recorded.
double last(const df::Talvo2D& s, const char* key) { return s.history.at(key).back(); }

}  // namespace

// When no cell is thicker than hmin, the step prints the warning, sets reach_boundary and returns
// no value, leaving the time and every history column untouched.
TEST(SolverStep, NothingThickerThanHminEndsTheRun) {
    auto sim = build(Grid(4, 4), Grid(4, 4, 0.0), 1.0, 1.0);
    df::ConsoleCapture cap;
    EXPECT_FALSE(sim.step(0.1).has_value());
    EXPECT_EQ(cap.text(), "⚠️ 所有单元厚度均小于 hmin，模拟自动结束。\n");
    EXPECT_TRUE(sim.reach_boundary);
    EXPECT_EQ(sim.t, 0.0);
    for (const auto& kv : sim.history) EXPECT_TRUE(kv.second.empty());
}

// hmin is 1 and every finite cell is 0.5. The NaN cell does not count as thicker, so the run ends
// just as it would with no NaN.
TEST(SolverStep, NaNCellsCountAsNotThicker) {
    auto sim = build(Grid(3, 3), Grid(3, 3, 0.5), 1.0, 1.0, [] {
        TalvoOptions o;
        o.hmin = 1.0;
        return o;
    }());
    sim.h(1, 1) = NaN;
    df::ConsoleCapture cap;
    EXPECT_FALSE(sim.step(0.1).has_value());
    EXPECT_TRUE(sim.reach_boundary);
}

class SolverBadStepLength : public ::testing::TestWithParam<double> {};

// The second argument is the CFL number. A step length that is not a positive finite number throws
// before any state, time or history changes.
TEST_P(SolverBadStepLength, IsAnInvalidValueErrorAndChangesNothing) {
    auto sim = build(Grid(4, 4), Grid(4, 4, 1.0), 1.0, 1.0);
    const Grid h0 = sim.h;
    EXPECT_THROW(sim.step(GetParam(), 0.5), df::InvalidValue);
    EXPECT_EQ(sim.h, h0);
    EXPECT_EQ(sim.t, 0.0);
    EXPECT_TRUE(sim.history.at("time").empty());
}

INSTANTIATE_TEST_SUITE_P(Values, SolverBadStepLength,
                         ::testing::Values(0.0, -0.1, NaN, std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity()));

// The requested step, the CFL number, and the step length the solver is expected to take.
struct CflCase {
    double dt, cfl, taken;
};

class SolverStepLength : public ::testing::TestWithParam<CflCase> {};

// The limit is cfl/4 s: cfl 0.5 gives 0.125, so dt 1.0 is cut, while dt 0.1 and 0.125 pass
// unchanged. cfl 2 gives 0.5. A CFL of 0 or below leaves dt as given.
TEST_P(SolverStepLength, IsDtOrTheCourantLimit) {
    // Uniform sheet moving east at 2 m/s on 0.5 m cells: max(|u|/dx + |v|/dy) = 4 per second.
    auto sim = build(Grid(5, 6), Grid(5, 6, 1.0), 0.5, 0.25);
    sim.uh.fill(2.0);
    df::ConsoleCapture quiet;
    // The step returns the length it took, and t advances by exactly that length.
    EXPECT_DOUBLE_EQ(sim.step(GetParam().dt, GetParam().cfl).value(), GetParam().taken);
    EXPECT_DOUBLE_EQ(sim.t, GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, SolverStepLength,
                         ::testing::Values(CflCase{1.0, 0.0, 1.0}, CflCase{1.0, -1.0, 1.0}, CflCase{1.0, 0.5, 0.125},
                                           CflCase{0.1, 0.5, 0.1}, CflCase{0.125, 0.5, 0.125}, CflCase{1.0, 2.0, 0.5}));

// With no velocity there is no Courant limit, so the requested 0.7 comes back unchanged.
TEST(SolverStep, ZeroVelocitiesLeaveDtUnchanged) {
    auto sim = build(Grid(3, 3), Grid(3, 3, 1.0), 1.0, 1.0);
    df::ConsoleCapture quiet;
    EXPECT_EQ(sim.step(0.7, 0.3).value(), 0.7);
}

// The window is the active cells' bounding box grown by 2 cells: a lone cell gives 25 cells in
// the interior and 9 in a corner. The first step's pressure is non-zero only in the wet cell, so
// the window mean of the friction part is that cell's value divided by the window's area.
struct WindowCase {
    std::size_t row, col;
    double cells;
};

class SolverWindow : public ::testing::TestWithParam<WindowCase> {};

// coh is 0, so the friction part is only g·h·tan30° in the single wet cell. Clipping the grown box
// at the edges gives 5×5 = 25 at (4,4), 3×3 = 9 at a corner, 3×5 = 15 at (0,4) and 4×4 = 16 at
// (1,1).
TEST_P(SolverWindow, HistoryMeansAreTakenOverTheGrownBoundingBox) {
    Grid h(9, 9, 0.0);
    h(GetParam().row, GetParam().col) = 2.0;
    TalvoOptions o;
    o.coh = 0;
    auto sim = build(Grid(9, 9), h, 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.01);
    const double cell = kG * 2.0 * std::tan(30.0 * M_PI / 180);
    EXPECT_NEAR(last(sim, "tau_mu_p"), cell / GetParam().cells, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cells, SolverWindow,
                         ::testing::Values(WindowCase{4, 4, 25}, WindowCase{0, 0, 9}, WindowCase{8, 8, 9},
                                           WindowCase{0, 4, 15}, WindowCase{1, 1, 16}));

// The pressure is divided by max(1 + s, dmin). Here that is 2, so the expected mean is
// 9.81·2/2·tan30°/25 over the 25-cell window.
TEST(SolverStep, PressureFormWithDminDividesByTheBoundedDenominator) {
    Grid h(9, 9, 0.0);
    h(4, 4) = 2.0;
    TalvoOptions o;
    o.coh = 0;
    o.dmin = 2.0;  // flat bed: 1 + s = 1, bounded below by 2
    auto sim = build(Grid(9, 9), h, 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.01);
    EXPECT_NEAR(last(sim, "tau_mu_p"), kG * 2.0 / 2.0 * std::tan(M_PI / 6) / 25, 1e-12);
}

// ---------------------------------------------------------------- resistance and friction

// A uniform sheet 1 m thick moving east at 1 m/s on a flat bed: the middle cell keeps its
// thickness and sees no slope, so its momentum changes by the resistance alone.
struct ResistCase {
    // The name labels the case, set changes the options, and tau gives the expected resistance
    // from thickness and momentum.
    const char* name;
    std::function<void(TalvoOptions&)> set;
    std::function<double(double h, double mo)> tau;  // expected resistance at t = 0
};

class SolverResistance : public ::testing::TestWithParam<ResistCase> {};

// Cell (4,4) sits in the middle of a uniform 9×9 sheet, so it keeps h = 1, cosβ is 1 and only
// resistance changes uh. stat reads 1 while the cell still moves and 0 once it has stopped.
TEST_P(SolverResistance, SlowsTheFlowByTauDtOverCosBeta) {
    TalvoOptions o;
    GetParam().set(o);
    auto sim = build(Grid(9, 9), Grid(9, 9, 1.0), 1.0, 1.0, o);
    sim.uh.fill(1.0);
    const double dt = 0.01;
    df::ConsoleCapture quiet;
    sim.step(dt);
    const double tau = GetParam().tau(1.0, 1.0);
    // Resistance can bring the momentum to zero but never reverses it.
    const double expected = std::max(1.0 - tau * dt, 0.0);
    EXPECT_NEAR(sim.uh(4, 4), expected, 1e-12);
    EXPECT_EQ(sim.vh(4, 4), 0.0);
    EXPECT_EQ(sim.stat(4, 4), expected > 0 ? 1.0 : 0.0);
    EXPECT_EQ(sim.h(4, 4), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SolverResistance,
    ::testing::Values(
        // Turbulent term g u² / xi (with rho it would be 1800 times stronger and stop the flow).
        ResistCase{"voellmy",
                   [](TalvoOptions& o) {
                       o.model = "voellmy";
                       o.mu = 0.1;
                       o.xi = 100;
                   },
                   [](double h, double mo) {
                       // u = 1/(1 + 1e-6). tau ≈ 0.1·9.81 + 9.81/100 ≈ 1.079, so uh after 0.01 s
                       // is about 0.989.
                       const double u = mo / (h + 1e-6);
                       return 0.1 * kG * h + kG * u * u / 100;
                   }},
        ResistCase{"voellmy_stops",
                   [](TalvoOptions& o) {
                       // 20·9.81·1·0.01 ≈ 1.96 exceeds the momentum of 1, so uh clips to 0. The
                       // turbulent term is left out of the expected value because the result is 0
                       // either way.
                       o.model = "voellmy";
                       o.mu = 20.0;
                   },
                   [](double h, double) { return 20.0 * kG * h; }},
        ResistCase{"coulomb",
                   [](TalvoOptions& o) {
                       o.coh = 90;
                       o.phi = 10.0;
                       o.lamb_w = 0.2;
                   },
                   [](double h, double) { return 90.0 / 1800 + kG * h * std::tan(10 * M_PI / 180) * 0.8; }},
        ResistCase{"coulomb_clipped",
                   [](TalvoOptions& o) {
                       // The expected value shows both settings clipped: phi 0 is raised to 1° and
                       // lamb_w 1.5 is lowered to 0.99.
                       o.coh = 0;
                       o.phi = 0.0;
                       o.lamb_w = 1.5;
                   },
                   [](double h, double) { return kG * h * std::tan(1 * M_PI / 180) * (1 - 0.99); }},
        ResistCase{"mcv",
                   [](TalvoOptions& o) {
                       o.model = "mcv";
                       o.xi = 50;
                       o.coh = 100;
                       o.extra.set("u0", 4.0);
                       o.extra.set("w", 0.3);
                       o.extra.set("r", 0.2);
                   },
                   [](double h, double mo) {
                       // With u ≈ 1 and u0 = 4, f(u) = 0.75, so lam = 0.2 + 0.8·(0.225 + 0.7) =
                       // 0.94. mu is the 0.25 maximum while Br is 0.
                       const double u = mo / (h + 1e-6);
                       const double fu = 1 - u / 4.0;
                       const double lam = 0.2 + 0.8 * (0.3 * fu + 0.7 * 1.0);  // Br = 0 at t = 0
                       return 0.25 * kG * h + lam * 100.0 / 1800 + (1 - lam) * kG * u * u / 50;
                   }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The 0.2 m cell is thinner than hmin 0.5, so the cohesion that stops the wet cell does not zero
// its momentum, and its motion flag still reads 0.
TEST(SolverStep, ACellBelowHminKeepsItsMomentumThroughTheLimiter) {
    TalvoOptions o;
    o.hmin = 0.5;
    o.coh = 1e6;  // would stop any moving cell
    Grid h(7, 7, 0.0);
    h(3, 3) = 1.0;
    auto sim = build(Grid(7, 7), h, 1.0, 1.0, o);
    sim.h(3, 4) = 0.2;  // thin neighbour carrying momentum
    sim.vh(3, 4) = 0.3;
    df::ConsoleCapture quiet;
    sim.step(1e-3);
    EXPECT_EQ(sim.uh(3, 3), 0.0);
    EXPECT_EQ(sim.stat(3, 3), 0.0);
    EXPECT_NE(sim.vh(3, 4), 0.0);
    EXPECT_EQ(sim.stat(3, 4), 0.0);
}

// The bed falls eastward and mu is 0, so the body starts moving. The state is then rewritten by
// hand, state_written is called before the next step, and only cells inside the new window around
// (25,25) may read as moving.
TEST(SolverStep, MotionFlagsOutsideTheWindowAreZero) {
    TalvoOptions o;
    o.model = "voellmy";
    o.mu = 0.0;
    Grid b = make_grid(30, 30, [](std::size_t, std::size_t j) { return -double(j); });
    Grid h(30, 30, 0.0);
    for (std::size_t i = 2; i < 8; ++i)
        for (std::size_t j = 2; j < 8; ++j) h(i, j) = 1.0;
    auto sim = build(b, h, 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.05);
    sim.step(0.05);
    double moving = 0;
    for (double v : sim.stat.values()) moving += v;
    ASSERT_GT(moving, 0);
    // Move the body far away: the old cells leave the window and must read 0.
    sim.h.fill(0.0);
    sim.uh.fill(0.0);
    sim.vh.fill(0.0);
    sim.wh.fill(0.0);
    sim.h(25, 25) = 1.0;
    sim.state_written();
    sim.step(0.05);
    for (std::size_t i = 0; i < 30; ++i)
        for (std::size_t j = 0; j < 30; ++j)
            if (i < 23 || j < 23) {
                EXPECT_EQ(sim.stat(i, j), 0.0) << i << "," << j;
            }
}

// A NaN cell next to the body stays NaN through a step that otherwise runs normally.
TEST(SolverStep, ANaNThicknessStaysNaN) {
    Grid h(7, 7, 0.0);
    h(3, 3) = 1.0;
    auto sim = build(Grid(7, 7), h, 1.0, 1.0);
    sim.h(3, 4) = NaN;
    df::ConsoleCapture quiet;
    ASSERT_TRUE(sim.step(0.01).has_value());
    EXPECT_TRUE(std::isnan(sim.h(3, 4)));
}

// ---------------------------------------------------------------- history

TEST(SolverHistory, VoellmyLeavesTheOtherModelsColumnsNaN) {
    TalvoOptions o;
    o.model = "voellmy";
    Grid h(6, 6, 0.0);
    h(2, 2) = 1.0;
    auto sim = build(Grid(6, 6), h, 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.1);
    sim.step(0.1);
    for (const char* k :
         {"D50", "lambda", "mu", "Br", "tau_lam_c", "tau_coh", "lambda_w_eff", "phi_eff_deg", "rain_factor"})
        for (double v : sim.history.at(k)) EXPECT_TRUE(std::isnan(v)) << k;
    EXPECT_EQ(sim.history.at("time"), (std::vector<double>{0.0, 0.1}));
    for (const char* k : {"tau_mu_p", "tau_dyn", "tau"}) EXPECT_FALSE(std::isnan(last(sim, k))) << k;
    EXPECT_EQ(last(sim, "tau_dyn") + last(sim, "tau_mu_p"), last(sim, "tau"));
}

// Without rain the base values are clipped: lamb_w −0.5 becomes 0 and phi 95 becomes 89. Both
// tau_lam_c and tau_coh equal coh/rho = 900/1800 = 0.5.
TEST(SolverHistory, CoulombWithoutRainRecordsTheBaseValuesClipped) {
    TalvoOptions o;
    o.coh = 900;
    o.phi = 95.0;
    o.lamb_w = -0.5;
    auto sim = build(Grid(4, 4), Grid(4, 4, 1.0), 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.1);
    EXPECT_EQ(last(sim, "rain_factor"), 0.0);
    EXPECT_EQ(last(sim, "lambda_w_eff"), 0.0);
    EXPECT_EQ(last(sim, "phi_eff_deg"), 89.0);
    EXPECT_EQ(last(sim, "tau_lam_c"), 0.5);
    EXPECT_EQ(last(sim, "tau_coh"), 0.5);
    for (const char* k : {"D50", "lambda", "mu", "Br", "tau_dyn"}) EXPECT_TRUE(std::isnan(last(sim, k))) << k;
}

// The first step is recorded at t = 0, so its rain factor is 0. The second is recorded at t = 10:
// R = 10·min(10, 100) = 100. Then lambda_w_eff = 0.1 + (0.99 − 0.1)(1 − e^−r) and phi =
// 30·e^(−0.5·r).
TEST(SolverHistory, CoulombRainWeakensAfterTheFirstStep) {
    TalvoOptions o;
    o.rain = 1;
    o.rain_intensity = 10.0;
    o.rain_duration = 100.0;
    o.alpha_u = 1.0;
    o.alpha_phi = 0.5;
    o.lamb_w = 0.1;
    auto sim = build(Grid(4, 4), Grid(4, 4, 1.0), 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(10.0);
    sim.step(10.0);
    const double r = 0.028 * std::pow(100.0, 0.36);
    EXPECT_EQ(sim.history.at("rain_factor")[0], 0.0);  // time 0
    EXPECT_DOUBLE_EQ(last(sim, "rain_factor"), r);
    EXPECT_DOUBLE_EQ(last(sim, "lambda_w_eff"), 0.1 + 0.89 * (1 - std::exp(-r)));
    EXPECT_DOUBLE_EQ(last(sim, "phi_eff_deg"), 30.0 * std::exp(-0.5 * r));
}

// At t = 0, D50 equals D0, Br is 0 and mu is mu_max. At t = 1, D50 = Dmin + (D0 −
// Dmin)·e^(−0.05·1), Br = (D0 − D50)/(D0 − Dmin), and mu = 0.1 + 0.15·e^(−alpha·Br) with alpha =
// 2.
TEST(SolverHistory, McvStartsAtTheInitialGrainSize) {
    TalvoOptions o;
    o.model = "mcv";
    o.extra.set("alpha", 2.0);
    auto sim = build(Grid(4, 4), Grid(4, 4, 1.0), 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(1.0);
    EXPECT_DOUBLE_EQ(last(sim, "D50"), 0.02);
    EXPECT_NEAR(last(sim, "Br"), 0.0, 1e-15);
    EXPECT_NEAR(last(sim, "mu"), 0.25, 1e-15);
    sim.step(1.0);
    const double d50 = 0.002 + 0.018 * std::exp(-0.05 * 1.0);
    const double br = (0.02 - d50) / 0.018;
    EXPECT_DOUBLE_EQ(last(sim, "D50"), d50);
    EXPECT_NEAR(last(sim, "Br"), br, 1e-12);
    EXPECT_NEAR(last(sim, "mu"), 0.1 + 0.15 * std::exp(-2.0 * br), 1e-12);
    EXPECT_EQ(last(sim, "tau_lam_c"), last(sim, "tau_coh"));
    for (const char* k : {"lambda_w_eff", "phi_eff_deg", "rain_factor"}) EXPECT_TRUE(std::isnan(last(sim, k)));
}

// ---------------------------------------------------------------- monitor points

TEST(SolverMonitor, SamplesTheWrittenBackCellsBeforeTheAdvance) {
    // Each line of the file is a row and column, named point_1 to point_4 in order. Row 9 of a
    // 9-row grid and column −1 lie outside the grid, so those points are listed but never sampled.
    testsupport::TempDir dir;
    testsupport::write_text(dir / "monitor_points.txt", "5 5\n9 0\n0 -1\n2 8\n");
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture quiet;
    const Grid b = make_grid(9, 9, [](std::size_t, std::size_t j) { return -0.3 * double(j); });
    Grid h(9, 9, 0.0);
    h(5, 5) = 2.0;
    df::TalvoOptions o;
    o.model = "voellmy";
    o.mu = 0.05;
    df::Talvo2D sim(b, h, 1.0, 1.0, o);
    sim.step(0.1);
    sim.step(0.1);
    const auto& p1 = sim.monitor_log.at("point_1");
    ASSERT_EQ(p1.time.size(), 2u);
    EXPECT_EQ(p1.time, sim.history.at("time"));
    // The second sample equals the grids as they stand after the second step. Speed divides
    // momentum by h + 1e-8.
    const double hv = sim.h(5, 5);
    const double vx = sim.uh(5, 5) / (hv + 1e-8), vy = sim.vh(5, 5) / (hv + 1e-8);
    const double v = std::sqrt(vx * vx + vy * vy);
    EXPECT_EQ(p1.h[1], hv);
    EXPECT_EQ(p1.v[1], v);
    // The monitor's impact is h·v² and has no density in it.
    EXPECT_EQ(p1.impact[1], hv * (v * v));
    EXPECT_GT(v, 0.0);
    EXPECT_TRUE(sim.monitor_log.at("point_2").time.empty());  // row ny
    EXPECT_TRUE(sim.monitor_log.at("point_3").time.empty());  // column -1
    const auto& dry = sim.monitor_log.at("point_4");
    EXPECT_EQ(dry.h, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(dry.v, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(dry.impact, (std::vector<double>{0.0, 0.0}));
}

// A thin cell away from the body keeps its state through the step; its impact sample is the
// thickness times the squared speed, formed as h·(v·v) (the grouping changes the last digit).
struct ImpactCase {
    // Thickness below hmin and eastward momentum of the far cell.
    double h, uh;
};

class SolverMonitorImpact : public ::testing::TestWithParam<ImpactCase> {};

// The body at (2,2) grown by 2 cells covers rows and columns 0 to 4, so (9,9) lies outside the
// window and, being thinner than hmin, keeps its state until it is sampled.
TEST_P(SolverMonitorImpact, IsThicknessTimesTheSquaredSpeed) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "monitor_points.txt", "9 9\n");
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture quiet;
    Grid h(12, 12, 0.0);
    h(2, 2) = 1.0;
    df::TalvoOptions o;
    o.hmin = 0.01;
    df::Talvo2D sim(Grid(12, 12), h, 1.0, 1.0, o);
    sim.h(9, 9) = GetParam().h;  // thinner than hmin, outside the window
    sim.uh(9, 9) = GetParam().uh;
    sim.step(0.1);
    const double v = GetParam().uh / (GetParam().h + 1e-8);
    // Makes sure the chosen numbers really separate h·(v·v) from (h·v)·v, so the next check tests
    // the grouping.
    ASSERT_NE(GetParam().h * (v * v), GetParam().h * v * v);  // the case tells the groupings apart
    EXPECT_EQ(sim.monitor_log.at("point_1").v.at(0), v);
    EXPECT_EQ(sim.monitor_log.at("point_1").impact.at(0), GetParam().h * (v * v));
}

INSTANTIATE_TEST_SUITE_P(Cells, SolverMonitorImpact,
                         ::testing::Values(ImpactCase{0.009, 0.001}, ImpactCase{0.003, 0.0021},
                                           ImpactCase{0.002, 0.0017}));

// ---------------------------------------------------------------- run-time maxima

TEST(SolverMaxima, TimesAreTheTimeAfterTheStep) {
    // Frictionless flow down a bed falling 0.5 per column, with rho 2000. Maxima times record t
    // after the step, while thickness keeps time 0 because it has not grown yet.
    const Grid b = make_grid(9, 9, [](std::size_t, std::size_t j) { return -0.5 * double(j); });
    Grid h(9, 9, 0.0);
    h(4, 4) = 2.0;
    df::TalvoOptions o;
    o.model = "voellmy";
    o.mu = 0.0;
    o.rho = 2000;
    auto sim = build(b, h, 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    sim.step(0.25);
    EXPECT_EQ(sim.max_speed_time(4, 4), 0.25f);
    EXPECT_EQ(sim.max_impact_time(4, 4), 0.25f);
    EXPECT_EQ(sim.max_thickness_time(4, 4), 0.0f);  // unchanged in the first step
    EXPECT_EQ(sim.max_speed_time(4, 5), -1.0f);
    // The thickness of (4,4) is still 2 after the first step, so speed is |momentum|/2. The
    // maximum impact is rho·h·speed², unlike the monitor's h·v².
    const double spd = std::sqrt(sim.uh(4, 4) * sim.uh(4, 4) + sim.vh(4, 4) * sim.vh(4, 4)) / 2.0;
    EXPECT_EQ(sim.max_speed(4, 4), static_cast<float>(spd));
    EXPECT_EQ(sim.max_impact(4, 4), static_cast<float>(2000 * 2.0 * spd * spd));
    sim.step(0.25);
    // Mass reaches the east neighbour only during the second step, which ends at t = 0.5.
    EXPECT_EQ(sim.max_thickness_time(4, 5), 0.5f);  // first reached in the second step
    EXPECT_GT(sim.max_thickness(4, 5), 0.0f);
}

TEST(SolverMaxima, ABodyAtRestKeepsItsTimeOfMaximumThickness) {
    // 0.7 rounds down in single precision: compared in double the unchanged thickness would
    // count as a new maximum at every step.
    ASSERT_LT(static_cast<double>(0.7f), 0.7);
    // On a flat bed the sheet never moves, so speed and impact times stay −1 and the thickness
    // time stays at its start value of 0.
    auto sim = build(Grid(6, 6), Grid(6, 6, 0.7), 1.0, 1.0);
    df::ConsoleCapture quiet;
    for (int k = 0; k < 5; ++k) sim.step(0.5);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(sim.max_thickness_time(i, j), 0.0f);
            EXPECT_EQ(sim.max_speed_time(i, j), -1.0f);
            EXPECT_EQ(sim.max_impact_time(i, j), -1.0f);
        }
}

// ---------------------------------------------------------------- centrifugal correction

// A uniform sheet on a plane falling eastward, with horizontal momentum: moving west it presses
// into the bed and gains pressure hcdt·cosβ/dt; moving east it leaves the bed, and the
// correction, which would make the pressure negative, leaves none (no friction at all).
struct CentCase {
    // The name labels the case, uh is the starting east momentum, and gain gives the expected
    // difference in |m|.
    const char* name;
    double uh;
    std::function<double(double cb, double hcdt)> gain;  // |m| without minus |m| with correction
};

class SolverCentrifugal : public ::testing::TestWithParam<CentCase> {};

TEST_P(SolverCentrifugal, ChangesThePressureOfTheFriction) {
    // coh is 0, so friction is only pressure·tanφ and the correction shows up through the pressure
    // alone.
    const double slope = 0.1, dt = 0.01, tan_phi = std::tan(10 * M_PI / 180);
    const Grid b = make_grid(9, 15, [&](std::size_t, std::size_t j) { return -slope * double(j); });
    auto magnitude_after_step = [&](bool cent) {
        TalvoOptions o;
        o.coh = 0;
        o.phi = 10.0;
        o.cent = cent;
        auto sim = build(b, Grid(9, 15, 1.0), 1.0, 1.0, o);
        sim.uh.fill(GetParam().uh);
        df::ConsoleCapture quiet;
        sim.step(dt);
        // The magnitude includes the momentum normal to the bed, so the comparison catches
        // friction in all three components.
        return std::sqrt(sim.uh(4, 7) * sim.uh(4, 7) + sim.vh(4, 7) * sim.vh(4, 7) + sim.wh(4, 7) * sim.wh(4, 7));
    };
    const double cb = 1 / std::sqrt(1 + slope * slope);
    // cb = 1/√1.01 ≈ 0.995 and hcdt = uh·(−0.1)·cb, which is about +0.199 for the westward case
    // and −0.199 for the eastward case.
    const double hcdt = GetParam().uh * -slope * cb;
    const double expected = GetParam().gain(cb, hcdt) * tan_phi;
    EXPECT_NEAR(magnitude_after_step(false) - magnitude_after_step(true), expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Directions, SolverCentrifugal,
                         ::testing::Values(CentCase{"into_the_bed", -2.0,
                                                    [](double cb, double hcdt) {
                                                        // Pressure gained is hcdt·cb/dt; times dt/cb it
                                                        // becomes the extra momentum lost, which simplifies
                                                        // to hcdt·tanφ.
                                                        return hcdt * cb / 0.01 * 0.01 / cb;
                                                    }},
                                           CentCase{"away_from_the_bed", 2.0,
                                                    [](double cb, double) { return -(kG * cb * cb) * 0.01 / cb; }}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });
