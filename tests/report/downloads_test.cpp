// The Downloads section: every file of the Results tree, grouped by top folder and second name.
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "report/peltane.hpp"
#include "report/report_probe.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;

namespace {

// The group titles ("Top（n）" and "Top/second（n）") of one column, in page order.
std::vector<std::string> titles(const std::string& column) {
    // The pattern matches top summaries (class sum) and second-level ones (sum2). Unescaping turns
    // entities back into text so titles compare as plain names.
    std::vector<std::string> out;
    const std::regex re("<summary class=\"sum2?\">([^<]*)</summary>");
    for (auto it = std::sregex_iterator(column.begin(), column.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(unescape((*it)[1].str()));
    return out;
}

struct Columns {
    std::string left, right;
};

// The left column runs from its heading up to the "other folders" heading, and the right column
// from there to the end.
Columns columns(const std::string& section) {
    const std::size_t l = section.find("✅ 重点目录（Overlay / Depth / Impact / Velocity）</div>");
    const std::size_t r = section.find("👉 其它目录</div>");
    EXPECT_NE(l, std::string::npos);
    EXPECT_NE(r, std::string::npos);
    return {section.substr(l, r - l), section.substr(r)};
}

class DownloadsTest : public ::testing::Test {
protected:
    // Writes the given files under tmp_/Results and returns the section, leaving out files named
    // out_name.
    std::string section(const std::vector<std::string>& files, const std::string& out_name = "index.html") {
        fs::create_directories(tmp_ / "Results");
        touch_all(tmp_ / "Results", files);
        return downloads_section(tmp_ / "Results", out_name);
    }
    testsupport::TempDir tmp_;
};

}  // namespace

// When the page itself is the only file, the section holds just the no-files notice.
TEST_F(DownloadsTest, OnlyThePageGivesTheNoFilesNotice) {
    EXPECT_EQ(
        section({"index.html"}),
        "<section class=\"panel\">\n  <h2>Downloads（文件列表）</h2>\n  <div class=\"meta\">未找到任何文件。</div>\n"
        "</section>");
}

// Depth counts 120 pngs plus thickness.gif, giving 121. A file directly under a top folder forms
// its own second-level group, and a file at the root gets "/(root)". The left column has 124
// links: one Overlay png at index 0, the 120 numbered pngs at 1 to 120, then the gif, so the png
// group comes before thickness.gif.
TEST_F(DownloadsTest, GroupsByTopAndSecondNameWithCounts) {
    std::vector<std::string> files = {"Depth/thickness.gif",
                                      "Overlay/Impact/png/impact_overlay_0012.png",
                                      "Max/max_speed.tif",
                                      "Data/monitor_log_csv/point_1.csv",
                                      "run.log",
                                      "Velocity/tif/velocity_0001.tif",
                                      "Impact/impact.gif"};
    for (int i = 0; i < 120; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "Depth/png/thickness_%04d.png", i);
        files.push_back(name);
    }
    const Columns c = columns(section(files));
    EXPECT_EQ(titles(c.left),
              (std::vector<std::string>{"Overlay（1）", "Overlay/Impact（1）", "Depth（121）", "Depth/png（120）",
                                        "Depth/thickness.gif（1）", "Impact（1）", "Impact/impact.gif（1）",
                                        "Velocity（1）", "Velocity/tif（1）"}));
    EXPECT_EQ(titles(c.right),
              (std::vector<std::string>{"Max（1）", "Max/max_speed.tif（1）", "Data（1）", "Data/monitor_log_csv（1）",
                                        "run.log（1）", "run.log/(root)（1）"}));
    // Top groups are open, second-level groups closed; link texts are whole relative paths.
    EXPECT_NE(
        c.right.find("<details class=\"dl\" open><summary class=\"sum\">run.log（1）</summary><div class=\"dl-sub\">"
                     "<details class=\"dl\"><summary class=\"sum2\">run.log/(root)（1）</summary><ul class=\"links\">\n"
                     "<li><a href=\"run.log\" target=\"_blank\" rel=\"noopener\">run.log</a></li>\n</ul></details>"
                     "</div></details>"),
        std::string::npos);
    EXPECT_NE(c.right.find(">Data/monitor_log_csv/point_1.csv</a>"), std::string::npos);
    const auto links = attr_values(c.left, "href");
    ASSERT_EQ(links.size(), 124u);
    EXPECT_EQ(links[1], "Depth/png/thickness_0000.png");
    EXPECT_EQ(links[120], "Depth/png/thickness_0119.png");
    EXPECT_EQ(links[121], "Depth/thickness.gif");
}

// Outside the left column's folders, Max comes first and the rest sort ignoring letter case:
// a_extra, Data, max, Zeta. Lowercase "max" is not treated as Max.
TEST_F(DownloadsTest, OtherTopsPutMaxFirstThenIgnoreLetterCase) {
    const Columns c = columns(section({"Zeta/z.txt", "Max/m.tif", "a_extra/a.txt", "max/lower.txt", "Data/d.csv"}));
    EXPECT_EQ(c.left.find("<details"), std::string::npos);
    EXPECT_NE(c.left.find("<div class=\"empty\">（无文件）</div>"), std::string::npos);
    std::vector<std::string> tops;
    for (const auto& t : titles(c.right))
        if (t.find('/') == std::string::npos) tops.push_back(t);
    EXPECT_EQ(tops, (std::vector<std::string>{"Max（1）", "a_extra（1）", "Data（1）", "max（1）", "Zeta（1）"}));
}

// With only Max and Data, the left column shows the empty notice and the right column lists both.
TEST_F(DownloadsTest, OnlyMaxAndDataLeaveTheLeftColumnEmpty) {
    const Columns c = columns(section({"Data/a.csv", "Max/max_speed.png"}));
    EXPECT_NE(c.left.find("（无文件）"), std::string::npos);
    EXPECT_EQ(titles(c.right),
              (std::vector<std::string>{"Max（1）", "Max/max_speed.png（1）", "Data（1）", "Data/a.csv（1）"}));
    EXPECT_EQ(c.right.find("（无文件）"), std::string::npos);
}

TEST_F(DownloadsTest, EveryFileOfThePageNameIsLeftOut) {
    const std::string s = section({"index.html", "Data/index.html", "Data/Index.html", "Data/a.csv"});
    const auto links = attr_values(s, "href");
    EXPECT_EQ(links, (std::vector<std::string>{"Data/a.csv", "Data/Index.html"}));
    EXPECT_EQ(attr_values(section({}, "Index.html"), "href").size(), 3u);
}

// HTML special characters are escaped in both link text and href. '#' and '?' are percent-encoded
// in the href only, while blanks and non-ASCII characters are left raw.
TEST_F(DownloadsTest, NamesAreEscapedInTextsAndLinksKeepBlanksAndNonAscii) {
    const std::string s = section({"数据 A/曲线 1.csv", "Data/<b>&'x\".txt", "Data/a#b?.txt"});
    EXPECT_NE(s.find("<a href=\"数据 A/曲线 1.csv\" target=\"_blank\" rel=\"noopener\">数据 A/曲线 1.csv</a>"),
              std::string::npos);
    EXPECT_NE(s.find("<a href=\"Data/&lt;b&gt;&amp;&#x27;x&quot;.txt\" target=\"_blank\" rel=\"noopener\">"
                     "Data/&lt;b&gt;&amp;&#x27;x&quot;.txt</a>"),
              std::string::npos);
    EXPECT_NE(s.find("<a href=\"Data/a%23b%3F.txt\" target=\"_blank\" rel=\"noopener\">Data/a#b?.txt</a>"),
              std::string::npos);
    EXPECT_NE(s.find("<summary class=\"sum2\">Data/&lt;b&gt;&amp;&#x27;x&quot;.txt（1）</summary>"), std::string::npos);
    EXPECT_EQ(s.find("<b>"), std::string::npos);
}

// Root ignores permissions, so the test is skipped for root. The unreadable Data folder makes the
// directory walk throw filesystem_error, and access is restored afterwards so the temporary tree
// can be removed.
TEST_F(DownloadsTest, AnUnreadableFolderFailsTheSection) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    section({"Data/a.csv"});
    fs::permissions(tmp_ / "Results" / "Data", fs::perms::none);
    EXPECT_THROW(downloads_section(tmp_ / "Results", "index.html"), fs::filesystem_error);
    fs::permissions(tmp_ / "Results" / "Data", fs::perms::owner_all);
}
