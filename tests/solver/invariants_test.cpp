// Physical invariants of the step: volume, a lake at rest, the sliding-block acceleration,
// transpose symmetry and independence of the thread count.
#include <gtest/gtest.h>

#include <cmath>

#include "solver_fixtures.hpp"

using namespace solvertest;
using df::Grid;
using df::TalvoOptions;

namespace {

// The same g as the solver's default; it is used only to compute the expected acceleration.
const double kG = 9.81;

// One parameter set serves every model name, so the parameterised tests differ only in o.model.
TalvoOptions model_options(const std::string& model) {
    TalvoOptions o;
    o.model = model;
    o.mu = 0.15;
    o.xi = 400;
    o.coh = 50;
    o.phi = 12.0;
    return o;
}

// An inclined, wavy valley with a body on its upper part.
Grid valley_bed(std::size_t n) {
    // The bed falls 0.6 per column toward increasing j, rises by up to 10 toward the first and
    // last rows (y runs from -0.5 to 0.5), and carries a ripple of amplitude 1.
    return make_grid(n, n, [n](std::size_t i, std::size_t j) {
        const double y = (double(i) - double(n) / 2) / double(n);
        return 200.0 - 0.6 * double(j) + 40.0 * y * y + std::sin(0.3 * double(i + 2 * j));
    });
}
Grid valley_body(std::size_t n) {
    // A disc of radius n/5 centred at row n/2 and column n/4, 3 thick at its centre and 1 at its
    // rim (r2 = n²/25 gives 3 - 2). For n = 40 the radius is 8 cells.
    return make_grid(n, n, [n](std::size_t i, std::size_t j) {
        const double di = double(i) - double(n) / 2, dj = double(j) - double(n) / 4;
        const double r2 = di * di + dj * dj;
        return r2 < double(n * n) / 25 ? 3.0 - r2 / double(n * n) * 50 : 0.0;
    });
}

class Models : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Models, VolumeIsConservedWithCourantNumberAThird) {
    const std::size_t n = 40;
    auto sim = build(valley_bed(n), valley_body(n), 2.0, 2.0, model_options(GetParam()));
    const double v0 = total(sim.h);
    df::ConsoleCapture quiet;
    double moved = 0;
    // A Courant number of 1/3 may shorten each 0.5 s step, so the 150 steps can cover less than 75
    // s.
    for (int k = 0; k < 150; ++k) ASSERT_TRUE(sim.step(0.5, 1.0 / 3).has_value());
    for (std::size_t c = 0; c < sim.h.size(); ++c) moved += std::fabs(sim.h.data()[c] - valley_body(n).data()[c]);
    // Guards against a body that never moved, which would conserve its volume trivially.
    EXPECT_GT(moved, 1.0);  // the body did move
    EXPECT_LE(std::fabs(total(sim.h) - v0) / v0, 1e-12);
}

TEST_P(Models, ALakeAtRestStaysBitwiseAtRest) {
    // Bed and thickness in quarters: the surface b + h is exactly 10 everywhere.
    const Grid b = make_grid(12, 15, [](std::size_t i, std::size_t j) { return 0.25 * double((i * 7 + j * 3) % 13); });
    Grid h(12, 15);
    for (std::size_t k = 0; k < h.size(); ++k) h.data()[k] = 10.0 - b.data()[k];
    auto sim = build(b, h, 1.5, 1.5, model_options(GetParam()));
    df::ConsoleCapture quiet;
    for (int k = 0; k < 20; ++k) sim.step(0.2, 0.3);
    EXPECT_EQ(sim.h, h);
    for (const Grid* g : {&sim.uh, &sim.vh, &sim.wh})
        for (double v : g->values()) EXPECT_EQ(v, 0.0);
}

TEST_P(Models, TransposedFlatBedGivesTheTransposedFlow) {
    const std::size_t r = 17, c = 23;
    const Grid h = make_grid(r, c, [](std::size_t i, std::size_t j) {
        const double di = double(i) - 7, dj = double(j) - 9;
        return di * di + 2 * dj * dj < 30 ? 2.0 + 0.1 * double(i) - 0.05 * double(j) : 0.0;
    });
    Grid ht(c, r);
    // ht(j, i) = h(i, j): columns become rows, so east-west flow in `a` must appear as north-south
    // flow in `bt`.
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) ht(j, i) = h(i, j);
    auto a = build(Grid(r, c, 5.0), h, 2.0, 2.0, model_options(GetParam()));
    auto bt = build(Grid(c, r, 5.0), ht, 2.0, 2.0, model_options(GetParam()));
    df::ConsoleCapture quiet;
    for (int k = 0; k < 30; ++k) {
        const auto s1 = a.step(0.1, 0.4);
        const auto s2 = bt.step(0.1, 0.4);
        // Both runs must also pick the same Courant-limited dt at every step.
        ASSERT_EQ(s1, s2);
    }
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) {
            ASSERT_EQ(a.h(i, j), bt.h(j, i)) << i << "," << j;
            // Transposing swaps the roles of uh and vh.
            ASSERT_EQ(a.uh(i, j), bt.vh(j, i)) << i << "," << j;
            ASSERT_EQ(a.vh(i, j), bt.uh(j, i)) << i << "," << j;
            ASSERT_EQ(a.max_speed(i, j), bt.max_speed(j, i));
        }
    double moving = 0;
    for (double v : a.uh.values()) moving += std::fabs(v);
    EXPECT_GT(moving, 0.0);
}

TEST_P(Models, OneAndSeveralThreadsGiveIdenticalResults) {
    // Large enough for the window to be shared among threads; with a source supply.
    testsupport::TempDir dir;
    // Three header lines and a table with a rise and a fall, so the source supply runs inside the
    // compared steps.
    testsupport::write_text(dir / "source_supply.txt", "h\nh\nh\n0 10\n5 40\n10 0\n");
    testsupport::write_text(dir / "monitor_points.txt", "70 40\n");
    testsupport::ScopedCwd cwd(dir.path());
    df::ConsoleCapture quiet;
    // Rows 8..151 and columns 5..149 hold material, so the active window covers most of the 160 x
    // 160 grid.
    const std::size_t n = 160;  // the window (about 150 x 150 cells) is shared among threads
    const Grid body = make_grid(n, n, [](std::size_t i, std::size_t j) {
        return i >= 8 && i < 152 && j >= 5 && j < 150 ? 1.0 + 0.01 * double((i * 13 + j * 7) % 50) : 0.0;
    });
    auto run = [&](unsigned threads) {
        // The thread count applies only while `use` lives, which is the whole of one run.
        ScopedSolverThreads use(threads);
        df::Talvo2D sim(valley_bed(n), body, 2.0, 2.0, model_options(GetParam()));
        for (int k = 0; k < 25; ++k) sim.step(0.3, 0.3);
        return sim;
    };
    const df::Talvo2D one = run(1);
    const df::Talvo2D many = run(4);
    EXPECT_EQ(one.t, many.t);
    EXPECT_EQ(one.h, many.h);
    EXPECT_EQ(one.uh, many.uh);
    EXPECT_EQ(one.vh, many.vh);
    EXPECT_EQ(one.wh, many.wh);
    EXPECT_EQ(one.stat, many.stat);
    EXPECT_EQ(one.max_speed, many.max_speed);
    EXPECT_EQ(one.max_speed_time, many.max_speed_time);
    EXPECT_EQ(one.max_thickness_time, many.max_thickness_time);
    EXPECT_EQ(one.max_impact, many.max_impact);
    for (const auto& kv : one.history) {
        const auto& other = many.history.at(kv.first);
        ASSERT_EQ(kv.second.size(), other.size());
        for (std::size_t k = 0; k < other.size(); ++k) {
            // History columns that a model leaves empty are NaN, and NaN never compares equal, so
            // NaN entries are matched with isnan.
            if (std::isnan(kv.second[k]))
                EXPECT_TRUE(std::isnan(other[k])) << kv.first;
            else
                EXPECT_EQ(kv.second[k], other[k]) << kv.first;
        }
    }
    EXPECT_EQ(one.monitor_log.at("point_1").v, many.monitor_log.at("point_1").v);
}

INSTANTIATE_TEST_SUITE_P(All, Models, ::testing::Values("coulomb", "voellmy", "mcv"));

TEST(SolverInvariants, VoellmySheetOnAPlaneAcceleratesAtGTimesSinMinusMuCos) {
    // A uniform sheet on a plane falling eastward, turbulence switched off by a huge xi. Away
    // from the grid's edges the sheet stays uniform and slides along the bed.
    const double slope = 0.4, mu = 0.1, dt = 0.05;
    const std::size_t rows = 11, cols = 41;
    // The bed falls 0.4 per column toward increasing j; every row is the same.
    const Grid b = make_grid(rows, cols, [&](std::size_t, std::size_t j) { return 100.0 - slope * double(j); });
    TalvoOptions o;
    o.model = "voellmy";
    o.mu = mu;
    // The turbulent term is g u² / xi (see the reference step), so xi = 1e15 makes it negligible
    // and only Coulomb friction remains.
    o.xi = 1e15;
    auto sim = build(b, Grid(rows, cols, 1.5), 1.0, 1.0, o);
    df::ConsoleCapture quiet;
    const int steps = 6;
    for (int k = 0; k < steps; ++k) sim.step(dt);
    const double theta = std::atan(slope);
    // With theta = atan(0.4), sin is about 0.3714 and cos about 0.9285. Six steps of 0.05 s give
    // 0.3 s, and 0.3 * 9.81 * (0.3714 - 0.0928) is about 0.820 m/s.
    const double expected = steps * dt * kG * (std::sin(theta) - mu * std::cos(theta));
    // The centre cell (5, 20) lies far enough from every edge that edge effects do not reach it in
    // six steps.
    const std::size_t i = rows / 2, j = cols / 2;
    const double speed =
        std::sqrt(sim.uh(i, j) * sim.uh(i, j) + sim.vh(i, j) * sim.vh(i, j) + sim.wh(i, j) * sim.wh(i, j)) /
        sim.h(i, j);
    EXPECT_NEAR(speed, expected, 1e-9 * expected);
    EXPECT_NEAR(sim.h(i, j), 1.5, 1e-12);
    EXPECT_GT(sim.uh(i, j), 0.0);  // downhill, toward increasing column
    EXPECT_LT(sim.wh(i, j), 0.0);  // and downward
}
