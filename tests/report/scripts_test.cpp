// The page's two scripts (frame player and tabs), run by Node against a small stand-in of the
// browser's document (page_scripts_harness.js), for the pages that the browser test
// (browser_test.cpp) does not open: a single frame, odd picture names, tabs without pictures.
// Skipped where Node is not installed.
#include <cstdio>

#include <gtest/gtest.h>

#include "report/peltane.hpp"
#include "report/report_probe.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;
using nlohmann::json;

namespace {

std::string find_node() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        for (const char* name : {"node", "nodejs"}) {
            const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) return p.string();
        }
    }
    return "";
}

class ScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = find_node();
        if (node_.empty()) GTEST_SKIP() << "Node is not installed";
    }
    // Builds the page of `files` and returns what the harness saw.
    json run(const std::vector<std::string>& files) {
        const fs::path results = tmp_ / "Results";
        fs::create_directories(results);
        touch_all(results, files);
        const std::string page = build_index(results.string());
        const fs::path out = tmp_ / "seen.json";
        const std::string command = "'" + node_ + "' '" REPORT_SCRIPTS_HARNESS "' '" + page + "' > '" + out.string() +
                                    "' 2> '" + (tmp_ / "node.log").string() + "'";
        const int rc = std::system(command.c_str());
        if (rc != 0) {
            ADD_FAILURE() << "harness failed: " << testsupport::read_text(tmp_ / "node.log");
            return json::object();
        }
        return json::parse(testsupport::read_text(out));
    }

    std::string node_;
    testsupport::TempDir tmp_;
};

std::vector<std::string> th(const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back("Overlay/Thickness/png/thickness_overlay_" + k + ".png");
    return out;
}
std::string th_src(const std::string& k) { return "Overlay/Thickness/png/thickness_overlay_" + k + ".png"; }

}  // namespace

TEST_F(ScriptsTest, OneKeyStaysOnItsFrame) {
    const json seen = run(th({"0005"}));
    for (const auto& f : seen["player"]) {
        EXPECT_EQ(f["label"], "0005 s / 0005 s") << f["what"];
        EXPECT_EQ(f["th"][0], th_src("0005")) << f["what"];
    }
}

TEST_F(ScriptsTest, FirstTabWithPicturesIsActiveAndClicksSwitchTheGrid) {
    const json seen = run({"Depth/thickness.gif", "Velocity/png/v_0001.png", "Velocity/png/a#b 厚.png",
                           "Velocity/png/<img src=x onerror=alert(1)>.png"});
    EXPECT_EQ(seen["scripts"], 1);  // no overlay frames: no player
    const json& load = seen["tabs"][0];
    ASSERT_EQ(load["buttons"].size(), 3u);
    EXPECT_EQ(load["buttons"][0]["tab"], "Depth");
    EXPECT_EQ(load["buttons"][0]["cls"], "tabbtn");
    EXPECT_EQ(load["buttons"][0]["preview"], "Depth/thickness.gif");
    EXPECT_EQ(load["buttons"][0]["loading"], "lazy");
    EXPECT_EQ(load["buttons"][0]["caption"], "tabcap:Depth");
    EXPECT_EQ(load["buttons"][1]["cls"], "tabbtn active");
    EXPECT_EQ(load["buttons"][2]["empty"], "(no preview)");
    EXPECT_EQ(load["hint"], "当前标签：Velocity ｜ 图片数：3 ｜ 来源：Results/Velocity/png/");
    ASSERT_EQ(load["grid"].size(), 3u);
    EXPECT_EQ(load["grid"][1], json::parse(R"({"cls": "card small",
        "link": ["imgbox", "Velocity/png/a%23b 厚.png", "_blank", "noopener"],
        "img": ["Velocity/png/a%23b 厚.png", "lazy"], "caption": "cap:a#b 厚.png"})"));
    // A name is shown as text, never as markup.
    EXPECT_EQ(load["grid"][0]["caption"], "cap:<img src=x onerror=alert(1)>.png");

    const json& depth = seen["tabs"][1];
    EXPECT_EQ(depth["buttons"][0]["cls"], "tabbtn active");
    EXPECT_EQ(depth["buttons"][1]["cls"], "tabbtn");
    EXPECT_EQ(depth["hint"], "当前标签：Depth ｜ 图片数：0 ｜ 来源：Results/Depth/png/");
    EXPECT_EQ(depth["grid"], json::parse(R"([{"cls": "empty", "text": "（该目录 png/ 下未找到图片）"}])"));
    EXPECT_EQ(seen["tabs"][3]["buttons"][2]["cls"], "tabbtn active");
}

TEST_F(ScriptsTest, WithoutPicturesDepthIsActiveWithTheEmptyNotice) {
    const json seen = run({"Data/a.csv"});
    const json& load = seen["tabs"][0];
    EXPECT_EQ(load["buttons"][0]["cls"], "tabbtn active");
    EXPECT_EQ(load["hint"], "当前标签：Depth ｜ 图片数：0 ｜ 来源：Results/Depth/png/");
    EXPECT_EQ(load["grid"][0]["text"], "（该目录 png/ 下未找到图片）");
}
