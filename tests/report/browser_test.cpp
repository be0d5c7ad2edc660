// The report page of a real case run, opened in headless Chromium: a small case runs through the
// case road (stand-in editor that saves at once, real solver, post-processing and report library),
// the page is built over its Results folder, and a Node driver (browser/page_driver.js, with
// playwright-core from the lock file) clicks through it. The checks: no console or page errors,
// every picture decodes, every link resolves to a file, the tabs switch, and the frame player
// steps, plays, wraps and pauses through the overlay frames. A screenshot of each page is kept in
// the build tree for people to look at. Skipped only where Chromium is not installed.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "report/peltane.hpp"
#include "report/report_probe.hpp"
#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;
using nlohmann::json;

namespace {

// The first of `names` found in a folder of PATH, or empty.
std::string find_on_path(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        for (const auto& name : names) {
            const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) return p.string();
        }
    }
    return "";
}

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char* const kCats[] = {"Thickness", "Velocity", "Impact"};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool has_overlay_frames(const fs::path& results) {
    for (const char* cat : kCats)
        if (!build_map_from_png_dir(results / "Overlay" / cat / "png").empty()) return true;
    return false;
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = find_on_path({"chromium", "chromium-browser"});
        if (chromium_.empty() && fs::is_regular_file("/usr/bin/chromium")) chromium_ = "/usr/bin/chromium";
        if (chromium_.empty())
            GTEST_SKIP() << "Chromium is not installed (Debian package chromium, installed by scripts/install-deps)";
        node_ = find_on_path({"node", "nodejs"});
        ASSERT_FALSE(node_.empty()) << "Node is not installed";
        ASSERT_TRUE(fs::is_directory(fs::path(REPORT_BROWSER_NODE_MODULES) / "playwright-core"))
            << "playwright-core is missing from " << REPORT_BROWSER_NODE_MODULES
            << ": the build's npm ci step (target report_browser_modules) did not run";

        library_search_list().clear();
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        // The case road opens the page with the desktop's opener: a stand-in that does nothing.
        fs::create_directories(tmp_ / "bin");
        testsupport::write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
        fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
        setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path_).c_str(), 1);
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
    }
    void TearDown() override {
        cwd_.reset();
        if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
        library_search_list().clear();
    }

    // Runs the small case through the case road with the real report library; returns its
    // Results folder, which then holds the page the run wrote.
    fs::path run_case_road() {
        root_ = std::make_unique<runnertest::CaseRoot>(runnertest::Editor::Save, false);
        fs::create_symlink(PELTANE_LIBRARY, root_->core() / "libpeltane.so");
        const fs::path dir = root_->make_case("case_browser", runnertest::voellmy_params());
        ConsoleCapture capture;
        const CaseResult r = run_case((dir / "main").string());
        EXPECT_TRUE(r.sim) << capture.text();
        EXPECT_TRUE(fs::is_regular_file(dir / "Results" / "index.html")) << capture.text();
        return dir / "Results";
    }

    // Opens `page` in Chromium through the driver; returns what it saw. The screenshot goes to
    // the build tree under `shot_name`.
    json drive(const fs::path& page, const std::string& shot_name) {
        const fs::path shots = REPORT_BROWSER_ARTIFACTS;
        fs::create_directories(shots);
        const fs::path shot = shots / shot_name;
        fs::remove(shot);
        const fs::path out = tmp_ / "seen.json";
        const fs::path log = tmp_ / "driver.log";
        const std::string command = "NODE_PATH=" + shell_quoted(REPORT_BROWSER_NODE_MODULES) + " " +
                                    shell_quoted(node_) + " " + shell_quoted(REPORT_BROWSER_DRIVER) + " " +
                                    shell_quoted(chromium_) + " " + shell_quoted(page.string()) + " " +
                                    shell_quoted(shot.string()) + " > " + shell_quoted(out.string()) + " 2> " +
                                    shell_quoted(log.string());
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "the browser driver failed:\n" << testsupport::read_text(log);
            return json();
        }
        std::cout << "Screenshot of the report page: " << shot.string() << std::endl;
        EXPECT_GT(fs::file_size(shot), 0u);
        return json::parse(testsupport::read_text(out));
    }

    std::string chromium_, node_, old_path_;
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::unique_ptr<runnertest::CaseRoot> root_;
};

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// What every page must show in the browser, whatever its Results folder holds.
void expect_sound_page(const json& seen, const std::string& html, const fs::path& results) {
    EXPECT_EQ(seen["title"], "Talvo Results Viewer");
    EXPECT_EQ(seen["console"], json::array());
    EXPECT_EQ(seen["pageErrors"], json::array());
    EXPECT_EQ(seen["failedRequests"], json::array());

    // Every picture decodes, except a frame-player picture whose category lacks the frame shown.
    ASSERT_FALSE(seen["pictures"].empty());
    for (const auto& p : seen["pictures"]) {
        const std::string id = text_of(p["id"]);
        if (text_of(p["src"]).empty() && (id == "img_th" || id == "img_v" || id == "img_im")) continue;
        EXPECT_FALSE(text_of(p["src"]).empty()) << p;
        EXPECT_GT(p["naturalWidth"].get<int>(), 0) << p;
    }

    // Every link resolves to a file of the Results folder (a player link with no frame is "#",
    // the page itself).
    const fs::path root = fs::canonical(results);
    ASSERT_FALSE(seen["links"].empty());
    for (const auto& l : seen["links"]) {
        ASSERT_TRUE(l["file"].is_string()) << l;
        const fs::path file = l["file"].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(file)) << l;
        EXPECT_EQ(fs::canonical(file).string().rfind(root.string() + "/", 0), 0u) << l;
    }

    // The tabs: at load the first tab with pictures is active; each click makes its tab the only
    // active one and shows that tab's pictures, all decoded.
    const json tab_images = script_const(html, "TAB_IMAGES");
    const auto& tabs = seen["tabs"];
    ASSERT_EQ(tabs.size(), 4u);
    std::string first_with_pictures;
    for (const auto& [name, list] : tab_images.items())
        if (first_with_pictures.empty() && !list.empty()) first_with_pictures = name;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const json& t = tabs[i];
        const std::string shown =
            i == 0 ? (first_with_pictures.empty() ? "Depth" : first_with_pictures) : text_of(t["clicked"]);
        ASSERT_EQ(t["buttons"].size(), 3u);
        for (std::size_t b = 0; b < 3; ++b) {
            EXPECT_EQ(t["buttons"][b]["tab"], json::array({"Depth", "Velocity", "Impact"})[b]);
            EXPECT_EQ(t["buttons"][b]["active"], t["buttons"][b]["tab"] == shown) << shown;
        }
        const json& want = tab_images[shown];
        EXPECT_EQ(text_of(t["hint"]), "当前标签：" + shown + " ｜ 图片数：" + std::to_string(want.size()) +
                                          " ｜ 来源：Results/" + shown + "/png/");
        ASSERT_EQ(t["grid"].size(), want.size()) << shown;
        for (std::size_t g = 0; g < want.size(); ++g) {
            EXPECT_EQ(t["grid"][g]["src"], want[g]);
            EXPECT_GT(t["grid"][g]["naturalWidth"].get<int>(), 0) << t["grid"][g];
        }
        EXPECT_EQ(t["empty"], want.empty() ? json::array({"（该目录 png/ 下未找到图片）"}) : json::array());
    }
}

// The frame player after the driver's fixed series of actions, against the page's own keys and
// frame maps: the index each action must show (n keys).
void expect_player_steps(const json& seen, const std::string& html) {
    const json keys = script_const(html, "keys");
    const json maps[] = {script_const(html, "map_th"), script_const(html, "map_v"), script_const(html, "map_im")};
    const std::size_t n = keys.size();
    ASSERT_GE(n, 2u);
    const std::vector<std::pair<std::string, std::size_t>> expect = {
        {"load", 0},
        {"next", 1},
        {"prev", 0},
        {"prev at the start", 0},
        {"slider right", 1},
        {"slider end", n - 1},
        {"next at the end", n - 1},
        {"play twice", n - 1},  // one timer only: each tick below moves one frame
        {"one tick", 0},        // play wraps from the last frame to the first
        {"another tick", 1},
        {"paused", 1},
        {"play again, one tick", 2 % n},
        {"slider home", 0},
        {"slider dragged to the end", n - 1}};
    const auto& steps = seen["player"];
    ASSERT_EQ(steps.size(), expect.size());
    for (std::size_t s = 0; s < expect.size(); ++s) {
        const json& f = steps[s];
        const auto& [what, i] = expect[s];
        const std::string k = keys[i];
        EXPECT_EQ(f["what"], what);
        EXPECT_EQ(f["slider"], std::to_string(i)) << what;
        EXPECT_EQ(f["label"], k + " s / " + keys.back().get<std::string>() + " s") << what;
        const char* parts[] = {"th", "v", "im"};
        for (int c = 0; c < 3; ++c) {
            const std::string src = maps[c].contains(k) ? maps[c][k].get<std::string>() : "";
            const json& got = f[parts[c]];
            EXPECT_EQ(got[0], src) << what << " " << parts[c];
            EXPECT_EQ(got[1], src.empty() ? "#" : src) << what << " " << parts[c];
            if (!src.empty()) {
                EXPECT_GT(got[2].get<int>(), 0) << what << " " << parts[c] << " does not decode";
            }
        }
    }
}

}  // namespace

// The page exactly as the run wrote it, with its overlay frame player.
TEST_F(BrowserTest, ThePageTheRunWroteOpensCleanly) {
    const fs::path results = run_case_road();
    const fs::path page = results / "index.html";
    const std::string html = testsupport::read_text(page);
    const json seen = drive(page, "as_run.png");
    ASSERT_TRUE(seen.is_object());
    expect_sound_page(seen, html, results);
    ASSERT_TRUE(has_overlay_frames(results));
    expect_player_steps(seen, html);
}

// All three categories have frames: the player steps through the keys they share.
TEST_F(BrowserTest, FramePlayerStepsThroughTheSharedFrames) {
    const fs::path results = run_case_road();
    ASSERT_TRUE(has_overlay_frames(results));
    const std::string page = build_index(results.string());
    const std::string html = testsupport::read_text(page);
    ASSERT_NE(html.find("对齐模式：intersection"), std::string::npos);
    const json seen = drive(page, "intersection.png");
    ASSERT_TRUE(seen.is_object());
    expect_sound_page(seen, html, results);
    expect_player_steps(seen, html);
    // The overlay GIF cards show.
    for (const char* cat : kCats) {
        const auto gif = find_gif(results / "Overlay" / cat, lower(cat) + "_overlay.gif");
        ASSERT_TRUE(gif.has_value()) << cat;
        bool shown = false;
        for (const auto& p : seen["pictures"]) shown = shown || p["src"] == rel(*gif, fs::canonical(results));
        EXPECT_TRUE(shown) << cat;
    }
}

// Impact has no frames and Velocity lacks the first one: the player steps through every frame
// of the others; a missing frame shows as an empty picture whose link goes nowhere.
TEST_F(BrowserTest, FramePlayerStepsThroughAllFramesWhenOneCategoryHasNone) {
    const fs::path results = run_case_road();
    ASSERT_TRUE(has_overlay_frames(results));
    fs::remove_all(results / "Overlay" / "Impact" / "png");
    const auto velocity = build_map_from_png_dir(results / "Overlay" / "Velocity" / "png").items();
    ASSERT_GE(velocity.size(), 2u);
    auto first = velocity.front();
    for (const auto& item : velocity)
        if (std::stoll(item.first) < std::stoll(first.first)) first = item;
    fs::remove(first.second);
    const std::string page = build_index(results.string());
    const std::string html = testsupport::read_text(page);
    ASSERT_NE(html.find("对齐模式：union"), std::string::npos);
    EXPECT_EQ(script_const(html, "map_im"), json::object());
    const json seen = drive(page, "union.png");
    ASSERT_TRUE(seen.is_object());
    expect_sound_page(seen, html, results);
    expect_player_steps(seen, html);
    for (const auto& f : seen["player"]) EXPECT_EQ(f["im"], json::array({"", "#", 0})) << f["what"];
    EXPECT_EQ(script_const(html, "keys")[0], first.first);
    EXPECT_EQ(seen["player"][0]["v"], json::array({"", "#", 0}));
    EXPECT_NE(seen["player"][1]["v"][0], "");
}
