// build_index: what the written page shows for a given Results tree.
#include <regex>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "report/peltane.hpp"
#include "report/report_probe.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;
using nlohmann::json;

namespace {

// Fixture for the page tests: `tmp_` is a fresh folder per test, and the Results tree lives at
// `tmp_/case/Results`, so a sibling such as `case/outside.html` can be checked for stray writes.
class PageTest : public ::testing::Test {
protected:
    fs::path results() const { return tmp_ / "case" / "Results"; }
    // Creates Results before touching, so an empty list still leaves an existing, empty Results
    // folder.
    void files(const std::vector<std::string>& rel_paths) {
        fs::create_directories(results());
        touch_all(results(), rel_paths);
    }
    // Makes sure Results exists, so a test with no files still gets a page. Checks that the
    // returned path is Results joined with "index.html", then returns the page text.
    std::string build() {
        fs::create_directories(results());
        const std::string page = build_index(results().string(), "index.html");
        EXPECT_EQ(page, (results() / "index.html").string());
        return testsupport::read_text(page);
    }

    testsupport::TempDir tmp_;
};

// Builds overlay frame paths in the layout the page scans. For example, frames("Thickness",
// {"0001"}) gives "Overlay/Thickness/png/thickness_overlay_0001.png".
std::vector<std::string> frames(const std::string& cat, const std::vector<std::string>& keys) {
    std::string lower = cat;
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back("Overlay/" + cat + "/png/" + lower + "_overlay_" + k + ".png");
    return out;
}

}  // namespace

// ---- start ----------------------------------------------------------------------------------

TEST_F(PageTest, MissingFolderIsNotFoundWithItsAbsolutePathAndNothingIsWritten) {
    // Runs from `tmp_`, so the relative argument below is resolved against it.
    testsupport::ScopedCwd cwd(tmp_.path());
    try {
        // The path holds ".." through a folder that does not exist. The expected message still
        // names the normalised absolute path, using the canonical form of `tmp_` because the temp
        // folder may sit behind a symlink.
        build_index("case/../case/Results");
        // Reached only when nothing was thrown. An exception of another type escapes the catch and
        // fails the test.
        FAIL() << "no error";
    } catch (const NotFound& e) {
        EXPECT_EQ(std::string(e.what()), "未找到目录：" + (fs::canonical(tmp_.path()) / "case" / "Results").string());
    }
    // Not even `case` was created, so the existence check runs before anything is written.
    EXPECT_FALSE(fs::exists(tmp_ / "case"));
}

TEST_F(PageTest, RelativeFolderIsTakenFromTheCurrentDirectoryAndResolved) {
    files({"Data/curve_speed.png"});
    // `tmp_/link` points at Results. From `tmp_/case`, "../link/./" reaches Results through the
    // link, and the returned path is the canonical target, not the link.
    fs::create_directory_symlink(results(), tmp_ / "link");
    testsupport::ScopedCwd cwd(tmp_ / "case");
    const std::string page = build_index("../link/./", "page.html");
    EXPECT_EQ(page, (fs::canonical(results()) / "page.html").string());
    EXPECT_TRUE(fs::is_regular_file(results() / "page.html"));
}

TEST_F(PageTest, AFileInPlaceOfTheFolderFailsTheWriteAndLeavesNoPage) {
    fs::create_directories(tmp_ / "case");
    // Results exists but is a regular file. That gives IoError rather than NotFound, and the
    // file's text must survive untouched.
    testsupport::write_text(results(), "not a folder");
    EXPECT_THROW(build_index(results().string()), IoError);
    EXPECT_EQ(testsupport::read_text(results()), "not a folder");
}

TEST_F(PageTest, PageNameMustBeAPlainFileName) {
    fs::create_directories(results());
    // Empty, "..", a parent step and a sub-folder are each rejected. The streamed name labels
    // whichever case failed.
    for (const char* bad : {"", "..", "../outside.html", "sub/index.html"})
        EXPECT_THROW(build_index(results().string(), bad), InvalidValue) << bad;
    // The "../outside.html" attempt must throw before any file is created next to Results.
    EXPECT_FALSE(fs::exists(tmp_ / "case" / "outside.html"));
}

TEST_F(PageTest, SecondCallReplacesThePageWhichNeverListsItself) {
    files({"Data/a.csv"});
    testsupport::write_text(results() / "index.html", "earlier page");
    // The first build overwrites the pre-existing "earlier page". The second build must pick up
    // b.csv, added after the first page was written.
    build();
    files({"Data/b.csv"});
    const std::string html = build();
    EXPECT_NE(html.find(">Data/b.csv</a>"), std::string::npos);
    // No "index.html" anywhere, so the page's own file is left out of the listings.
    EXPECT_EQ(html.find("index.html"), std::string::npos);
    // Nothing but the page was added to the folder.
    std::vector<std::string> top;
    // directory_iterator gives no fixed order, hence the sort before comparing.
    for (const auto& e : fs::directory_iterator(results())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Data", "index.html"}));
}

// ---- skeleton -------------------------------------------------------------------------------

TEST_F(PageTest, PageHoldsItsFivePartsInOrder) {
    // One overlay frame is enough for the Overlay part to replace the missing-frames notice. The
    // next line fills the Data, Max and tab parts.
    files(frames("Thickness", {"0001"}));
    files({"Data/curve_speed.png", "Max/max_speed.png", "Depth/thickness.gif"});
    const std::string html = build();
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"zh\">", 0), 0u);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Talvo Results Viewer</title>"), std::string::npos);
    // 23 is the length of the expected tail: 7 for "</div>\n", 8 for "</body>\n" and 8 for
    // "</html>\n".
    EXPECT_EQ(html.substr(html.size() - 23), "</div>\n</body>\n</html>\n");
    const std::vector<std::string> order = {
        "<h1>Overlay</h1>", "<h2>Data</h2>", "<h2>Max（运行期最大值/出现时间）</h2>",
        "<h2>Depth / Velocity / Impact（点击显示对应 png图片）</h2>", "<h2>Downloads（文件列表，按目录分组）</h2>"};
    // Each heading must be found strictly after the previous one. `at` starts at 0, which the
    // doctype occupies.
    std::size_t at = 0;
    for (const auto& h : order) {
        const std::size_t p = html.find(h);
        ASSERT_NE(p, std::string::npos) << h;
        EXPECT_GT(p, at) << h;
        at = p;
    }
    EXPECT_EQ(count_of(html, "<section class=\"panel\">"), 5u);
    // Sections are joined by a line break and four blanks.
    EXPECT_NE(html.find("</script>\n    <section class=\"panel\">\n  <h2>Data</h2>"), std::string::npos);
    // Exactly once each, so the player and tab scripts each find a single element per id.
    for (const char* id : {"id=\"playBtn\"", "id=\"pauseBtn\"", "id=\"prevBtn\"", "id=\"nextBtn\"", "id=\"tValue\"",
                           "id=\"tSlider\"", "id=\"a_th\"", "id=\"img_th\"", "id=\"a_v\"", "id=\"img_v\"",
                           "id=\"a_im\"", "id=\"img_im\"", "id=\"tabbar\"", "id=\"tabhint\"", "id=\"tabgrid\""})
        EXPECT_EQ(count_of(html, id), 1u) << id;
    // Line endings are LF only, and the file does not start with a UTF-8 byte order mark.
    EXPECT_EQ(html.find("\r"), std::string::npos);
    EXPECT_NE(html.substr(0, 3), "\xEF\xBB\xBF");
}

// ---- overlay frames and key mode -----------------------------------------------------------

struct KeyModeCase {
    // `name` becomes the instance's test name. `th`, `v` and `im` are frame keys for Thickness,
    // Velocity and Impact. `mode` and `keys` are the expected alignment label and key list.
    const char* name;
    std::vector<std::string> th, v, im;
    const char* mode;
    std::vector<std::string> keys;
};
class KeyMode : public ::testing::TestWithParam<KeyModeCase> {};

TEST_P(KeyMode, KeysAndModeFollowTheFrameFolders) {
    testsupport::TempDir tmp;
    const fs::path results = tmp / "Results";
    touch_all(results, frames("Thickness", GetParam().th));
    touch_all(results, frames("Velocity", GetParam().v));
    touch_all(results, frames("Impact", GetParam().im));
    const std::string html = testsupport::read_text(build_index(results.string()));
    EXPECT_EQ(script_const(html, "keys"), json(GetParam().keys));
    EXPECT_NE(html.find(std::string(" ｜ 对齐模式：") + GetParam().mode + " ｜ "), std::string::npos);
    EXPECT_NE(html.find(" ｜ 帧数：" + std::to_string(GetParam().keys.size()) + " ｜ "), std::string::npos);
    // The slider's max is the last key index: two keys give max="1".
    EXPECT_NE(html.find("max=\"" + std::to_string(GetParam().keys.size() - 1) + "\""), std::string::npos);
    // Every frame of a category is in its map, also those the player does not step through.
    const json map_th = script_const(html, "map_th");
    // In the "common" case map_th holds three entries, including 0001, though the key list drops
    // it.
    EXPECT_EQ(map_th.size(), GetParam().th.size());
    for (const auto& k : GetParam().th)
        EXPECT_EQ(map_th.value(k, ""), "Overlay/Thickness/png/thickness_overlay_" + k + ".png");
}

// The cases show the rule. Intersection is used when all three categories share keys; union
// otherwise. Keys sort by number, so "9999" comes before "10000" although it sorts after as text.
// "12" and "0012" stay two keys, with "0012" first.
INSTANTIATE_TEST_SUITE_P(
    Folders, KeyMode,
    ::testing::Values(
        KeyModeCase{"common",
                    {"0001", "0002", "0003"},
                    {"0001", "0002", "0003"},
                    {"0002", "0003"},
                    "intersection",
                    {"0002", "0003"}},
        KeyModeCase{"one_category", {"0002", "0001"}, {}, {}, "union", {"0001", "0002"}},
        KeyModeCase{"disjoint", {"0010"}, {"0002"}, {"0001", "0003"}, "union", {"0001", "0002", "0003", "0010"}},
        KeyModeCase{
            "past_9999", {"9999", "10000"}, {"10000", "9999"}, {"9999", "10000"}, "intersection", {"9999", "10000"}},
        KeyModeCase{"same_number_twice", {"12", "0012"}, {}, {}, "union", {"0012", "12"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(PageTest, PlayerStartsOnTheFirstKeyAndLeavesMissingFramesEmpty) {
    // Velocity has no frames, so the keys are the union 0001, 0002. The player starts on 0001,
    // which Impact lacks, so the Velocity and Impact pictures start empty.
    files(frames("Thickness", {"0001", "0002"}));
    files(frames("Impact", {"0002"}));
    const std::string html = build();
    const std::string block = section_with(html, "<h1>Overlay</h1>");
    EXPECT_EQ(between(block, "id=\"img_th\" src=\"", "\""), "Overlay/Thickness/png/thickness_overlay_0001.png");
    EXPECT_EQ(between(block, "id=\"a_th\" href=\"", "\""), "Overlay/Thickness/png/thickness_overlay_0001.png");
    EXPECT_EQ(between(block, "id=\"img_v\" src=\"", "\""), "");
    EXPECT_EQ(between(block, "id=\"img_im\" src=\"", "\""), "");
    EXPECT_EQ(script_const(html, "map_v"), json::object());
    EXPECT_EQ(script_const(html, "map_im"), json({{"0002", "Overlay/Impact/png/impact_overlay_0002.png"}}));
    // Two keys give indices 0 and 1, with the slider starting at 0.
    EXPECT_NE(block.find("<input id=\"tSlider\" type=\"range\" min=\"0\" max=\"1\" value=\"0\" step=\"1\">"),
              std::string::npos);
    // Only the shape of the timestamp is checked, since its value changes with each run.
    EXPECT_TRUE(std::regex_search(block, std::regex("生成时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</div>")));
}

TEST_F(PageTest, GifRowShowsEachCategoryGifOrItsNotice) {
    files(frames("Thickness", {"0001"}));
    // other.gif sorts before thickness_overlay.gif yet is not shown. Velocity's only gif has an
    // upper-case extension and is still taken.
    files({"Overlay/Thickness/thickness_overlay.gif", "Overlay/Thickness/other.gif", "Overlay/Velocity/V.GIF"});
    const std::string html = build();
    // The row runs from its opening div to the first closing div at two-blank indent.
    const std::string row = between(html, "<div class=\"tri\">\n", "\n  </div>");
    EXPECT_EQ(attr_values(row, "src"),
              (std::vector<std::string>{"Overlay/Thickness/thickness_overlay.gif", "Overlay/Velocity/V.GIF"}));
    EXPECT_NE(row.find("<div class=\"cap\">Impact（GIF 总览）</div><div class=\"empty\" style=\"padding:10px;\">"
                       "（未找到 gif，可忽略）</div>"),
              std::string::npos);
}

TEST_F(PageTest, WithoutOverlayFramesTheNoticeStandsInAndNoGifOrTimeIsShown) {
    // Neither the gif nor legend.png makes a frame, so the whole Overlay part is replaced by the
    // notice section.
    files({"Overlay/Thickness/thickness_overlay.gif", "Overlay/Thickness/png/legend.png"});
    const std::string html = build();
    const std::string notice = section_with(html, "<h1>Talvo 灾害模拟结果一览</h1>");
    EXPECT_NE(notice.find("<div class=\"warn\">未找到可联动的 Overlay 帧图：请确认存在<br>"
                          "<code>Results/Overlay/Thickness/png/thickness_overlay_XXXX.png</code><br>"
                          "<code>Results/Overlay/Velocity/png/velocity_overlay_XXXX.png</code><br>"
                          "<code>Results/Overlay/Impact/png/impact_overlay_XXXX.png</code></div>"),
              std::string::npos);
    EXPECT_EQ(html.find("生成时间"), std::string::npos);
    EXPECT_EQ(html.find("GIF 总览"), std::string::npos);
    EXPECT_EQ(html.find("const keys"), std::string::npos);
    EXPECT_EQ(html.find("<h1>Overlay</h1>"), std::string::npos);
}

// ---- Data -----------------------------------------------------------------------------------

TEST_F(PageTest, DataRowsOthersAndFlowmark) {
    // The flowmark folder must leave no trace in the Data section (see the last check). a.csv is a
    // non-picture for the meta count.
    files({"Data/flowmark/flow_markers_0001.png", "Data/flowmark/readme.txt", "Data/curve_speed.png", "Data/a.csv",
           "Data/velocity_curve.png", "Data/trajectory_max_speed.png", "Data/mcv_tau_time.png",
           "Data/rain/rain_diagnostics.png"});
    const std::string data = section_with(build(), "<h2>Data</h2>");
    EXPECT_NE(data.find("<div class=\"meta\">目录：Data ｜ 图片：5 ｜ 其它文件：2（下载在 Downloads 里）</div>"),
              std::string::npos);
    // The first row ends where the sub-heading div of the second row begins.
    const std::string row1 = between(data, "<div class=\"grid4\">", "</div>\n  <div class=\"sub\">");
    // Fixed first-row pictures appear in this order. Other fixed names are simply absent without
    // an empty slot.
    EXPECT_EQ(attr_values(row1, "src"),
              (std::vector<std::string>{"Data/curve_speed.png", "Data/trajectory_max_speed.png"}));
    const std::string row2 = between(data, "<div class=\"grid3\">", "\n  </div>");
    EXPECT_EQ(attr_values(row2, "src"), (std::vector<std::string>{"Data/velocity_curve.png"}));
    // Pictures outside both rows go to the extra grid, including those in sub-folders such as
    // rain/.
    const std::string extra = between(data, "Data 其它图片（未纳入两行排版，自动网格）</div>", "</section>");
    EXPECT_EQ(attr_values(extra, "src"),
              (std::vector<std::string>{"Data/mcv_tau_time.png", "Data/rain/rain_diagnostics.png"}));
    // An image card: lazy picture in a marked link, the file name as caption.
    EXPECT_NE(
        data.find("<div class=\"card small\"><a class=\"imgbox datafixed\" href=\"Data/rain/rain_diagnostics.png\" "
                  "target=\"_blank\" rel=\"noopener\"><img src=\"Data/rain/rain_diagnostics.png\" "
                  "loading=\"lazy\"></a><div class=\"cap\">rain_diagnostics.png</div></div>"),
        std::string::npos);
    EXPECT_EQ(data.find("flow_markers"), std::string::npos);
}

TEST_F(PageTest, AFixedNameInASubFolderWinsTheRowAndIsNeverExtra) {
    // Both files are named curve_speed.png. The row shows the sub-folder copy, the top-level copy
    // does not fall into the extra grid, and both are still counted.
    files({"Data/curve_speed.png", "Data/sub/curve_speed.png"});
    const std::string data = section_with(build(), "<h2>Data</h2>");
    EXPECT_EQ(attr_values(data, "src"), (std::vector<std::string>{"Data/sub/curve_speed.png"}));
    EXPECT_EQ(data.find("Data 其它图片"), std::string::npos);
    EXPECT_NE(data.find("图片：2 ｜"), std::string::npos);
}

TEST_F(PageTest, DataWithoutFixedPicturesShowsBothEmptyRows) {
    // zzz.png is no fixed picture, so each row shows its empty notice while the count still
    // includes it.
    files({"Data/zzz.png"});
    const std::string data = section_with(build(), "<h2>Data</h2>");
    EXPECT_EQ(count_of(data, "<div class=\"empty\">（未找到对应图片）</div>"), 2u);
    EXPECT_NE(data.find("图片：1 ｜ 其它文件：0"), std::string::npos);
}

TEST_F(PageTest, MissingDataAndMaxFoldersShowTheirNotices) {
    files({"Depth/thickness.gif"});
    const std::string html = build();
    // When its folder is missing, the Max heading is the shorter form, without the part after the
    // slash.
    EXPECT_NE(html.find("<h2>Data</h2>\n  <div class=\"meta\">未找到 <code>Results/Data/</code> 目录。</div>"),
              std::string::npos);
    EXPECT_NE(
        html.find("<h2>Max（运行期最大值）</h2>\n  <div class=\"meta\">未找到 <code>Results/Max/</code> 目录。</div>"),
        std::string::npos);
}

// ---- Max ------------------------------------------------------------------------------------

TEST_F(PageTest, MaxShowsItsThreePicturesInOrderAndCountsEveryImage) {
    // Only four of the five files are counted. max_thickness is absent, so only two pictures show,
    // in fixed order speed then impact.
    files({"Max/max_impact.png", "Max/max_speed.png", "Max/max_speed.tif", "Max/old/max_speed.png", "Max/extra.jpg"});
    const std::string max = section_with(build(), "<h2>Max（运行期最大值/出现时间）</h2>");
    EXPECT_NE(max.find("<div class=\"meta\">目录：Max ｜ png：4</div>"), std::string::npos);
    // Of two pictures of one name the later in the listing order is shown.
    EXPECT_EQ(attr_values(max, "src"), (std::vector<std::string>{"Max/old/max_speed.png", "Max/max_impact.png"}));
}

TEST_F(PageTest, MaxWithoutItsPicturesShowsTheEmptyNotice) {
    // A .tif under the fixed name does not fill the Max picture.
    files({"Max/max_speed.tif"});
    const std::string max = section_with(build(), "<h2>Max（运行期最大值/出现时间）</h2>");
    EXPECT_NE(max.find("<div class=\"empty\">（未找到 Max png 图片）</div>"), std::string::npos);
}

// ---- tabs -----------------------------------------------------------------------------------

TEST_F(PageTest, TabsCarryPreviewsAndPictureListsAsJson) {
    // Depth's list puts a.png before B.png, ignoring case, and drops the .txt and .tif. Velocity
    // prefers velocity.gif over other.gif and has no pngs. Impact has no gif, so its preview falls
    // back to its png.
    files({"Depth/thickness.gif", "Depth/png/B.png", "Depth/png/a.png", "Depth/png/notes.txt", "Depth/tif/a.tif",
           "Velocity/velocity.gif", "Velocity/other.gif", "Impact/png/impact_0001.png"});
    const std::string html = build();
    EXPECT_EQ(script_const(html, "TAB_PREVIEW"),
              json::parse(R"({"Depth": "Depth/thickness.gif", "Velocity": "Velocity/velocity.gif",
                              "Impact": "Impact/png/impact_0001.png"})"));
    EXPECT_EQ(script_const(html, "TAB_IMAGES"),
              json::parse(R"({"Depth": ["Depth/png/a.png", "Depth/png/B.png"], "Velocity": [],
                              "Impact": ["Impact/png/impact_0001.png"]})"));
    // Written with ", " and ": ", in tab order, on one line.
    EXPECT_NE(html.find("const TAB_IMAGES = {\"Depth\": [\"Depth/png/a.png\", \"Depth/png/B.png\"], \"Velocity\": [], "
                        "\"Impact\": [\"Impact/png/impact_0001.png\"]};\n"),
              std::string::npos);
    // No template placeholder is left over in the page.
    EXPECT_EQ(html.find("__JS_TAB_"), std::string::npos);
}

TEST_F(PageTest, EmptyTabsHaveEmptyPreviewsAndLists) {
    // With no tab folders, each tab still gets an empty preview string and an empty list.
    files({"Data/a.csv"});
    const std::string html = build();
    EXPECT_NE(html.find("const TAB_PREVIEW = {\"Depth\": \"\", \"Velocity\": \"\", \"Impact\": \"\"};\n"),
              std::string::npos);
    EXPECT_NE(html.find("const TAB_IMAGES = {\"Depth\": [], \"Velocity\": [], \"Impact\": []};\n"), std::string::npos);
}

// ---- hostile and non-ASCII names ------------------------------------------------------------

TEST_F(PageTest, HostileFileNamesStayTextEverywhere) {
    // Both names end in "_0001.png", so they also become frame 0001 in their overlay folders
    // despite lacking the "thickness_overlay_" prefix.
    const std::string evil = "x\"><img onerror='alert(1)' src=y>&amp;_0001.png";
    const std::string comment = "<!--<script>_0001.png";
    // The Impact names carry a placeholder token, to catch substitution that would also rewrite
    // file names.
    files({"Data/" + evil, "Max/max_speed.png", "Depth/png/" + evil, "Overlay/Thickness/png/" + evil,
           "Overlay/Velocity/png/" + comment, "Impact/png/__JS_TAB_IMAGES__.png", "Impact/__JS_TAB_IMAGES__.gif"});
    const std::string html = build();
    // The only script elements are the page's own two, and no markup comes from a name.
    EXPECT_EQ(count_of(html, "<script>"), 2u);
    EXPECT_EQ(count_of(html, "</script>"), 2u);
    EXPECT_EQ(html.find("<img onerror"), std::string::npos);
    EXPECT_EQ(html.find("<!--"), std::string::npos);
    // Escaping is a single pass: the name's literal "&amp;" becomes "&amp;amp;", and the single
    // quote becomes &#x27;.
    EXPECT_NE(
        html.find(
            "<div class=\"cap\">x&quot;&gt;&lt;img onerror=&#x27;alert(1)&#x27; src=y&gt;&amp;amp;_0001.png</div>"),
        std::string::npos);
    // The JSON texts still decode to the names as they are.
    EXPECT_EQ(script_const(html, "map_th")["0001"], "Overlay/Thickness/png/" + evil);
    EXPECT_EQ(script_const(html, "map_v")["0001"], "Overlay/Velocity/png/" + comment);
    EXPECT_NE(html.find("\"Overlay/Velocity/png/\\u003c!--\\u003cscript>_0001.png\""), std::string::npos);
    EXPECT_EQ(script_const(html, "TAB_IMAGES")["Depth"][0], "Depth/png/" + evil);
    // A placeholder name in a file name is a name: both constants stay whole.
    EXPECT_EQ(script_const(html, "TAB_PREVIEW")["Impact"], "Impact/__JS_TAB_IMAGES__.gif");
    EXPECT_EQ(script_const(html, "TAB_IMAGES")["Impact"][0], "Impact/png/__JS_TAB_IMAGES__.png");
    // Links and sources hold the names, escaped for the attribute.
    const auto srcs = attr_values(html, "src");
    EXPECT_NE(std::find(srcs.begin(), srcs.end(), "Data/" + evil), srcs.end());
    EXPECT_NE(std::find(srcs.begin(), srcs.end(), "Overlay/Thickness/png/" + evil), srcs.end());
}

TEST_F(PageTest, NonAsciiNamesAreKeptAndUrlBreakingCharactersEncoded) {
    // The space and Chinese characters stay as they are in links. Only "#", which would start a
    // fragment, is encoded.
    files({"Data/厚度 曲线.png", "Data/a#1.png", "Depth/png/流速_0001.png", "Overlay/Thickness/png/厚度_0001.png"});
    const std::string html = build();
    EXPECT_EQ(script_const(html, "TAB_IMAGES")["Depth"][0], "Depth/png/流速_0001.png");
    EXPECT_NE(html.find("\"Depth/png/流速_0001.png\""), std::string::npos);  // not \u-escaped
    EXPECT_EQ(script_const(html, "map_th")["0001"], "Overlay/Thickness/png/厚度_0001.png");
    const auto hrefs = attr_values(section_with(html, "<h2>Data</h2>"), "href");
    // Link order is byte order: "a" sorts before any non-ASCII lead byte.
    EXPECT_EQ(hrefs, (std::vector<std::string>{"Data/a%231.png", "Data/厚度 曲线.png"}));
    // The caption and the Downloads text keep the raw "#". Only the href is encoded.
    EXPECT_NE(html.find("<div class=\"cap\">a#1.png</div>"), std::string::npos);
    EXPECT_NE(html.find(">Data/a#1.png</a>"), std::string::npos);
}

TEST_F(PageTest, NamesThatAreNoValidUtf8AreLinkedPercentEncoded) {
    // 0xFF is never valid UTF-8, and 0xC3 is a lead byte with no continuation.
    files({"Depth/png/bad\xFF_0001.png", "Overlay/Thickness/png/x\xC3_0001.png"});
    const std::string html = build();
    // The invalid bytes are percent-encoded in the JSON too, so the JSON stays valid UTF-8 and
    // matches the links.
    EXPECT_EQ(script_const(html, "TAB_IMAGES")["Depth"][0], "Depth/png/bad%FF_0001.png");
    EXPECT_EQ(script_const(html, "map_th")["0001"], "Overlay/Thickness/png/x%C3_0001.png");
    EXPECT_NE(html.find("<a href=\"Depth/png/bad%FF_0001.png\""), std::string::npos);
}

TEST_F(PageTest, ScriptJsonKeepsNonAsciiAndEscapesOnlyLessThan) {
    EXPECT_EQ(script_json("厚度</script>\"\\\n"), "\"厚度\\u003c/script>\\\"\\\\\\n\"");
    // Repeated "<" still decodes back to the original text.
    EXPECT_EQ(json::parse(script_json("a<b<<c")), "a<b<<c");
}
