// A step that turns a finite state into one holding NaN or infinity ends the run with an error
// naming the step and the time; it never reads as "nothing left to move".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;
using df::TalvoOptions;

namespace {

struct DivergeCase {
    const char* name;
    std::string model;
    double mu;
    double thickness;  // of the body
    double momentum;   // uh of the body, set after construction
    int step;          // the step that diverges (1-based)
};

void PrintTo(const DivergeCase& c, std::ostream* os) { *os << c.name; }

class SolverDivergence : public ::testing::TestWithParam<DivergeCase> {};

// An inclined plane falling eastward with a 3 x 3 body and a monitor point on it.
struct DivergeRun {
    testsupport::TempDir dir;
    std::optional<df::Talvo2D> sim;
    explicit DivergeRun(const DivergeCase& c) {
        testsupport::write_text(dir / "monitor_points.txt", "5 3\n");
        testsupport::ScopedCwd cwd(dir.path());
        df::ConsoleCapture quiet;
        TalvoOptions o;
        o.model = c.model;
        o.mu = c.mu;
        const Grid bed = make_grid(10, 12, [](std::size_t, std::size_t j) { return 20.0 - 0.5 * double(j); });
        const Grid body = make_grid(10, 12, [&](std::size_t i, std::size_t j) {
            return i >= 4 && i < 7 && j >= 2 && j < 5 ? c.thickness : 0.0;
        });
        sim.emplace(bed, body, 1.0, 1.0, o);
        for (std::size_t k = 0; k < body.size(); ++k)
            if (body.data()[k] > 0) sim->uh.data()[k] = c.momentum;
    }
};

}  // namespace

TEST_P(SolverDivergence, EndsTheRunNamingTheStepAndTheTime) {
    const DivergeCase& c = GetParam();
    DivergeRun run(c);
    df::Talvo2D& sim = *run.sim;
    for (int k = 1; k < c.step; ++k) ASSERT_TRUE(sim.step(0.1).has_value()) << "step " << k;
    const double t_before = sim.t;
    df::ConsoleCapture cap;
    try {
        sim.step(0.1);
        FAIL() << "no error at step " << c.step;
    } catch (const df::Failure& e) {
        EXPECT_EQ(std::string(e.what()), "数值发散：第 " + std::to_string(c.step) + " 步（t = " +
                                             df::float_text(t_before + 0.1) + "s）后厚度或动量出现非有限值");
    }
    EXPECT_EQ(cap.text(), "");  // in particular not the line of a run with nothing left to move
    EXPECT_FALSE(sim.reach_boundary);
    // The failed step records nothing and does not advance the time.
    EXPECT_EQ(sim.t, t_before);
    for (const auto& kv : sim.history) EXPECT_EQ(kv.second.size(), std::size_t(c.step - 1)) << kv.first;
    EXPECT_EQ(sim.monitor_log.at("point_1").h.size(), std::size_t(c.step - 1));
}

INSTANTIATE_TEST_SUITE_P(States, SolverDivergence,
                         ::testing::Values(DivergeCase{"voellmy_friction_nan", "voellmy",
                                                       std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0, 1},
                                           DivergeCase{"thickness_1e150", "voellmy", 0.2, 1e150, 0.0, 1},
                                           DivergeCase{"thickness_1e60_second_step", "voellmy", 0.2, 1e60, 0.0, 2},
                                           DivergeCase{"momenta_1e300", "coulomb", 0.2, 1.0, 1e300, 1},
                                           DivergeCase{"friction_nan_on_a_moving_body", "voellmy",
                                                       std::numeric_limits<double>::quiet_NaN(), 1.0, 0.5, 1}),
                         [](const ::testing::TestParamInfo<DivergeCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// A NaN written into the state by the caller is not the step's doing: the step goes on (the NaN
// spreads as it always did).
TEST(SolverDivergenceCheck, ANaNAlreadyInTheStateIsNotADivergence) {
    Grid h(7, 7, 0.0);
    h(3, 3) = 1.0;
    auto sim = build(make_grid(7, 7, [](std::size_t, std::size_t j) { return -0.3 * double(j); }), h, 1.0, 1.0);
    sim.uh(3, 4) = std::numeric_limits<double>::quiet_NaN();
    df::ConsoleCapture quiet;
    ASSERT_TRUE(sim.step(0.05).has_value());
    EXPECT_TRUE(std::isnan(sim.h(3, 3)));
    EXPECT_EQ(sim.history.at("time").size(), 1u);
}
