// The road of one case, end to end, on small case folders.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace runnertest;

namespace {

// Tests run_case end to end on small case folders made by CaseRoot. Each test builds a case, often
// with an earlier Results folder, runs it, and checks four things: the returned CaseResult, the
// captured console text, what is left on disk, and that the working directory is back where it
// was. The fixture starts every test with an empty library search list, inside a temporary working
// directory, and with a script named xdg-open first on PATH; TearDown puts PATH, the directory and
// the list back. The parameterised suites spoil one key or file at a time and expect an error
// before anything of an earlier run is deleted.
constexpr const char* kRule = "=========================";
// The five banner titles in the order the run prints them; tests index them 0 to 4, and index 4 is
// the last banner of a completed run.
const std::vector<std::string> kBannerTitles = {
    "====== 数 据 读 取 =======", "====== 模 拟 开 始 =======", "=====  模 拟 完 成  ======",
    "=====  后 处 理 中  ======", "====== 输 出 完 毕 ======="};

// Each test starts with an empty library search list and in a folder of its own, and with a
// stand-in for the desktop's opener first on PATH (it notes the page it was given).
class RunCaseTest : public ::testing::Test {
protected:
    // Clearing the list here is what lets the tests that inspect library_search_list compare
    // against exact contents.
    void SetUp() override {
        library_search_list().clear();
        // Held in a unique_ptr so TearDown can restore the directory explicitly before elsewhere_,
        // declared earlier and so destroyed later, goes away.
        start_dir_ = std::make_unique<testsupport::ScopedCwd>(elsewhere_.path());
        fs::create_directories(elsewhere_ / "bin");
        // The script appends its first argument to opened.txt next to itself, so a report page
        // handed to the opener is written down instead of shown.
        testsupport::write_text(elsewhere_ / "bin" / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        // owner_all includes the execute bit; without it the shell could not run the script and
        // the opener step would fail.
        fs::permissions(elsewhere_ / "bin" / "xdg-open", fs::perms::owner_all);
        // getenv returns null when PATH is unset; that becomes an empty string so TearDown has a
        // value to write back.
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        // Prepending the bin folder makes this xdg-open win over any system one; the final 1
        // overwrites the existing PATH.
        setenv("PATH", ((elsewhere_ / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        // PATH is restored first, then the directory, then the list, mirroring SetUp.
        setenv("PATH", old_path_.c_str(), 1);
        start_dir_.reset();
        library_search_list().clear();
    }

    // Runs the case and checks that the current directory is where it was.
    CaseResult run(const fs::path& case_dir, const RunCaseOptions& options = {}) {
        // Everything the case prints while the capture lives is collected into console_, which the
        // tests then search.
        testsupport::ConsoleCaptureInto capture(console_);
        // run_case takes the path of the case's main file, not the folder; the default options
        // make the HTML report and clean Results.
        CaseResult r = run_case((case_dir / "main").string(), options);
        return r;
    }
    // The reference is the temporary folder SetUp moved into, so any chdir inside run_case that is
    // not undone fails this check.
    void expect_cwd_restored() const { EXPECT_EQ(fs::current_path(), elsewhere_.path()); }

    // Temporary folder that is both the working directory and the home of bin/xdg-open.
    testsupport::TempDir elsewhere_;
    std::unique_ptr<testsupport::ScopedCwd> start_dir_;
    std::string old_path_;
    std::string console_;
};

}  // namespace

TEST_F(RunCaseTest, CompletedRunGoesThroughEveryBannerInOrder) {
    // The earlier output in Results/old must be gone afterwards, which proves the clean-up ran.
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_1", voellmy_params());
    fs::create_directories(dir / "Results" / "old");
    testsupport::write_text(dir / "Results" / "old" / "stale.txt", "earlier run");

    CaseResult r = run(dir);
    expect_cwd_restored();

    ASSERT_TRUE(r.sim);
    EXPECT_EQ(r.sim->model, "voellmy");
    ASSERT_FALSE(r.t_record_list.empty());
    // One thickness and one momentum record is kept per recorded time.
    EXPECT_EQ(r.sim->h_record.size(), r.t_record_list.size());
    EXPECT_EQ(r.sim->uh_record.size(), r.t_record_list.size());
    EXPECT_FALSE(fs::exists(dir / "Results" / "old"));

    // Banners: the two titles at the end of the run share their rule line.
    std::vector<std::string> wanted = kBannerTitles;
    // The rule is added to the titles so that lines_among keeps the rule lines as well as the
    // titles.
    wanted.push_back(kRule);
    // Every banner is rule, title, rule, except that the completion and post-processing banners
    // share one middle rule: 3 + 3 + 5 + 3 = 14 lines.
    EXPECT_EQ(
        lines_among(console_, wanted),
        (std::vector<std::string>{kRule, kBannerTitles[0], kRule, kRule, kBannerTitles[1], kRule, kRule,
                                  kBannerTitles[2], kRule, kBannerTitles[3], kRule, kRule, kBannerTitles[4], kRule}));

    // The other lines of the road, in order.
    const std::string results = (dir / "Results").string();
    const std::string page = (dir / "Results" / "index.html").string();
    const std::vector<std::string> lines = split_lines(console_);
    std::vector<std::string> order = {">>> 检测到已有输出目录：" + results,
                                      ">>> 已删除旧 Results 目录，准备开始本次模拟输出。",
                                      kBannerTitles[0],
                                      "dx: 5.0 dy: 5.0",
                                      "======= 阻 力 模 型 =======",
                                      kBannerTitles[1],
                                      "t = 2.0s, 进度 = 100.0%",
                                      kBannerTitles[2],
                                      kBannerTitles[3],
                                      "✅ 历史数据已保存至 Results/Data/voellmy_history.csv",
                                      "✅ HTML 报告已生成： " + page,
                                      "✅ 已打开模拟报告：" + page,
                                      kBannerTitles[4]};
    // Each search starts just past the previous match, so these lines must appear in this order
    // while other lines may lie between them.
    std::size_t at = 0;
    for (const auto& want : order) {
        // The index is cast to a signed type for the iterator arithmetic.
        auto it = std::find(lines.begin() + static_cast<long>(at), lines.end(), want);
        ASSERT_NE(it, lines.end()) << "missing or out of order: " << want << "\n" << console_;
        at = static_cast<std::size_t>(it - lines.begin()) + 1;
    }
    // The last thing printed is the rule that closes the final banner.
    EXPECT_EQ(lines.back(), kRule);
}

TEST_F(RunCaseTest, CancelledDialogSkipsTheCaseAndTouchesNothing) {
    // Cancel makes the dialog decline; the run stops before reading anything or touching Results.
    CaseRoot root(Editor::Cancel, true);
    const fs::path dir = root.make_case("case_2", voellmy_params());
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");

    CaseResult r = run(dir);
    expect_cwd_restored();
    EXPECT_FALSE(r.sim);
    EXPECT_TRUE(r.t_record_list.empty());
    // The whole console output is the one skip line naming the case folder.
    EXPECT_EQ(console_, ">>> 用户取消参数编辑，跳过算例：case_2\n");
    EXPECT_EQ(testsupport::read_text(dir / "Results" / "keep.txt"), "earlier run");
}

// The dialog has said that the file is missing; the case then ends with an error saying so,
// not as a cancelled one.
TEST_F(RunCaseTest, MissingParameterFileEndsTheCaseWithAnError) {
    // The dialog is set to save, but the parameter file is deleted after the case is built, so
    // reading it is what fails.
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_3", voellmy_params());
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");
    fs::remove(dir / "parameters.txt");

    try {
        run(dir);
        FAIL() << "ran without parameters.txt";
    } catch (const NotFound& e) {
        EXPECT_EQ(std::string(e.what()), "未找到参数文件：" + (dir / "parameters.txt").string());
    }
    expect_cwd_restored();
    // The error is thrown before any banner or clean-up line is printed.
    EXPECT_EQ(console_, "");
    EXPECT_EQ(testsupport::read_text(dir / "Results" / "keep.txt"), "earlier run");
}

TEST_F(RunCaseTest, MissingEditorLibraryFailsWithTheLoadError) {
    // Missing leaves the editor library out of the root's core folder, so loading it fails.
    CaseRoot root(Editor::Missing, true);
    const fs::path dir = root.make_case("case_4", voellmy_params());
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");

    try {
        run(dir);
        FAIL() << "ran without the editor";
    } catch (const Failure& e) {
        // The message names both the library file name and its full path under root.core().
        EXPECT_NE(std::string(e.what()).find("libcoravel.so"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find((root.core() / "libcoravel.so").string()), std::string::npos);
    }
    expect_cwd_restored();
    EXPECT_TRUE(fs::exists(dir / "Results" / "keep.txt"));
    EXPECT_EQ(console_, "");
}

TEST_F(RunCaseTest, MissingReportLibraryIsReportedAndTheRunEndsNormally) {
    // False leaves the report library out; the run still completes and only the report step fails.
    CaseRoot root(Editor::Save, false);
    const fs::path dir = root.make_case("case_5", voellmy_params());

    CaseResult r = run(dir);
    expect_cwd_restored();
    ASSERT_TRUE(r.sim);
    const auto lines = split_lines(console_);
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 tests whether the line starts with the warning prefix.
        return l.rfind("⚠️ HTML 报告生成失败： ", 0) == 0 && l.find("libpeltane.so") != std::string::npos;
    });
    ASSERT_NE(failed, lines.end()) << console_;
    // The line right after the warning says no report page was found.
    EXPECT_EQ(*(failed + 1), ">>> 未找到 HTML 报告，请检查报告生成脚本。");
    // The last line is the closing rule, so the second-to-last is the final title.
    EXPECT_EQ(lines[lines.size() - 2], kBannerTitles[4]);
    // The result flags the failed report while still carrying the simulation.
    EXPECT_TRUE(r.report_failed);
}

TEST_F(RunCaseTest, WithoutHtmlNoReportLinesAndTheFinalBannerStillPrints) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_6", voellmy_params());
    RunCaseOptions o;
    o.make_html = false;
    CaseResult r = run(dir, o);
    ASSERT_TRUE(r.sim);
    // With make_html off, no line mentions HTML and no index.html is written.
    EXPECT_EQ(console_.find("HTML"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Results" / "index.html"));
    // rbegin()[1] is the second-to-last line: the final title before its closing rule.
    EXPECT_EQ(split_lines(console_).rbegin()[1], kBannerTitles[4]);
}

TEST_F(RunCaseTest, WithoutCleaningAnEarlierResultsFolderStaysAndItsPageIsBuiltAndOpened) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_7", voellmy_params());
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");
    RunCaseOptions o;
    // With cleaning off, the existing Results folder is neither removed nor reported as found.
    o.clean_results = false;
    run(dir, o);
    EXPECT_TRUE(fs::exists(dir / "Results" / "keep.txt"));
    EXPECT_EQ(console_.find("检测到已有输出目录"), std::string::npos);
    const std::string page = (dir / "Results" / "index.html").string();
    const auto lines = split_lines(console_);
    // Guards the end() - 5 below against a short output.
    ASSERT_GE(lines.size(), 5u);
    // The report and opener lines come right before the final banner, after the run has finished.
    EXPECT_EQ((std::vector<std::string>(lines.end() - 5, lines.end())),
              (std::vector<std::string>{"✅ HTML 报告已生成： " + page, "✅ 已打开模拟报告：" + page, kRule,
                                        kBannerTitles[4], kRule}));
}

// The run-control values are read before anything else of the run: nothing is printed, nothing
// of an earlier run is deleted.
TEST_F(RunCaseTest, MissingTallEndsTheCaseBeforeTheRunBegins) {
    CaseRoot root(Editor::Save, true);
    // tall is taken out of the parameters, so the run-control values fail to read.
    const fs::path dir = root.make_case("case_8", without(voellmy_params(), "tall"));
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");
    try {
        run(dir);
        FAIL();
    } catch (const MissingKey& e) {
        // key() names the missing key on its own, apart from the message.
        EXPECT_EQ(e.key(), "tall");
    }
    expect_cwd_restored();
    EXPECT_EQ(console_, "");
    EXPECT_EQ(testsupport::read_text(dir / "Results" / "keep.txt"), "earlier run");
}

// Inherits RunCaseTest so each parameter gets the same SetUp and TearDown.
class RoadMissingKey : public RunCaseTest, public ::testing::WithParamInterface<const char*> {};

// One run per key in the list below, each with that key taken out of the Voellmy parameter set.
TEST_P(RoadMissingKey, EndsTheCaseWithTheKeyAndTheDirectoryRestored) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_9", without(voellmy_params(), GetParam()));
    try {
        run(dir);
        FAIL();
    } catch (const MissingKey& e) {
        EXPECT_EQ(e.key(), GetParam());
    }
    expect_cwd_restored();
    // The completion banner is never printed, so the run did not finish.
    EXPECT_EQ(console_.find(kBannerTitles[2]), std::string::npos);
}

// The name generator uses the key itself, so a failure shows which key was taken out.
INSTANTIATE_TEST_SUITE_P(Keys, RoadMissingKey,
                         ::testing::Values("model", "rho", "mu", "xi", "dt", "cfl", "output_interval"),
                         [](const ::testing::TestParamInfo<const char*>& case_info) {
                             return std::string(case_info.param);
                         });

// One way to spoil a freshly built case: spoil edits the case folder, and message_part must appear
// in the error text.
struct BadInput {
    const char* name;
    void (*spoil)(const fs::path& case_dir);
    const char* message_part;  // what the error names
};

class RoadBadInput : public RunCaseTest, public ::testing::WithParamInterface<BadInput> {};

// Bad input ends the case with an error naming the file or key; the directory is restored.
TEST_P(RoadBadInput, EndsTheCaseNamingWhatIsWrong) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_bad", voellmy_params());
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");
    // The spoil runs after the case and the earlier Results are in place, so only this one thing
    // differs from a good case.
    GetParam().spoil(dir);
    try {
        run(dir);
        FAIL() << "ran with " << GetParam().name;
    } catch (const Error& e) {
        // Catching the base Error lets each case throw its own kind of error; only the named part
        // of the message is checked.
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos) << e.what();
    }
    expect_cwd_restored();
    EXPECT_EQ(console_.find(kBannerTitles[2]), std::string::npos);
    // Every check comes before the clean-up: nothing of the earlier run goes.
    EXPECT_EQ(testsupport::read_text(dir / "Results" / "keep.txt"), "earlier run");
}

// Cases: the bed grid removed, a body grid whose second line does not parse, a density given as a
// word, an extra line that is no parameter, dt of 0, a negative output interval, an infinite tall,
// and a folder where the parameter file should be.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoadBadInput,
    ::testing::Values(
        BadInput{"NoBedGrid", [](const fs::path& d) { fs::remove(d / "z.txt"); }, "z.txt"},
        BadInput{"BodyGridThatDoesNotParse",
                 [](const fs::path& d) { testsupport::write_text(d / "h.txt", "ncols 3\nrubbish\n"); }, "h.txt"},
        BadInput{"TextDensity",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "parameters.txt",
                                             parameter_text(with(voellmy_params(), "rho", "heavy")));
                 },
                 "rho"},
        BadInput{"MalformedParameterLine",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "parameters.txt",
                                             parameter_text(voellmy_params()) + "this is no parameter\n");
                 },
                 "parameters.txt"},
        BadInput{"ZeroTimeStep",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "parameters.txt", parameter_text(with(voellmy_params(), "dt", "0")));
                 },
                 "dt"},
        BadInput{"NegativeOutputInterval",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "parameters.txt",
                                             parameter_text(with(voellmy_params(), "output_interval", "-1.0")));
                 },
                 "output_interval"},
        BadInput{"EndlessRun",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "parameters.txt",
                                             parameter_text(with(voellmy_params(), "tall", "inf")));
                 },
                 "tall"},
        BadInput{"ParameterFileIsAFolder",
                 [](const fs::path& d) {
                     // The file is replaced by a directory of the same name, so the path exists
                     // but cannot be read as a file.
                     fs::remove(d / "parameters.txt");
                     fs::create_directories(d / "parameters.txt");
                 },
                 "parameters.txt"}),
    [](const ::testing::TestParamInfo<BadInput>& case_info) { return std::string(case_info.param.name); });

// The case path is relative, so run_case must resolve it against the current directory.
TEST_F(RunCaseTest, RelativeCaseFileResolvesAgainstTheCurrentDirectory) {
    CaseRoot root(Editor::Save, false);
    const fs::path dir = root.make_case("case_rel", voellmy_params());
    // The working directory is moved to the root's cases folder for this test only; the fixture's
    // check does not apply here.
    testsupport::ScopedCwd at_cases(root.root() / "cases");
    // The console text is only kept quiet, not checked.
    ConsoleCapture quiet;
    RunCaseOptions o;
    o.make_html = false;
    CaseResult r = run_case("case_rel/main", o);
    ASSERT_TRUE(r.sim);
    // After the run the directory is the one the test set, not the case folder.
    EXPECT_EQ(fs::current_path(), root.root() / "cases");
    // The case's root folder is put at the front of the library search list.
    EXPECT_EQ(library_search_list().front(), root.root().string());
}

TEST_F(RunCaseTest, TwoCasesUnderOneRootAddTheRootOnce) {
    // Cancel still adds the root to the search list; the assert below needs only that, not a
    // finished run.
    CaseRoot root(Editor::Cancel, false);
    const fs::path a = root.make_case("case_a", voellmy_params());
    const fs::path b = root.make_case("case_b", voellmy_params());
    // An entry already in the list before the runs must stay, behind the root.
    library_search_list().push_back("/some/other/place");
    run(a);
    run(b);
    // The second case under the same root does not add the root again.
    EXPECT_EQ(library_search_list(), (std::vector<std::string>{root.root().string(), "/some/other/place"}));
}

TEST_F(RunCaseTest, CoulombRunReportsTheRainDiagnostics) {
    CaseRoot root(Editor::Save, false);
    // The Coulomb set drops mu and xi and sets the model to coulomb along with coh, phi and
    // lamb_w.
    ParamLines p = without(without(voellmy_params(), "mu"), "xi");
    p = with(with(with(with(p, "model", "coulomb"), "coh", "0"), "phi", "20.0"), "lamb_w", "0.0");
    const fs::path dir = root.make_case("case_mc", p);
    RunCaseOptions o;
    o.make_html = false;
    CaseResult r = run(dir, o);
    ASSERT_TRUE(r.sim);
    EXPECT_EQ(r.sim->model, "coulomb");
    // Only this model prints the rain diagnostics line; the mcv test below checks that it is
    // absent there.
    EXPECT_NE(console_.find(">>> 降雨诊断："), std::string::npos) << console_;
}

TEST_F(RunCaseTest, McvParameterSetRunsTheMcvModel) {
    CaseRoot root(Editor::Save, false);
    // The mcv set drops mu, keeps xi and adds a coh of 500.
    ParamLines p = with(with(without(voellmy_params(), "mu"), "model", "mcv"), "coh", "500");
    const fs::path dir = root.make_case("case_mcv", p);
    RunCaseOptions o;
    o.make_html = false;
    CaseResult r = run(dir, o);
    ASSERT_TRUE(r.sim);
    EXPECT_EQ(r.sim->model, "mcv");
    EXPECT_NE(console_.find("阻力模型选择: mcv"), std::string::npos);
    EXPECT_EQ(console_.find(">>> 降雨诊断："), std::string::npos);
    // The Data folder is made even with the report off.
    EXPECT_TRUE(fs::is_directory(dir / "Results" / "Data"));
}

// A completed case leaves what post-processing makes: the Data and Max outputs, the frames and
// their animations.
TEST_F(RunCaseTest, EmptySettingsRunPostProcessingWithTheDefaultSettings) {
    CaseRoot root(Editor::Save, false);
    const fs::path dir = root.make_case("case_cfg", voellmy_params());
    RunCaseOptions o;
    o.make_html = false;
    // An empty Settings object is given; the outputs checked below are those the defaults produce.
    o.cfg = Settings{};
    CaseResult r = run(dir, o);
    ASSERT_TRUE(r.sim);
    const fs::path R = dir / "Results";
    // Frame files are numbered with four digits starting at 0000, and each of the three frame
    // kinds also gets its GIF.
    for (const char* rel :
         {"Data/flow_summary.csv", "Data/voellmy_history.csv", "Max/max_speed.tif", "Max/max_thickness.png",
          "Max/time_of_max_impact.tif", "Depth/png/thickness_0000.png", "Velocity/tif/velocity_0001.tif",
          "Impact/txt/impact_0002.txt", "Depth/thickness.gif", "Velocity/velocity.gif", "Impact/impact.gif"})
        EXPECT_TRUE(fs::exists(R / rel)) << rel << "\n" << console_;
    EXPECT_NE(console_.find("✅ 已成功生成 GIF: Results/Impact/impact.gif"), std::string::npos);
    // Post-processing is followed by the final banner, so the run did not stop early.
    EXPECT_EQ(split_lines(console_).rbegin()[1], kBannerTitles[4]);
}

TEST_F(RunCaseTest, GivenSettingsTakeThePlaceOfTheDefaults) {
    CaseRoot root(Editor::Save, false);
    const fs::path dir = root.make_case("case_own_cfg", voellmy_params());
    RunCaseOptions o;
    o.make_html = false;
    // Turning tessily, export_stats and export_gifs off removes the Depth frames and the flow
    // summary, while the Max maps and the history file are still made.
    o.cfg = Settings{{"tessily", Value(false)}, {"export_stats", Value(false)}, {"export_gifs", Value(false)}};
    run(dir, o);
    EXPECT_FALSE(fs::exists(dir / "Results" / "Depth"));
    EXPECT_FALSE(fs::exists(dir / "Results" / "Data" / "flow_summary.csv"));
    EXPECT_TRUE(fs::exists(dir / "Results" / "Max" / "max_speed.tif"));
    EXPECT_TRUE(fs::exists(dir / "Results" / "Data" / "voellmy_history.csv"));
}

TEST_F(RunCaseTest, ZeroFrameIntervalEndsTheCaseInPostProcessing) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_zero", voellmy_params());
    RunCaseOptions o;
    // A frame interval of 0 passes the earlier checks and is refused only when post-processing
    // reads it.
    o.cfg = Settings{{"frame_interval", Value(0)}};
    EXPECT_THROW(run(dir, o), InvalidValue);
    expect_cwd_restored();
    // The post-processing banner is printed, the final one is not, and the report that would
    // follow is never written.
    EXPECT_NE(console_.find(kBannerTitles[3]), std::string::npos);
    EXPECT_EQ(console_.find(kBannerTitles[4]), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Results" / "index.html"));
}

// Every raster of a run is laid on the case's z_dem.tif: without it the case ends before the
// run, with the directory restored and nothing written.
TEST_F(RunCaseTest, CaseWithoutItsReferenceRasterEndsBeforeTheRun) {
    CaseRoot root(Editor::Save, true);
    // The third argument, false, builds the case without z_dem.tif.
    const fs::path dir = root.make_case("case_no_dem", voellmy_params(), false);
    try {
        run(dir);
        FAIL() << "ran without z_dem.tif";
    } catch (const NotFound& e) {
        // The message contains the full path of the missing reference raster.
        EXPECT_NE(std::string(e.what()).find((dir / "z_dem.tif").string()), std::string::npos) << e.what();
    }
    expect_cwd_restored();
    // The start banner never prints, and Results is never created.
    EXPECT_EQ(console_.find(kBannerTitles[1]), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Results"));
}

// Settings that make neither the per-frame rasters nor the maximum maps need no z_dem.tif.
TEST_F(RunCaseTest, SettingsWithoutRastersRunWithoutTheReferenceRaster) {
    CaseRoot root(Editor::Save, true);
    const fs::path dir = root.make_case("case_no_rasters", voellmy_params(), false);
    RunCaseOptions o;
    // With these three settings off, the run finishes and writes its history without z_dem.tif.
    o.cfg =
        Settings{{"tessily", Value(false)}, {"export_runtime_max", Value(false)}, {"export_overlays", Value(false)}};
    CaseResult r = run(dir, o);
    ASSERT_TRUE(r.sim);
    EXPECT_NE(console_.find(kBannerTitles[4]), std::string::npos) << console_;
    EXPECT_TRUE(fs::exists(dir / "Results" / "Data" / "voellmy_history.csv"));
}
