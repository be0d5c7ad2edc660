// The closing steps: the report page and the MCV diagnostics folder.
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace runnertest;

namespace {

// A case folder as current directory, the search list holding a root with (or without) the
// stand-in report library, and PATH pointing at a stand-in opener (or at no opener at all).
class ReportTest : public ::testing::Test {
protected:
    // Saves PATH so TearDown can restore it, creates bin/ and case/ in the temporary folder, and
    // enters case/, so relative outputs land there.
    void SetUp() override {
        library_search_list().clear();
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        fs::create_directories(tmp_ / "bin");
        fs::create_directories(tmp_ / "case");
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_ / "case");
    }
    // Leaves the case folder first, then puts back the saved PATH, overwriting what the test set,
    // and empties the shared search list.
    void TearDown() override {
        cwd_.reset();
        setenv("PATH", old_path_.c_str(), 1);
        library_search_list().clear();
    }
    // Appends the root so the report step can find the report library in its core/.
    void use_report_root(const CaseRoot& root) { library_search_list().push_back(root.root().string()); }
    void with_opener() {
        // Writes a shell script named xdg-open that appends its first argument as one line to
        // opened.txt; owner_all makes it executable, and PATH then holds only bin/, so this script
        // is the opener that gets found.
        testsupport::write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                               (tmp_ / "bin" / "opened.txt").string() + "'\n");
        fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
        setenv("PATH", (tmp_ / "bin").string().c_str(), 1);
    }
    // PATH holds only bin/, which has no xdg-open unless with_opener wrote one earlier in the same
    // test.
    void without_opener() { setenv("PATH", (tmp_ / "bin").string().c_str(), 1); }
    // The opener runs in the background: its note, once it holds the opened path.
    std::string opened() const { return testsupport::wait_for_whole_line(tmp_ / "bin" / "opened.txt"); }
    // Calls the report step on the case folder with the console captured and returns everything it
    // printed.
    std::string report(bool enabled = true) {
        ConsoleCapture capture;
        build_and_open_html_report((tmp_ / "case").string(), enabled);
        return capture.text();
    }
    fs::path case_dir() const { return tmp_ / "case"; }

    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::string old_path_;
};

}  // namespace

TEST_F(ReportTest, DisabledDoesNothing) {
    CaseRoot root(Editor::Missing, true);
    use_report_root(root);
    fs::create_directories(case_dir() / "Results");
    // With enabled false, nothing is printed and no page is written, even though Results and the
    // library are both there.
    EXPECT_EQ(report(false), "");
    EXPECT_FALSE(fs::exists(case_dir() / "Results" / "index.html"));
}

TEST_F(ReportTest, BuiltPageIsOpened) {
    CaseRoot root(Editor::Missing, true);
    use_report_root(root);
    with_opener();
    fs::create_directories(case_dir() / "Results");
    const std::string page = (case_dir() / "Results" / "index.html").string();
    // Two lines, for the page built and then opened; opened() confirms the opener got exactly that
    // path.
    EXPECT_EQ(report(), "✅ HTML 报告已生成： " + page + "\n✅ 已打开模拟报告：" + page + "\n");
    EXPECT_EQ(opened(), page + "\n");
}

TEST_F(ReportTest, MissingResultsFolderIsReportedAndNothingOpens) {
    CaseRoot root(Editor::Missing, true);
    use_report_root(root);
    with_opener();
    // Without a Results folder, the failure line names the missing folder and is followed by the
    // line for no page found.
    EXPECT_EQ(report(), "⚠️ HTML 报告生成失败： 未找到目录：" + (case_dir() / "Results").string() +
                            "\n>>> 未找到 HTML 报告，请检查报告生成脚本。\n");
}

// No root is added, so peltane cannot be found; an index.html already in Results is still opened.
TEST_F(ReportTest, MissingReportLibraryOpensAnEarlierPage) {
    with_opener();
    fs::create_directories(case_dir() / "Results");
    testsupport::write_text(case_dir() / "Results" / "index.html", "<html>earlier</html>");
    const std::string page = (case_dir() / "Results" / "index.html").string();
    const auto lines = split_lines(report());
    ASSERT_EQ(lines.size(), 2u);
    // rfind at position 0 tests that the line starts with the text, because the rest of the
    // message is not fixed.
    EXPECT_EQ(lines[0].rfind("⚠️ HTML 报告生成失败： 未找到库 peltane", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "✅ 已打开模拟报告：" + page);
    EXPECT_EQ(opened(), page + "\n");
}

TEST_F(ReportTest, NoOpenerIsReportedAndTheCallReturns) {
    CaseRoot root(Editor::Missing, true);
    use_report_root(root);
    without_opener();
    fs::create_directories(case_dir() / "Results");
    const auto lines = split_lines(report());
    ASSERT_EQ(lines.size(), 2u);
    // Without an opener, the second line reports the missing xdg-open, and the call still returns.
    EXPECT_EQ(lines[1], ">>> 无法自动打开 HTML 报告：未找到 xdg-open 命令（请安装 xdg-utils）");
}

TEST_F(ReportTest, APageNameWithShellCharactersReachesTheOpenerUnchanged) {
    // The case folder name is outside input: it must arrive as one argument, never as script.
    fs::create_directories(tmp_ / "a'b $(touch pwned) \"c\"" / "Results");
    // The folder name holds a single quote, $(...) and double quotes. If the path were pasted into
    // a shell command, touch would create "pwned" in the current or case folder; the checks need
    // the exact path at the opener and no such file.
    testsupport::ScopedCwd in(tmp_ / "a'b $(touch pwned) \"c\"");
    testsupport::write_text("Results/index.html", "<html/>");
    with_opener();
    ConsoleCapture capture;
    build_and_open_html_report(fs::current_path().string(), true);
    EXPECT_EQ(opened(), (fs::current_path() / "Results" / "index.html").string() + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(tmp_ / "case" / "pwned"));
}

// Each case pairs a model name with whether the Data folder and its plot are expected.
class McvExport : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(McvExport, MakesTheDataFolderOnlyForTheMcvModel) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture quiet;
    TalvoOptions o;
    o.model = "voellmy";
    Talvo2D sim(Grid(4, 4, 1.0), Grid(4, 4, 0.0), 1.0, 1.0, o);
    // The solver is built as voellmy, then only the name is replaced, so the case tests the name
    // check in export_mcv_diagnostics_if_needed.
    sim.model = GetParam().first;
    export_mcv_diagnostics_if_needed(sim);
    EXPECT_EQ(fs::is_directory(dir / "Results" / "Data"), GetParam().second);
    EXPECT_EQ(fs::is_regular_file(dir / "Results" / "Data" / "mcv_tau_time.png"), GetParam().second);
}

// Both "mcv" and "MCV" export, so letter case is ignored, but " mcv" with a leading space does
// not, so the name is not trimmed.
INSTANTIATE_TEST_SUITE_P(Models, McvExport,
                         ::testing::Values(std::make_pair("mcv", true), std::make_pair("MCV", true),
                                           std::make_pair("voellmy", false), std::make_pair("coulomb", false),
                                           std::make_pair(" mcv", false)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, bool>>& case_info) {
                             // Names come from the index because a parameter such as " mcv" holds
                             // a space, which a test name cannot contain.
                             return "model_" + std::to_string(case_info.index);
                         });
