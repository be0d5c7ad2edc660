// The post-processing driver over a table of recording stand-ins: the order of its steps, its
// switches, the record selection and where an error stops it.
#include <gtest/gtest.h>

#include <cmath>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "post/post_fixture.hpp"
#include "post/quillan.hpp"
#include "post/quillan_steps.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace df {
// Test names show settings values as the system prints them.
void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }
}  // namespace df

namespace {

using Calls = std::vector<std::string>;

// Stand-ins that note each call; `fail` names a call that raises.
QuillanSteps recording(Calls& calls, const std::string& fail = "") {
    // Records the call first and throws only if the call's text begins with `fail`, so the failing
    // call is always the last entry; an empty `fail` never throws. `calls` is held by reference,
    // so the returned steps must not outlive the vector.
    auto note = [&calls, fail](const std::string& what) {
        calls.push_back(what);
        if (!fail.empty() && what.rfind(fail, 0) == 0) throw Failure("broken " + fail);
    };
    QuillanSteps s;
    // Notes the number of monitor points; the Driver fixture sets one point, hence "workbook 1".
    s.save_monitor_log = [note](const auto& log) { note("workbook " + std::to_string(log.size())); };
    s.fallback_save_monitor_csv = [note](const auto&) { note("fallback"); };
    // Uses float_text, so the density appears as "1800.0" here, while the impact step's Value
    // prints as "1800".
    s.plot_monitor_log = [note](const auto&, double rho) { note("curves " + float_text(rho)); };
    // The last flag adds " 3d"; with default settings every frame carries it, and draw_3d set to
    // false removes it.
    s.export_thickness_frame = [note](const Grid&, double t, const auto&, const auto&, bool d) {
        note("thickness " + float_text(t) + (d ? " 3d" : ""));
    };
    s.export_velocity_frame = [note](const Grid&, const Grid&, const Grid&, double t, const auto&, const auto&,
                                     bool d) { note("velocity " + float_text(t) + (d ? " 3d" : "")); };
    s.export_impact_frame = [note](const Grid&, const Grid&, const Grid&, const Value& rho, double t, const auto&,
                                   const auto&, bool d) {
        note("impact " + float_text(t) + " rho " + rho.str() + (d ? " 3d" : ""));
    };
    // Notes the size of the fourth argument; in the fixture's case this is 3, one per record.
    s.flow_stats = [note](const Talvo2D&, const auto&, const auto&, const auto& t) {
        note("stats " + std::to_string(t.size()));
    };
    // The flag shows as "global" when true and "own" when false, so a test can see how
    // overlay_global_norm was read.
    s.render_overlays = [note](const Talvo2D&, const auto&, const auto&, const auto&, double dur, bool norm) {
        note("overlays " + float_text(dur) + (norm ? " global" : " own"));
    };
    s.runtime_max = [note](const Talvo2D&, const auto&, const auto&, const std::string& dir) { note("max " + dir); };
    s.gif = [note](const std::string& folder, const std::string& name, const std::string& prefix, double dur) {
        note("gif " + folder + " " + name + " " + prefix + " " + float_text(dur));
    };
    s.history_csv = [note](const auto&, const std::string& model) { note("history " + model); };
    return s;
}

// Each test runs in its own temporary folder, with a 4×5 simulation holding three records and one
// monitor point.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        // cwd_ is declared after tmp_, so it is destroyed first and the working folder is restored
        // before the temporary folder is removed.
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
        sim_ = make_sim(4, 5, {0.5, 1.0, 1.5});
        sim_->monitor_log.set("point_1", MonitorSeries{{0.0}, {1.0}, {0.0}, {0.0}});
    }
    // Everything the driver prints during the run goes into console_, so tests can check warnings
    // or their absence.
    Calls run(const Settings& cfg, const std::string& fail = "") {
        Calls calls;
        testsupport::ConsoleCaptureInto capture(console_);
        run_quillan_with(recording(calls, fail), *sim_, xo_of(5), yo_of(4), times_, cfg);
        return calls;
    }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::unique_ptr<Talvo2D> sim_;
    // These times match the three records made in SetUp; one test appends a fourth to go past
    // them.
    std::vector<double> times_{0.5, 1.0, 1.5};
    std::string console_;
};

// The frames come record by record, with the three categories of each time together, not category
// by category.
const Calls kFrames = {"thickness 0.5 3d", "velocity 0.5 3d", "impact 0.5 rho 1800 3d",
                       "thickness 1.0 3d", "velocity 1.0 3d", "impact 1.0 rho 1800 3d",
                       "thickness 1.5 3d", "velocity 1.5 3d", "impact 1.5 rho 1800 3d"};
// One GIF per category in the order Depth, Velocity, Impact, each with the default frame time of
// 0.3.
const Calls kGifs = {"gif Results/Depth thickness.gif thickness_ 0.3",
                     "gif Results/Velocity velocity.gif velocity_ 0.3", "gif Results/Impact impact.gif impact_ 0.3"};

Calls concat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// With no settings every step is on, and the order is monitor, frames, statistics, overlays,
// maxima, GIFs, history; nothing fails, so nothing is printed.
TEST_F(Driver, EmptySettingsRunEveryStepInOrder) {
    const Calls calls = run(Settings{});
    EXPECT_EQ(calls, concat({{"workbook 1", "curves 1800.0"},
                             kFrames,
                             {"stats 3", "overlays 0.3 global", "max Results/Max"},
                             kGifs,
                             {"history voellmy"}}));
    EXPECT_EQ(console_, "");
}

// PrintTo shows only the case name, so gtest never dumps the Settings.
struct SwitchCase {
    const char* name;
    Settings cfg;
    Calls expected;
    friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class DriverSwitches : public Driver, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(DriverSwitches, RunOnlyTheStepsSwitchedOn) { EXPECT_EQ(run(GetParam().cfg), GetParam().expected); }

// Each switch is off through a different false-like value (false, 0, "", 0.0), and the AllOff case
// shows that each of them turns its step off. A non-empty key then replaces one entry with `v`.
Settings all_off_but(const std::string& key, Value v = Value(true)) {
    Settings s{{"export_monitor", Value(false)},    {"tessily", Value(false)},          {"export_stats", Value(0)},
               {"export_overlays", Value("")},      {"export_runtime_max", Value(0.0)}, {"export_gifs", Value(false)},
               {"export_history_csv", Value(false)}};
    if (!key.empty()) s.set(key, v);
    return s;
}

// The "False" case shows that a non-empty text counts as on, even when it spells a denial. Unknown
// keys change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSwitches,
    ::testing::Values(SwitchCase{"AllOff", all_off_but(""), {}},
                      SwitchCase{"MonitorOnly", all_off_but("export_monitor"), {"workbook 1", "curves 1800.0"}},
                      SwitchCase{"FramesOnly", all_off_but("tessily"), kFrames},
                      SwitchCase{"FramesWithout3d",
                                 [] {
                                     // Value(1) turns frames on as a number. An interval of 2 over
                                     // three records selects indices 0 and 2, that is 0.5 and 1.5,
                                     // and draw_3d set to false drops " 3d".
                                     Settings s = all_off_but("tessily", Value(1));
                                     s.set("draw_3d", Value(false));
                                     s.set("frame_interval", Value(2));
                                     return s;
                                 }(),
                                 {"thickness 0.5", "velocity 0.5", "impact 0.5 rho 1800", "thickness 1.5",
                                  "velocity 1.5", "impact 1.5 rho 1800"}},
                      SwitchCase{"StatsOnly", all_off_but("export_stats"), {"stats 3"}},
                      SwitchCase{"OverlaysWithTheirValues",
                                 [] {
                                     // The duration is given as text and read as the number 1.5; 0
                                     // as the norm flag gives "own".
                                     Settings s = all_off_but("export_overlays");
                                     s.set("overlay_duration", Value("1.5"));
                                     s.set("overlay_global_norm", Value(0));
                                     return s;
                                 }(),
                                 {"overlays 1.5 own"}},
                      SwitchCase{"MaxOnly", all_off_but("export_runtime_max"), {"max Results/Max"}},
                      SwitchCase{"GifsKeepTheirFrameTime",
                                 [] {
                                     // The overlay duration does not reach the GIFs: they keep 0.3
                                     // even with this set to 1.5.
                                     Settings s = all_off_but("export_gifs");
                                     s.set("overlay_duration", Value(1.5));
                                     return s;
                                 }(),
                                 kGifs},
                      SwitchCase{"HistoryOnly", all_off_but("export_history_csv"), {"history voellmy"}},
                      SwitchCase{
                          "TextThatSpellsADenialIsTrue", all_off_but("export_stats", Value("False")), {"stats 3"}},
                      SwitchCase{"UnknownKeysAreIgnored",
                                 [] {
                                     Settings s = all_off_but("");
                                     s.set("export_everything", Value(true));
                                     return s;
                                 }(),
                                 {}}),
    [](const ::testing::TestParamInfo<SwitchCase>& case_info) { return std::string(case_info.param.name); });

struct IntervalCase {
    const char* name;
    Value interval;
    std::size_t records;
    std::vector<std::size_t> expected;
    friend void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }
};

class DriverInterval : public ::testing::TestWithParam<IntervalCase> {};

// The interval is read as a whole number with 1 as the default, and select_records returns 0, k,
// 2k, … below the record count.
TEST_P(DriverInterval, SelectsRecordsZeroKTwoK) {
    const auto& c = GetParam();
    const Settings cfg{{"frame_interval", c.interval}};
    // With 3 and 10 records this gives 0, 3, 6, 9. The value 2.7 is cut to 2, " 4 " is trimmed,
    // true counts as 1, 1e9 leaves only 0, and a negative value gives nothing.
    EXPECT_EQ(select_records(setting_whole_number(cfg, "frame_interval", 1), c.records), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverInterval,
                         ::testing::Values(IntervalCase{"EveryThirdOfTen", Value(3), 10, {0, 3, 6, 9}},
                                           IntervalCase{"EveryOne", Value(1), 4, {0, 1, 2, 3}},
                                           IntervalCase{"TruncatedFloat", Value(2.7), 5, {0, 2, 4}},
                                           IntervalCase{"WholeNumberText", Value(" 4 "), 9, {0, 4, 8}},
                                           IntervalCase{"TrueIsOne", Value(true), 2, {0, 1}},
                                           IntervalCase{"LastOnlyOnAMultiple", Value(3), 9, {0, 3, 6}},
                                           IntervalCase{"LargerThanTheRecords", Value(1e9), 5, {0}},
                                           IntervalCase{"NegativeSelectsNothing", Value(-1), 5, {}},
                                           IntervalCase{"NoRecords", Value(2), 0, {}}),
                         [](const ::testing::TestParamInfo<IntervalCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

class DriverBadInterval : public Driver, public ::testing::WithParamInterface<Value> {};

// Refused before any step runs, even with the frame step off.
TEST_P(DriverBadInterval, IsAnInvalidValueBeforeAnything) {
    // Frames are off, yet the interval is still checked.
    Settings cfg{{"frame_interval", GetParam()}, {"tessily", Value(false)}};
    Calls calls;
    // The error comes before the first step, so no call is recorded.
    EXPECT_THROW(run_quillan_with(recording(calls), *sim_, xo_of(5), yo_of(4), times_, cfg), InvalidValue);
    EXPECT_TRUE(calls.empty());
}

// Refused: zero, fractions below one, false, text that is not a whole number, NaN, and values
// beyond the whole-number range.
INSTANTIATE_TEST_SUITE_P(Values, DriverBadInterval,
                         ::testing::Values(Value(0), Value(0.5), Value(-0.9), Value(false), Value("2.5"),
                                           Value("every"), Value(std::nan("")),
                                           // Beyond the whole-number range: refused, not taken as
                                           // the largest or smallest whole number.
                                           Value(1e19), Value(-1e19)));

// Unlike zero, a negative interval is accepted: it only skips the frames, and every other step
// still runs in its usual order.
TEST_F(Driver, NegativeIntervalExportsNoFrameAndTheOtherStepsRun) {
    const Calls calls = run(Settings{{"frame_interval", Value(-1)}});
    EXPECT_EQ(calls, concat({{"workbook 1", "curves 1800.0", "stats 3", "overlays 0.3 global", "max Results/Max"},
                             kGifs,
                             {"history voellmy"}}));
}

// The workbook failure is caught: the driver warns, calls the fallback and carries on to the
// curves and the later steps.
TEST_F(Driver, FailedWorkbookFallsBackToTablesAndStillDrawsTheCurves) {
    const Calls calls = run(Settings{{"tessily", Value(false)}}, "workbook");
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 3), (Calls{"workbook 1", "fallback", "curves 1800.0"}));
    EXPECT_EQ(calls.back(), "history voellmy");
    // The warning ends with the caught exception's message.
    EXPECT_EQ(console_, "[WARN] save_monitor_log failed, fallback to CSV: broken workbook\n");
}

// With no monitor points, neither the workbook nor the curves run, and no warning is printed.
TEST_F(Driver, EmptyMonitorLogSkipsTheWholeMonitorStep) {
    sim_->monitor_log.clear();
    const Calls calls = run(all_off_but("export_monitor"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(console_, "");
}

struct StopCase {
    const char* name;
    const char* failing;
    Calls expected;  // every call made, the failing one last
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class DriverStops : public Driver, public ::testing::WithParamInterface<StopCase> {};

// Outside the workbook nothing is caught: the failing call is the last one made.
TEST_P(DriverStops, AtTheFirstError) {
    Calls calls;
    // Frames are off so that the expected lists stay short.
    Settings cfg{{"tessily", Value(false)}};
    EXPECT_THROW(run_quillan_with(recording(calls, GetParam().failing), *sim_, xo_of(5), yo_of(4), times_, cfg),
                 Failure);
    EXPECT_EQ(calls, GetParam().expected);
}

// "gif Results/Depth" is a prefix of only the first GIF call, so the other two never appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverStops,
    ::testing::Values(
        StopCase{"Curves", "curves", {"workbook 1", "curves 1800.0"}},
        StopCase{"Stats", "stats", {"workbook 1", "curves 1800.0", "stats 3"}},
        StopCase{"Max", "max", {"workbook 1", "curves 1800.0", "stats 3", "overlays 0.3 global", "max Results/Max"}},
        StopCase{"FirstGif",
                 "gif Results/Depth",
                 {"workbook 1", "curves 1800.0", "stats 3", "overlays 0.3 global", "max Results/Max",
                  "gif Results/Depth thickness.gif thickness_ 0.3"}}),
    [](const ::testing::TestParamInfo<StopCase>& case_info) { return std::string(case_info.param.name); });

// An error from the fallback itself is not caught: the curves and every later step are skipped.
TEST_F(Driver, FailedFallbackEndsPostProcessing) {
    Calls calls;
    QuillanSteps steps = recording(calls, "workbook");
    steps.fallback_save_monitor_csv = [&calls](const auto&) {
        calls.push_back("fallback");
        throw IoError("disk full");
    };
    // This swallows the WARN line printed before the fallback.
    ConsoleCapture quiet;
    EXPECT_THROW(run_quillan_with(steps, *sim_, xo_of(5), yo_of(4), times_, Settings{}), IoError);
    EXPECT_EQ(calls, (Calls{"workbook 1", "fallback"}));
}

// The duration is read only when the overlay step is reached, so the statistics run first; the
// frame interval, by contrast, is checked before anything.
TEST_F(Driver, UnreadableOverlayDurationStopsAfterTheStatistics) {
    Calls calls;
    Settings cfg{{"tessily", Value(false)}, {"overlay_duration", Value("slow")}};
    ConsoleCapture quiet;
    EXPECT_THROW(run_quillan_with(recording(calls), *sim_, xo_of(5), yo_of(4), times_, cfg), InvalidValue);
    EXPECT_EQ(calls, (Calls{"workbook 1", "curves 1800.0", "stats 3"}));
}

TEST_F(Driver, SolverWithoutAModelNameWritesTheUnknownHistory) {
    // An empty model name gives "unknown" in the history call.
    sim_->model.clear();
    EXPECT_EQ(run(all_off_but("export_history_csv")), (Calls{"history unknown"}));
}

// There are now four times but only three records; the three frames of each existing record are
// exported before the error.
TEST_F(Driver, MoreTimesThanRecordsIsAClearError) {
    times_.push_back(2.0);
    Calls calls;
    ConsoleCapture quiet;
    EXPECT_THROW(run_quillan_with(recording(calls), *sim_, xo_of(5), yo_of(4), times_, all_off_but("tessily")),
                 InvalidValue);
    EXPECT_EQ(calls, kFrames);
}

// Each alias returns the same as the function it names; by the end, Results/Impact/png exists
// under the temporary working folder.
TEST(QuillanForwarding, PassesArgumentsAndResultsThrough) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    EXPECT_EQ(_get_ref_tif_path(), get_ref_tif_path());
    EXPECT_EQ(_get_image_tif_path(), get_image_tif_path());
    EXPECT_EQ(get_local_results_path("Depth"), get_results_dir("Depth"));
    const OutputDirs d = get_output_dirs("Results/Impact");
    EXPECT_EQ(d.png_dir, ensure_output_dirs("Results/Impact").png_dir);
    EXPECT_TRUE(fs::is_directory(tmp / "Results" / "Impact" / "png"));
}
