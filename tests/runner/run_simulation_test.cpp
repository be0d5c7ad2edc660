// The time loop: progress lines, the record rule and the refused loop values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "runner/case_fixture.hpp"
#include "runner/param_values.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;
using runnertest::split_lines;

namespace {

// Tests the time loop, run_simulation, and init_records on Talvo2D bodies built directly: a layer
// at rest on a flat bed, and a body sliding down a slope. run_lines captures the console, runs the
// loop and hands back both the printed lines and the record times. The cases trace the record
// rule: the first step is always recorded, then a step is recorded once its time reaches the next
// output time. They also check the progress line printed at each record, and the loop values
// refused before any output, including the step-count bound of params::check_run_values.
constexpr const char* kRule = "=========================";
constexpr const char* kStart = "====== 模 拟 开 始 =======";

// A layer at rest on a flat bed: every step takes exactly dt, nothing moves.
std::unique_ptr<Talvo2D> resting_layer(double thickness = 1.0) {
    // The body is built inside a throwaway working directory with its console output captured, so
    // nothing it prints or writes reaches the test.
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture quiet;
    TalvoOptions o;
    o.model = "voellmy";
    // Both grids are 6 by 6 with a bed at 10.0 and the given thickness; the cell size is 5.0 in
    // each direction.
    auto sim = std::make_unique<Talvo2D>(Grid(6, 6, 10.0), Grid(6, 6, thickness), 5.0, 5.0, o);
    // Records are set up before the loop, as run_simulation expects.
    init_records(*sim);
    return sim;
}

// A body on an inclined plane: it moves, so records differ from each other.
std::unique_ptr<Talvo2D> sliding_body() {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture quiet;
    Grid z(6, 8), h(6, 8, 0.0);
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 8; ++c) z(r, c) = 40.0 - 2.0 * c;
    for (std::size_t r = 2; r < 4; ++r)
        for (std::size_t c = 1; c < 3; ++c) h(r, c) = 1.0;
    TalvoOptions o;
    o.model = "voellmy";
    o.mu = 0.1;
    auto sim = std::make_unique<Talvo2D>(z, h, 5.0, 5.0, o);
    init_records(*sim);
    return sim;
}

std::vector<std::string> run_lines(Talvo2D& sim, double tall, double dt, double cfl, double interval,
                                   std::vector<double>& times) {
    ConsoleCapture capture;
    // run_simulation returns the times at which it recorded.
    times = run_simulation(sim, tall, dt, cfl, interval);
    return split_lines(capture.text());
}

}  // namespace

TEST(InitRecords, GivesThreeNewEmptyLists) {
    auto sim = resting_layer();
    // The lists are filled first, so emptiness afterwards shows init_records replaced them.
    sim->h_record.push_back(Grid(1, 1));
    sim->vh_record.push_back(Grid(1, 1));
    init_records(*sim);
    EXPECT_TRUE(sim->h_record.empty());
    EXPECT_TRUE(sim->uh_record.empty());
    EXPECT_TRUE(sim->vh_record.empty());
}

TEST(RunSimulation, RecordsTheFirstStepAndThenEachPassedOutputTime) {
    auto sim = resting_layer();
    std::vector<double> times;
    // tall 1.25, dt 0.1, cfl 0, interval 1.0.
    auto lines = run_lines(*sim, 1.25, 0.1, 0.0, 1.0, times);
    // Ten steps of 0.1 add up to just below 1.0, so the second record follows the eleventh step.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[0], 0.1);
    EXPECT_NEAR(times[1], 1.1, 1e-12);
    EXPECT_GT(times[1], 1.05);
    EXPECT_EQ(lines,
              (std::vector<std::string>{kRule, kStart, kRule, "t = 0.1s, 进度 = 8.0%", "t = 1.1s, 进度 = 88.0%"}));
    EXPECT_EQ(sim->h_record.size(), 2u);
    EXPECT_EQ(sim->uh_record.size(), 2u);
    EXPECT_EQ(sim->vh_record.size(), 2u);
    // A resting layer does not change, so the first record equals the current thickness.
    EXPECT_EQ(sim->h_record[0], sim->h);
}

TEST(RunSimulation, ALongStepRecordsAtEachFollowingStepUntilTheOutputTimeIsAhead) {
    auto sim = resting_layer();
    std::vector<double> times;
    // Each 1.0 step passes an output time that advances by only 0.25 per record, so every step is
    // recorded.
    auto lines = run_lines(*sim, 3.0, 1.0, 0.0, 0.25, times);
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0, 3.0}));
    // The last step ends exactly at tall: time and share are capped there.
    EXPECT_EQ(lines.back(), "t = 3.0s, 进度 = 100.0%");
}

TEST(RunSimulation, ALastStepPastTallIsShownAtTallAndRecordedAtItsTime) {
    auto sim = resting_layer();
    std::vector<double> times;
    // The first step records at 0.2 (80 % of 0.25); the second ends at 0.4, past tall.
    auto lines = run_lines(*sim, 0.25, 0.2, 0.0, 0.2, times);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[1], 0.4);
    // It is shown as tall, 0.25, which prints with one decimal as 0.2, at 100 %.
    EXPECT_EQ(lines.back(), "t = 0.2s, 进度 = 100.0%");
    EXPECT_EQ(lines[lines.size() - 2], "t = 0.2s, 进度 = 80.0%");
}

TEST(RunSimulation, AnIntervalLongerThanTheRunRecordsOnce) {
    auto sim = resting_layer();
    std::vector<double> times;
    // The next output time of 5.0 lies beyond tall, so only the first step's record is kept.
    run_lines(*sim, 1.0, 0.1, 0.0, 5.0, times);
    EXPECT_EQ(times, (std::vector<double>{0.1}));
    EXPECT_EQ(sim->h_record.size(), 1u);
}

TEST(RunSimulation, ABodyThatCannotMoveStopsAtTheFirstStepWithOneProgressLine) {
    // Zero thickness with a cfl of 0.3 ends the loop at its first step, before any record is kept.
    auto sim = resting_layer(0.0);
    std::vector<double> times;
    auto lines = run_lines(*sim, 10.0, 0.1, 0.3, 1.0, times);
    EXPECT_TRUE(times.empty());
    EXPECT_TRUE(sim->h_record.empty());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(lines.begin(), lines.begin() + 3)),
              (std::vector<std::string>{kRule, kStart, kRule}));
    // The single progress line shows time 0 and 0 %.
    EXPECT_EQ(lines.back(), "t = 0.0s, 进度 = 0.0%");
}

TEST(RunSimulation, ZeroEndTimePrintsTheBannerOnly) {
    auto sim = resting_layer();
    std::vector<double> times;
    auto lines = run_lines(*sim, 0.0, 0.1, 0.3, 1.0, times);
    EXPECT_TRUE(times.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{kRule, kStart, kRule}));
    // No step runs, so the time history stays empty.
    EXPECT_TRUE(sim->history.at("time").empty());
}

TEST(RunSimulation, RecordsAreIndependentCopiesOfAMovingBody) {
    auto sim = sliding_body();
    std::vector<double> times;
    // tall 1.0, dt 0.05, cfl 0.3 and interval 0.2 give a moving body several records.
    run_lines(*sim, 1.0, 0.05, 0.3, 0.2, times);
    ASSERT_GE(times.size(), 3u);
    ASSERT_EQ(sim->h_record.size(), times.size());
    for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]);
    // The first and last records differ, so each record is a separate copy and not a view of the
    // live fields.
    EXPECT_NE(sim->h_record.front(), sim->h_record.back());
    EXPECT_NE(sim->uh_record.front(), sim->uh_record.back());
    // The last record matches the fields as they stand at the end.
    EXPECT_EQ(sim->h_record.back(), sim->h);
    EXPECT_EQ(sim->uh_record.back(), sim->uh);
    EXPECT_EQ(sim->vh_record.back(), sim->vh);
}

struct LoopValues {
    double tall, dt, cfl, interval;
    // The key the error message must name.
    const char* named;
};

class RefusedLoopValues : public ::testing::TestWithParam<LoopValues> {};

// Values with which the loop would never end or never record are refused before it starts.
TEST_P(RefusedLoopValues, AreInvalidBeforeTheLoop) {
    const LoopValues v = GetParam();
    auto sim = resting_layer();
    ConsoleCapture capture;
    try {
        run_simulation(*sim, v.tall, v.dt, v.cfl, v.interval);
        FAIL() << "accepted";
    } catch (const InvalidValue& e) {
        EXPECT_NE(std::string(e.what()).find(v.named), std::string::npos) << e.what();
    }
    // The refusal comes before the start banner, so nothing at all is printed.
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(sim->history.at("time").empty());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Zero, negative, NaN and infinite values of dt and interval; NaN and infinite tall; NaN and
// negative-infinite cfl; then step counts of 6e301, 1e300 and 2e9, all above 10^9.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedLoopValues,
                         ::testing::Values(LoopValues{10, 0.0, 0.3, 1, "dt"}, LoopValues{10, -0.1, 0.3, 1, "dt"},
                                           LoopValues{10, kNaN, 0.3, 1, "dt"}, LoopValues{10, kInf, 0.3, 1, "dt"},
                                           LoopValues{10, 0.1, 0.3, 0.0, "output_interval"},
                                           LoopValues{10, 0.1, 0.3, -1.0, "output_interval"},
                                           LoopValues{10, 0.1, 0.3, kNaN, "output_interval"},
                                           LoopValues{10, 0.1, 0.3, kInf, "output_interval"},
                                           LoopValues{kNaN, 0.1, 0.3, 1, "tall"}, LoopValues{kInf, 0.1, 0.3, 1, "tall"},
                                           LoopValues{10, 0.1, kNaN, 1, "cfl"}, LoopValues{10, 0.1, -kInf, 1, "cfl"},
                                           // Runs that could not end in any sensible time.
                                           LoopValues{60, 1e-300, 0.3, 1, "dt"}, LoopValues{1e300, 1.0, 0.3, 1, "tall"},
                                           LoopValues{2e9, 1.0, 0.3, 1, "tall"}),
                         [](const ::testing::TestParamInfo<LoopValues>& case_info) {
                             // The index is added because several cases name the same key.
                             return std::string(case_info.param.named) + "_" + std::to_string(case_info.index);
                         });

struct ProgressCase {
    const char* name;
    double tall, dt, interval;
    // The progress lines expected after the three banner lines.
    std::vector<std::string> lines;  // after the start banner
};

class ProgressLines : public ::testing::TestWithParam<ProgressCase> {};

// The time with one decimal (capped at tall) and the share of tall as a percentage with one
// decimal (capped at 100 %), printed at every record.
TEST_P(ProgressLines, ShowTheTimeAndTheShareOfTheRun) {
    const ProgressCase& c = GetParam();
    auto sim = resting_layer();
    std::vector<double> times;
    auto lines = run_lines(*sim, c.tall, c.dt, 0.0, c.interval, times);
    ASSERT_GE(lines.size(), 3u);
    // The first three lines, the banner, are skipped.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLines,
    ::testing::Values(ProgressCase{"RoundedTimeAndShare",
                                   60.0,
                                   12.34,
                                   1.0,
                                   {"t = 12.3s, 进度 = 20.6%", "t = 24.7s, 进度 = 41.1%", "t = 37.0s, 进度 = 61.7%",
                                    "t = 49.4s, 进度 = 82.3%", "t = 60.0s, 进度 = 100.0%"}},
                      ProgressCase{"OnlyAtRecords",
                                   1.0,
                                   0.25,
                                   0.5,
                                   {"t = 0.2s, 进度 = 25.0%", "t = 0.5s, 进度 = 50.0%", "t = 1.0s, 进度 = 100.0%"}}),
    [](const ::testing::TestParamInfo<ProgressCase>& case_info) { return std::string(case_info.param.name); });

// More than 10^9 steps of dt to reach tall is refused, naming both; up to 10^9 is a run.
TEST(RunValues, AtMostAThousandMillionStepsOfDt) {
    // 1e9 / 1.0 is exactly 10^9 steps and is allowed.
    EXPECT_NO_THROW(params::check_run_values(1e9, 1.0, 0.3, 1.0));
    // A tall of 0 or below needs no steps, so even a dt of 1e-300 passes.
    EXPECT_NO_THROW(params::check_run_values(0.0, 1e-300, 0.3, 1.0));
    EXPECT_NO_THROW(params::check_run_values(-5.0, 1e-300, 0.3, 1.0));
    try {
        // 60 / 1e-300 is 6e301 steps.
        params::check_run_values(60.0, 1e-300, 0.3, 1.0);
        FAIL() << "accepted";
    } catch (const InvalidValue& e) {
        const std::string what = e.what();
        // The message quotes dt in exponent form and tall with one decimal.
        EXPECT_NE(what.find("dt = 1e-300"), std::string::npos) << what;
        EXPECT_NE(what.find("tall = 60.0"), std::string::npos) << what;
    }
    // One step more than 10^9 is refused.
    EXPECT_THROW(params::check_run_values(1e9 + 1.0, 1.0, 0.3, 1.0), InvalidValue);
}
