// Construction: grids taken over and cleaned, slopes, maxima, parameter sets, start-up report,
// rain configuration and the refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;
using df::TalvoOptions;

namespace {

// Quiet NaN used to mark bed and thickness cells that are not finite; the cleaning checks expect
// such cells to come out as walls or zero thickness.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

Grid flat(std::size_t r, std::size_t c, double v = 0.0) { return Grid(r, c, v); }

}  // namespace

// Runs in an empty temporary folder so that neither the monitor file nor the supply file is found,
// and compares the whole constructor output with the six default lines: the coulomb parameter set
// and the two skip warnings.
TEST(SolverSetup, DefaultCoulombReportIsExactlyTheStartUpLines) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // The capture has to be live before the solver is built, because the constructor itself prints
    // the report.
    df::ConsoleCapture cap;
    df::Talvo2D sim(flat(4, 4), flat(4, 4, 1.0), 1.0, 1.0);
    EXPECT_EQ(cap.text(),
              "======= 阻 力 模 型 =======\n"
              "阻力模型选择: coulomb 参数: {'coh': 2000, 'phi': 30.0, 'lamb_w': 0.0}\n"
              "======= 监 测 点 位 =======\n"
              "⚠️ 未找到监测点文件 monitor_points.txt，跳过监测点记录\n"
              "======= 物 源 补 充 =======\n"
              "⚠️ 未找到物源补充文件 source_supply.txt，跳过物源补充\n");
    // With no monitor or supply file present, the monitor lists stay empty, supply is off and no
    // source mask is made.
    EXPECT_EQ(sim.model, "coulomb");
    EXPECT_TRUE(sim.monitor_points.empty());
    EXPECT_TRUE(sim.monitor_log.empty());
    EXPECT_FALSE(sim.use_source_supply);
    EXPECT_FALSE(sim.source_mask.has_value());
}

// The name labels the generated test, set changes the options, and line is the exact second line
// of the start-up report.
struct ParamCase {
    const char* name;
    std::function<void(TalvoOptions&)> set;
    const char* line;
};

class SolverParameterLine : public ::testing::TestWithParam<ParamCase> {};

// Only the parameter line is checked; the header and the monitor and supply lines are covered by
// the default test.
TEST_P(SolverParameterLine, PrintsTheModelsParameterSetInKeyOrder) {
    TalvoOptions o;
    GetParam().set(o);
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture cap;
    df::Talvo2D sim(flat(3, 3), flat(3, 3), 1.0, 1.0, o);
    const std::string text = cap.text();
    // Start of the second line, just past the header line's newline; the slice runs up to the next
    // newline.
    const auto a = text.find('\n') + 1;
    EXPECT_EQ(text.substr(a, text.find('\n', a) - a), GetParam().line);
}

// The expected lines pin the number format: defaults given as integers print bare (xi 200), reals
// set by the caller keep their decimal point (500.0), 1e-6 prints as 1e-06, and the mcv set takes
// alpha and w from the extra map.
INSTANTIATE_TEST_SUITE_P(
    Models, SolverParameterLine,
    ::testing::Values(ParamCase{"voellmy_defaults", [](TalvoOptions& o) { o.model = "voellmy"; },
                                "阻力模型选择: voellmy 参数: {'mu': 0.6, 'xi': 200}"},
                      ParamCase{"voellmy_floats",
                                [](TalvoOptions& o) {
                                    o.model = "voellmy";
                                    o.mu = 0.15;
                                    o.xi = 500.0;
                                },
                                "阻力模型选择: voellmy 参数: {'mu': 0.15, 'xi': 500.0}"},
                      ParamCase{"coulomb_ignores_extra",
                                [](TalvoOptions& o) {
                                    // Coulomb prints only coh, phi and lamb_w, so these extra keys
                                    // must not show up in its line.
                                    o.extra.set("alpha", 3.0);
                                    o.extra.set("h_dry", 1e-4);
                                    o.coh = 1e-6;
                                },
                                "阻力模型选择: coulomb 参数: {'coh': 1e-06, 'phi': 30.0, 'lamb_w': 0.0}"},
                      ParamCase{"mcv_defaults", [](TalvoOptions& o) { o.model = "mcv"; },
                                "阻力模型选择: mcv 参数: {'mu_min': 0.1, 'mu_max': 0.25, 'xi': 200, 'coh': 2000, "
                                "'D0': 0.02, 'Dmin': 0.002, 'frag_rate': 0.05, 'alpha': 5.0, 'u0': 10.0, "
                                "'r': 0.1, 'w': 0.5}"},
                      ParamCase{"mcv_extra_alpha",
                                [](TalvoOptions& o) {
                                    o.model = "mcv";
                                    o.extra.set("alpha", 3.0);
                                    // An integer stored in the extra map prints as 1, not 1.0.
                                    o.extra.set("w", 1);
                                },
                                "阻力模型选择: mcv 参数: {'mu_min': 0.1, 'mu_max': 0.25, 'xi': 200, 'coh': 2000, "
                                "'D0': 0.02, 'Dmin': 0.002, 'frag_rate': 0.05, 'alpha': 3.0, 'u0': 10.0, "
                                "'r': 0.1, 'w': 1}"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Bed values are i·10 + j. Non-finite bed cells become walls one million above the largest finite
// bed value, and their thickness is set to zero while other cells keep 2.0.
TEST(SolverSetup, NonFiniteBedCellsBecomeWallsWithoutThickness) {
    Grid b = make_grid(3, 4, [](std::size_t i, std::size_t j) { return double(i * 10 + j); });
    b(1, 0) = NaN;
    // Overwriting this corner removes the value 23, so the largest finite value left is 22.
    b(2, 3) = -Inf;
    Grid h(3, 4, 2.0);
    const auto sim = build(b, h, 1.0, 1.0);
    const double wall = 22.0 + 1e6;  // largest finite value (row 2, column 2) + 1e6
    EXPECT_EQ(sim.b(1, 0), wall);
    EXPECT_EQ(sim.b(2, 3), wall);
    EXPECT_EQ(sim.h(1, 0), 0.0);
    EXPECT_EQ(sim.h(2, 3), 0.0);
    EXPECT_EQ(sim.h(0, 0), 2.0);
    // The cell east of the wall sees the wall in its slope.
    EXPECT_EQ(sim.dbdx(1, 1), (sim.b(1, 2) - wall) / 2.0);
}

// Bed height equals the column index and dx is 2, so an interior x slope is (j+1 − (j−1)) / (2·2)
// = 0.5. Edge columns are 0, and with only two rows there is no interior row for the y slope.
TEST(SolverSetup, BedSlopesAreCentralDifferencesWithZeroEdges) {
    const Grid b = make_grid(2, 5, [](std::size_t, std::size_t j) { return double(j); });
    const auto sim = build(b, Grid(2, 5), 2.0, 2.0);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sim.dbdx(i, 0), 0.0);
        EXPECT_EQ(sim.dbdx(i, 4), 0.0);
        for (std::size_t j = 1; j < 4; ++j) EXPECT_EQ(sim.dbdx(i, j), 0.5);
        for (std::size_t j = 0; j < 5; ++j) {
            EXPECT_EQ(sim.dbdy(i, j), 0.0);  // two rows: no interior row
            // cosβ is 1/√(1 + 0.25) in interior columns and 1 at the edges.
            EXPECT_DOUBLE_EQ(sim.cosbeta(i, j), 1.0 / std::sqrt(1.0 + sim.dbdx(i, j) * sim.dbdx(i, j)));
        }
    }
}

// NaN and Inf thickness become 0. The time of maximum thickness starts at 0 only for cells thicker
// than 1e-6; exactly 1e-6 stays at −1. The maxima are stored in single precision.
TEST(SolverSetup, NonFiniteThicknessBecomesZeroAndMaximaStartFromTheCleanedBody) {
    Grid h(1, 5, 0.0);
    h(0, 0) = NaN;
    h(0, 1) = Inf;
    h(0, 2) = 1e-6;
    h(0, 3) = 1.1e-6;
    h(0, 4) = 0.7;
    const auto sim = build(Grid(1, 5), h, 1.0, 1.0);
    EXPECT_EQ(sim.h(0, 0), 0.0);
    EXPECT_EQ(sim.h(0, 1), 0.0);
    EXPECT_EQ(sim.max_thickness_time(0, 2), -1.0f);
    EXPECT_EQ(sim.max_thickness_time(0, 3), 0.0f);
    EXPECT_EQ(sim.max_thickness(0, 4), 0.7f);
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(sim.max_speed(0, j), 0.0f);
        EXPECT_EQ(sim.max_speed_time(0, j), -1.0f);
        EXPECT_EQ(sim.max_impact(0, j), 0.0f);
        EXPECT_EQ(sim.max_impact_time(0, j), -1.0f);
        EXPECT_EQ(sim.uh(0, j), 0.0);
        EXPECT_EQ(sim.stat(0, j), 0.0);
    }
    // A fresh solver starts at time 0 and has not yet reached the boundary.
    EXPECT_EQ(sim.t, 0.0);
    EXPECT_FALSE(sim.reach_boundary);
}

// The history keeps its columns in this fixed insertion order, and each column starts with no
// entries.
TEST(SolverSetup, HistoryHasThirteenEmptyListsInOrder) {
    const auto sim = build(Grid(3, 3), Grid(3, 3), 1.0, 1.0);
    const std::vector<std::string> keys = {"time",         "D50",         "lambda",     "mu",      "Br",
                                           "tau_lam_c",    "tau_mu_p",    "tau_dyn",    "tau_coh", "tau",
                                           "lambda_w_eff", "phi_eff_deg", "rain_factor"};
    EXPECT_EQ(sim.history.keys(), keys);
    for (const auto& kv : sim.history) EXPECT_TRUE(kv.second.empty());
}

// A case spoils one input; the thrown message must contain the needle.
struct BadCase {
    const char* name;
    std::function<void(Grid& b, Grid& h, TalvoOptions&)> set;
    const char* needle;  // text the message must hold
};

class SolverRefusedInput : public ::testing::TestWithParam<BadCase> {};

// Construction has to throw InvalidValue; returning normally fails the case, and any other
// exception type escapes the catch and fails the test too.
TEST_P(SolverRefusedInput, IsAnInvalidValueErrorNamingTheValue) {
    Grid b(4, 4, 0.0), h(4, 4, 1.0);
    TalvoOptions o;
    GetParam().set(b, h, o);
    try {
        build(b, h, 1.0, 1.0, o);
        FAIL() << "no error";
    } catch (const df::InvalidValue& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().needle), std::string::npos) << e.what();
    }
}

// The cases cover mismatched shapes (the message names h's shape), rho that is not positive, xi
// that is not positive for voellmy and mcv, D0 equal to Dmin, unknown model names, a bed with no
// finite cell, and rain settings given as text that is not a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolverRefusedInput,
    ::testing::Values(
        BadCase{"shapes_differ", [](Grid&, Grid& h, TalvoOptions&) { h = Grid(4, 5, 1.0); }, "(4, 5)"},
        BadCase{"rho_zero", [](Grid&, Grid&, TalvoOptions& o) { o.rho = 0; }, "rho"},
        BadCase{"rho_negative", [](Grid&, Grid&, TalvoOptions& o) { o.rho = -1800.5; }, "-1800.5"},
        BadCase{"xi_zero_voellmy",
                [](Grid&, Grid&, TalvoOptions& o) {
                    o.model = "voellmy";
                    o.xi = 0;
                },
                "xi"},
        BadCase{"xi_negative_mcv",
                [](Grid&, Grid&, TalvoOptions& o) {
                    o.model = "mcv";
                    o.xi = -3.5;
                },
                "-3.5"},
        BadCase{"d0_equals_dmin",
                [](Grid&, Grid&, TalvoOptions& o) {
                    o.model = "mcv";
                    o.D0 = 0.01;
                    o.Dmin = 0.01;
                },
                "Dmin"},
        BadCase{"unknown_model", [](Grid&, Grid&, TalvoOptions& o) { o.model = "bingham"; }, "bingham"},
        BadCase{"model_letter_case", [](Grid&, Grid&, TalvoOptions& o) { o.model = "Voellmy"; }, "Voellmy"},
        BadCase{"bed_without_finite_cell", [](Grid& b, Grid&, TalvoOptions&) { b.fill(NaN); }, "床面"},
        BadCase{"rain_not_integer_text", [](Grid&, Grid&, TalvoOptions& o) { o.rain = "yes"; }, "rain"},
        BadCase{"rain_intensity_text", [](Grid&, Grid&, TalvoOptions& o) { o.rain_intensity = "heavy"; }, "heavy"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A refused model is rejected before any report line is printed, so the captured output stays
// empty.
TEST(SolverSetup, RefusedInputPrintsNothing) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture cap;
    TalvoOptions o;
    o.model = "unknown";
    EXPECT_THROW(df::Talvo2D(Grid(2, 2), Grid(2, 2), 1.0, 1.0, o), df::InvalidValue);
    EXPECT_EQ(cap.text(), "");
}

// ---------------------------------------------------------------- rain

struct RainCase {
    const char* name;
    std::string model;
    // These are held as df::Value so that a case can give them as integers, reals or text.
    df::Value rain, intensity, duration;
    double t_now;
    double expected;
};

class SolverRainFactor : public ::testing::TestWithParam<RainCase> {};

// The expected factor is 0.028·R^0.36 with R = intensity × min(t, duration), capped at 1. For
// example, 0.01 over 3600 s at t = 7200 gives R = 36; at t = 1800 it gives R = 18.
TEST_P(SolverRainFactor, FollowsThePowerLawOfCumulativeRain) {
    const auto& c = GetParam();
    TalvoOptions o;
    o.model = c.model;
    o.rain = c.rain;
    o.rain_intensity = c.intensity;
    o.rain_duration = c.duration;
    const auto sim = build(Grid(2, 2), Grid(2, 2), 1.0, 1.0, o);
    EXPECT_NEAR(sim._rain_factor(c.t_now), c.expected, 1e-12);
}

// For the capped case, R = 50·1000 = 50000, so 0.028·50000^0.36 ≈ 1.38, which is cut to 1. Zero or
// negative time, negative intensity, a duration stored as zero, rain off and the models other than
// coulomb all give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolverRainFactor,
    ::testing::Values(
        RainCase{"after_duration_uses_duration", "coulomb", 1, 0.01, 3600, 7200.0, 0.028 * std::pow(36.0, 0.36)},
        RainCase{"within_duration", "coulomb", 1, 0.01, 3600, 1800.0, 0.028 * std::pow(18.0, 0.36)},
        RainCase{"r_cum_100", "coulomb", 1, 1.0, 1000, 100.0, 0.028 * std::pow(100.0, 0.36)},
        RainCase{"capped_at_one", "coulomb", 1, 50.0, 2000, 1000.0, 1.0},
        RainCase{"time_zero", "coulomb", 1, 0.01, 3600, 0.0, 0.0},
        RainCase{"time_negative", "coulomb", 1, 0.01, 3600, -5.0, 0.0},
        RainCase{"negative_intensity", "coulomb", 1, -0.01, 3600, 100.0, 0.0},
        RainCase{"negative_duration_stored_as_zero", "coulomb", 1, 0.01, -5, 100.0, 0.0},
        RainCase{"rain_off", "coulomb", 0, 0.01, 3600, 100.0, 0.0},
        RainCase{"rain_real_truncated_to_zero", "coulomb", 0.7, 0.01, 3600, 100.0, 0.0},
        RainCase{"rain_text_integer", "coulomb", "1", "0.01", "3600", 1800.0, 0.028 * std::pow(18.0, 0.36)},
        RainCase{"voellmy_never_rains", "voellmy", 1, 0.01, 3600, 1800.0, 0.0},
        RainCase{"mcv_never_rains", "mcv", 1, 0.01, 3600, 1800.0, 0.0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Any rain value that is a non-zero integer turns rain on. A negative duration is stored as 0, and
// text or integer coefficients are stored as doubles.
TEST(SolverSetup, RainConfigurationIsStoredAsDoubles) {
    TalvoOptions o;
    o.rain = 2;
    o.rain_intensity = 3;
    o.rain_duration = -5.0;
    o.alpha_u = "0.5";
    o.alpha_phi = 1;
    const auto sim = build(Grid(2, 2), Grid(2, 2), 1.0, 1.0, o);
    EXPECT_TRUE(sim.rain_cfg.enabled);
    EXPECT_EQ(sim.rain_cfg.intensity, 3.0);
    EXPECT_EQ(sim.rain_cfg.duration, 0.0);
    EXPECT_EQ(sim.rain_cfg.alpha_u, 0.5);
    EXPECT_EQ(sim.rain_cfg.alpha_phi, 1.0);
}

// ---------------------------------------------------------------- MCV chart hook

namespace {
// Counts its update calls, records how long the time series was on the last call, and checks that
// all five series have the same length.
struct FakeChart : df::McvChart {
    int* updates;
    std::size_t* last_len;
    explicit FakeChart(int* u, std::size_t* l) : updates(u), last_len(l) {}
    void update(const std::vector<double>& time, const std::vector<double>& d50, const std::vector<double>& lambda,
                const std::vector<double>& mu, const std::vector<double>& br) override {
        ++*updates;
        *last_len = time.size();
        EXPECT_EQ(d50.size(), time.size());
        EXPECT_EQ(lambda.size(), time.size());
        EXPECT_EQ(mu.size(), time.size());
        EXPECT_EQ(br.size(), time.size());
    }
};
}  // namespace

// The factory is called once, for the mcv model only. Each step refreshes the chart once, and
// after two steps the series hold two entries, one per step.
TEST(SolverSetup, McvChartIsMadeByTheInstalledFactoryAndRefreshedEveryStep) {
    int made = 0, updates = 0;
    std::size_t last_len = 0;
    // The factory returns the one it replaces. The lambda captures locals by reference, so the old
    // factory is put back at the end of the test.
    auto previous = df::set_mcv_chart_factory([&]() -> std::shared_ptr<df::McvChart> {
        ++made;
        return std::make_shared<FakeChart>(&updates, &last_len);
    });
    Grid h(6, 6, 0.0);
    h(3, 3) = 1.0;
    TalvoOptions o;
    o.model = "mcv";
    auto sim = build(Grid(6, 6), h, 1.0, 1.0, o);
    EXPECT_EQ(made, 1);
    ASSERT_NE(sim.chart, nullptr);
    {
        // Silences the step output.
        df::ConsoleCapture quiet;
        sim.step(0.01);
        sim.step(0.01);
    }
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(last_len, 2u);

    o.model = "voellmy";
    auto other = build(Grid(6, 6), h, 1.0, 1.0, o);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(other.chart, nullptr);
    df::set_mcv_chart_factory(previous);
}

// Installing an empty factory means mcv builds no chart, yet stepping still works and returns a
// step length.
TEST(SolverSetup, WithoutAFactoryNoChartIsMade) {
    auto previous = df::set_mcv_chart_factory({});
    TalvoOptions o;
    o.model = "mcv";
    auto sim = build(Grid(3, 3), Grid(3, 3, 1.0), 1.0, 1.0, o);
    EXPECT_EQ(sim.chart, nullptr);
    df::ConsoleCapture quiet;
    EXPECT_TRUE(sim.step(0.01).has_value());
    df::set_mcv_chart_factory(previous);
}
