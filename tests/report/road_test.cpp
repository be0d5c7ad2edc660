// The report library on the case road: loaded by the case runner from core/, the page written
// and handed to the desktop's opener (a stand-in here: no browser ever opens).
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "report/report_probe.hpp"
#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;
using runnertest::CaseRoot;
using runnertest::Editor;

namespace {

// Fixture that puts an xdg-open shell script first on PATH. The script appends its first argument
// as a line to `bin/opened.txt`. The library search list is cleared on both ends so no directory
// leaks between tests.
class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_search_list().clear();
        const char* path = std::getenv("PATH");
        // PATH may be unset; it is then treated as empty and restored as empty.
        old_path_ = path ? path : "";
        fs::create_directories(tmp_ / "bin");
        testsupport::write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                               (tmp_ / "bin" / "opened.txt").string() + "'\n");
        // owner_all includes the execute bit, without which the shell cannot run the script.
        fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
        // Prepended, so this script is found before any system opener.
        setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path_).c_str(), 1);
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
    }
    void TearDown() override {
        // The working directory is restored before PATH, the reverse of SetUp.
        cwd_.reset();
        setenv("PATH", old_path_.c_str(), 1);
        library_search_list().clear();
    }
    // A root whose core/ holds the stand-in editor that saves and the real report library.
    std::unique_ptr<CaseRoot> root_with_report() {
        auto root = std::make_unique<CaseRoot>(Editor::Save, false);
        // core/ gets a link to the built report library under the name the runner loads.
        fs::create_symlink(PELTANE_LIBRARY, root->core() / "libpeltane.so");
        return root;
    }
    // The opener runs in the background: its note, once it holds the opened path.
    std::string opened() const { return testsupport::wait_for_whole_line(tmp_ / "bin" / "opened.txt"); }

    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::string old_path_;
};

}  // namespace

TEST_F(RoadTest, ReportStepWritesThePageAndOpensIt) {
    auto root = root_with_report();
    // Makes the runner look for core/ under this root.
    library_search_list().push_back(root->root().string());
    const fs::path case_dir = root->root() / "cases" / "case_1";
    touch_all(case_dir / "Results", {"Data/curve_speed.png", "Depth/thickness.gif"});
    testsupport::ScopedCwd in(case_dir);
    ConsoleCapture capture;
    build_and_open_html_report(case_dir.string(), true);
    const std::string page = (case_dir / "Results" / "index.html").string();
    // Two lines in order: the page was generated, then it was opened, each with the absolute page
    // path.
    EXPECT_EQ(capture.text(), "✅ HTML 报告已生成： " + page + "\n✅ 已打开模拟报告：" + page + "\n");
    // Exactly one line was written, so the opener ran once, with the page path.
    EXPECT_EQ(opened(), page + "\n");
    const std::string html = testsupport::read_text(page);
    EXPECT_NE(html.find("<title>Talvo Results Viewer</title>"), std::string::npos);
    EXPECT_EQ(script_const(html, "TAB_PREVIEW")["Depth"], "Depth/thickness.gif");
}

TEST_F(RoadTest, MissingResultsFolderIsReportedWithTheLibrarysMessage) {
    auto root = root_with_report();
    library_search_list().push_back(root->root().string());
    const fs::path case_dir = root->root() / "cases" / "case_2";
    fs::create_directories(case_dir);
    testsupport::ScopedCwd in(case_dir);
    ConsoleCapture capture;
    build_and_open_html_report(case_dir.string(), true);
    // The library's not-found message, with the canonical Results path, is passed through after
    // the failure prefix and followed by the missing-report line.
    EXPECT_EQ(capture.text(), "⚠️ HTML 报告生成失败： 未找到目录：" +
                                  (fs::canonical(case_dir) / "Results").string() +
                                  "\n>>> 未找到 HTML 报告，请检查报告生成脚本。\n");
    // The opener never ran, so its note file was never created.
    EXPECT_FALSE(fs::exists(tmp_ / "bin" / "opened.txt"));
}

TEST_F(RoadTest, ACaseRunEndsWithItsPageOverWhatPostProcessingWrote) {
    auto root = root_with_report();
    const fs::path dir = root->make_case("case_road", runnertest::voellmy_params());
    std::string out;
    {
        ConsoleCapture capture;
        CaseResult r = run_case((dir / "main").string());
        out = capture.text();
        // Asserted inside the block, so a failing run streams the captured console text.
        ASSERT_TRUE(r.sim) << out;
    }
    const fs::path page = dir / "Results" / "index.html";
    ASSERT_TRUE(fs::is_regular_file(page)) << out;
    EXPECT_NE(out.find("✅ HTML 报告已生成： " + page.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("✅ 已打开模拟报告：" + page.string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(opened(), page.string() + "\n");

    const std::string html = testsupport::read_text(page);
    // What statistics and post-processing wrote is found by the page.
    const auto tab_images = script_const(html, "TAB_IMAGES");
    // The overlay frames: the frame player steps through the per-frame exports' frame keys in
    // all three categories, with the overlay GIFs above it.
    EXPECT_EQ(html.find("<h1>Talvo 灾害模拟结果一览</h1>"), std::string::npos);
    EXPECT_NE(html.find("对齐模式：intersection"), std::string::npos);
    const auto keys = script_const(html, "keys");
    // The player steps once per exported frame, the same count as Depth's tab pictures.
    EXPECT_EQ(keys.size(), tab_images["Depth"].size());
    // Each key must map, in all three categories, to the exact frame path the run wrote.
    for (const auto& [map, stem] : {std::pair{"map_th", "Thickness/png/thickness"},
                                    {"map_v", "Velocity/png/velocity"},
                                    {"map_im", "Impact/png/impact"}}) {
        const auto frames = script_const(html, map);
        for (const auto& k : keys)
            EXPECT_EQ(frames[k.get<std::string>()],
                      std::string("Overlay/") + stem + "_overlay_" + k.get<std::string>() + ".png");
    }
    for (const char* gif : {"Overlay/Thickness/thickness_overlay.gif", "Overlay/Velocity/velocity_overlay.gif",
                            "Overlay/Impact/impact_overlay.gif"})
        EXPECT_NE(html.find(std::string("src=\"") + gif + "\""), std::string::npos) << gif;
    EXPECT_EQ(script_const(html, "TAB_PREVIEW"),
              nlohmann::json::parse(R"({"Depth": "Depth/thickness.gif", "Velocity": "Velocity/velocity.gif",
                                        "Impact": "Impact/impact.gif"})"));
    ASSERT_FALSE(tab_images["Depth"].empty());
    for (const auto& p : tab_images["Depth"])
        EXPECT_TRUE(fs::is_regular_file(dir / "Results" / p.get<std::string>())) << p;
    // Depth and Velocity export the same number of pictures.
    EXPECT_EQ(tab_images["Depth"].size(), tab_images["Velocity"].size());
    const std::string data = section_with(html, "<h2>Data</h2>");
    const auto data_src = attr_values(data, "src");
    for (const char* fixed : {"Data/curve_speed.png", "Data/curve_thickness.png", "Data/trajectory_max_speed.png",
                              "Data/trajectory_max_thickness.png"})
        EXPECT_NE(std::find(data_src.begin(), data_src.end(), fixed), data_src.end()) << fixed;
    // With all three Max pictures present, they appear in fixed order: speed, thickness, impact.
    EXPECT_EQ(attr_values(section_with(html, "<h2>Max（运行期最大值/出现时间）</h2>"), "src"),
              (std::vector<std::string>{"Max/max_speed.png", "Max/max_thickness.png", "Max/max_impact.png"}));
    // Every link of the page points at a file that exists.
    for (const auto& href : attr_values(html, "href")) EXPECT_TRUE(fs::exists(dir / "Results" / href)) << href;
    // The run's history CSV is listed as a download link.
    EXPECT_NE(html.find(">Data/voellmy_history.csv</a>"), std::string::npos);
}
