// Scanning of a Results folder: escaping, links, frame keys and the ordered listings.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "report/peltane.hpp"
#include "report/report_probe.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace reporttest;

namespace {

std::vector<std::string> rel_all(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(rel(p, base));
    return out;
}

}  // namespace

// ---- esc ------------------------------------------------------------------------------------

struct EscCase {
    const char* in;
    const char* out;
};
class Esc : public ::testing::TestWithParam<EscCase> {};

TEST_P(Esc, ReplacesTheFiveSpecialCharacters) { EXPECT_EQ(esc(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Texts, Esc,
                         ::testing::Values(EscCase{"plain_0001.png", "plain_0001.png"},
                                           EscCase{"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#x27;f"},
                                           // An existing reference is escaped again: escaping twice doubles it.
                                           EscCase{"&amp;", "&amp;amp;"},
                                           EscCase{"<script>alert('x')</script>",
                                                   "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"},
                                           EscCase{"厚度 曲线.png", "厚度 曲线.png"}, EscCase{"", ""}));

// ---- rel and url_path -------------------------------------------------------------------------

TEST(Rel, JoinsTheComponentsBelowTheBaseWithSlashes) {
    EXPECT_EQ(rel("/r/Results/Depth/png/a.png", "/r/Results"), "Depth/png/a.png");
    EXPECT_EQ(rel("/r/Results/a.png", "/r/Results/"), "a.png");
    EXPECT_EQ(rel("/r/Results/数据/曲线 1.png", "/r/Results"), "数据/曲线 1.png");
}

TEST(Rel, APathOutsideTheBaseIsAnInvalidValue) {
    EXPECT_THROW(rel("/r/Other/a.png", "/r/Results"), InvalidValue);
    EXPECT_THROW(rel("/r/Results_x/a.png", "/r/Results"), InvalidValue);
    EXPECT_THROW(rel("/r", "/r/Results"), InvalidValue);
}

struct UrlCase {
    const char* rel_path;
    const char* url;
};
class UrlPath : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPath, EncodesOnlyWhatWouldChangeTheTarget) { EXPECT_EQ(url_path(GetParam().rel_path), GetParam().url); }

INSTANTIATE_TEST_SUITE_P(
    Paths, UrlPath,
    ::testing::Values(UrlCase{"Depth/png/thickness_0012.png", "Depth/png/thickness_0012.png"},
                      // Blanks inside a name and non-ASCII text stay as they are.
                      UrlCase{"Data/厚度 曲线.png", "Data/厚度 曲线.png"}, UrlCase{"Data/a#1.png", "Data/a%231.png"},
                      UrlCase{"Data/q?.png", "Data/q%3F.png"}, UrlCase{"Data/100%.png", "Data/100%25.png"},
                      // A first component with a colon would read as a URL scheme.
                      UrlCase{"javascript:alert(1)", "javascript%3Aalert(1)"}, UrlCase{"a\\b.png", "a%5Cb.png"},
                      UrlCase{"a\nb\tc.png", "a%0Ab%09c.png"}, UrlCase{" lead/trail ", "%20lead/trail%20"},
                      UrlCase{"bad\xFF\xC3.png", "bad%FF%C3.png"}, UrlCase{"x&y'z\".png", "x&y'z\".png"}));

// ---- frame keys -------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::optional<std::string> key;
};
class FrameKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FrameKey, IsTheLastRunOfDigits) { EXPECT_EQ(extract_frame_key(GetParam().name), GetParam().key); }

INSTANTIATE_TEST_SUITE_P(Names, FrameKey,
                         ::testing::Values(KeyCase{"thickness_overlay_0120.png", "0120"},
                                           KeyCase{"v2_frame_0007.png", "0007"}, KeyCase{"max_speed.png", std::nullopt},
                                           KeyCase{"velocity_overlay_0000.png", "0000"}, KeyCase{"frame_12.mp4", "4"},
                                           KeyCase{"10000", "10000"},
                                           // Decimal digits of other scripts count (Arabic-Indic and full-width here).
                                           KeyCase{"frame_\xD9\xA1\xD9\xA2.png", "\xD9\xA1\xD9\xA2"},
                                           KeyCase{"帧_\xEF\xBC\x90\xEF\xBC\x97.png", "\xEF\xBC\x90\xEF\xBC\x97"},
                                           KeyCase{"", std::nullopt}));

TEST(FrameKeyOrder, KeysOrderByNumberNotByText) {
    std::vector<std::string> keys = {"10000", "9999", "0002", "0010", "\xD9\xA3", "0001"};
    std::stable_sort(keys.begin(), keys.end(), frame_key_less);
    EXPECT_EQ(keys, (std::vector<std::string>{"0001", "0002", "\xD9\xA3", "0010", "9999", "10000"}));
    // The same number written twice: both stay, in text order.
    EXPECT_TRUE(frame_key_less("0012", "12"));
    EXPECT_FALSE(frame_key_less("12", "0012"));
    EXPECT_FALSE(frame_key_less("0012", "0012"));
    // Longer than any machine integer.
    EXPECT_TRUE(frame_key_less("99999999999999999999999", "100000000000000000000000"));
}

// ---- lower_text and suffixes --------------------------------------------------------------------

TEST(LowerText, LowersEveryScriptAndOrdersByCodePoint) {
    EXPECT_EQ(lower_text("Depth/PNG/A_0001.Png"), "depth/png/a_0001.png");
    EXPECT_EQ(lower_text("ÄÖÜ ΣΑ Ж"), "äöü σα ж");
    EXPECT_EQ(lower_text("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(lower_text("bad\xFF"
                         "A"),
              "bad\xFF"
              "a");
    // "/" before the digits, the digits before "_", "_" before the letters.
    EXPECT_LT(std::string("data/a.csv"), std::string("data_x/b.png"));
    EXPECT_LT(std::string("a0"), std::string("a_"));
    EXPECT_LT(std::string("a_"), std::string("aa"));
    EXPECT_LT(lower_text("Zeta"), lower_text("Ä"));
}

TEST(ImageNames, CountByTheLowerCasedSuffix) {
    for (const char* yes : {"a.PNG", "b.Jpeg", "x.tar.gif", "v.svg", "w.webp", "j.jpg"})
        EXPECT_TRUE(is_image_name(yes)) << yes;
    for (const char* no : {"a.tif", "notes.txt", ".png", "frame.", "png", "a.png.bak"})
        EXPECT_FALSE(is_image_name(no)) << no;
}

// ---- build_map_from_png_dir -----------------------------------------------------------------

TEST(FrameMapOfFolder, KeepsOneImagePerKeyTheSmallestLowerCasedName) {
    testsupport::TempDir d;
    touch_all(d.path(), {"impact_overlay_0005.png", "impact_overlay_0005.jpg", "impact_overlay_0006.png", "legend.png",
                         "notes_0007.txt", "B_0008.png", "a_0008.png"});
    fs::create_directories(d / "0001.png");
    const FrameMap map = build_map_from_png_dir(d.path());
    ASSERT_EQ(map.size(), 3u);
    ASSERT_TRUE(map.find("0005"));
    EXPECT_EQ(map.find("0005")->filename(), "impact_overlay_0005.jpg");
    EXPECT_EQ(map.find("0006")->filename(), "impact_overlay_0006.png");
    EXPECT_EQ(map.find("0008")->filename(), "a_0008.png");
    EXPECT_FALSE(map.find("0001"));
    EXPECT_FALSE(map.find("0007"));
    EXPECT_EQ(map.find("0005")->parent_path(), d.path());
}

TEST(FrameMapOfFolder, MissingFolderGivesAnEmptyMapAndAFileIsAnError) {
    testsupport::TempDir d;
    EXPECT_TRUE(build_map_from_png_dir(d / "none").empty());
    touch(d.path(), "file");
    EXPECT_THROW(build_map_from_png_dir(d / "file"), fs::filesystem_error);
}

// ---- find_gif and pick_preview_for_tab ---------------------------------------------------------

TEST(FindGif, PrefersTheNamedEntryOfAnyKind) {
    testsupport::TempDir d;
    touch_all(d.path(), {"Thickness.GIF", "frame.png"});
    fs::create_directories(d / "thickness_overlay.gif");
    EXPECT_EQ(find_gif(d.path(), "thickness_overlay.gif"), d / "thickness_overlay.gif");
    fs::remove(d / "thickness_overlay.gif");
    EXPECT_EQ(find_gif(d.path(), "thickness_overlay.gif"), d / "Thickness.GIF");
    EXPECT_EQ(find_gif(d / "missing", "x.gif"), std::nullopt);
}

TEST(FindGif, WithoutAGifGivesNothing) {
    testsupport::TempDir d;
    touch_all(d.path(), {"a.png", "b.gif.txt"});
    fs::create_directories(d / "sub.gif");
    EXPECT_EQ(find_gif(d.path(), "x.gif"), std::nullopt);
}

TEST(FindGif, WithSeveralGifsTakesTheFirstOfTheListing) {
    testsupport::TempDir d;
    touch_all(d.path(), {"one.gif", "two.gif", "three.gif"});
    fs::path first;
    for (const auto& e : fs::directory_iterator(d.path())) {
        first = e.path();
        break;
    }
    EXPECT_EQ(find_gif(d.path(), "none.gif"), first);
}

struct PreviewCase {
    std::vector<std::string> files;
    std::string prefer;
    std::optional<std::string> expected;  // relative to the tab folder
};
class Preview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(Preview, TakesTheFirstStepThatFindsSomething) {
    testsupport::TempDir d;
    const fs::path tab = d / "Depth";
    touch_all(tab, GetParam().files);
    fs::create_directories(tab);
    const auto got = pick_preview_for_tab(tab, GetParam().prefer);
    if (!GetParam().expected) {
        EXPECT_EQ(got, std::nullopt);
    } else {
        ASSERT_TRUE(got);
        EXPECT_EQ(rel(*got, tab), *GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Preview,
    ::testing::Values(PreviewCase{{"thickness.gif", "png/thickness_0001.png"}, "depth.gif", "thickness.gif"},
                      PreviewCase{{"thickness.gif", "depth.gif"}, "depth.gif", "depth.gif"},
                      PreviewCase{{"png/b_0002.png", "png/A_0001.png", "z.png"}, "depth.gif", "png/A_0001.png"},
                      PreviewCase{{"png/notes.txt", "Z.png", "b.jpg"}, "", "b.jpg"},
                      PreviewCase{{"png/x.gif", "a.png"}, "depth.gif", "png/x.gif"},
                      PreviewCase{{"tif/a.tif"}, "depth.gif", std::nullopt}));

TEST(Preview, MissingTabFolderGivesNothing) {
    testsupport::TempDir d;
    EXPECT_EQ(pick_preview_for_tab(d / "Velocity", "velocity.gif"), std::nullopt);
}

// ---- list_files_recursive -------------------------------------------------------------------

TEST(ListFiles, OrdersByLowerCasedRelativePath) {
    testsupport::TempDir d;
    touch_all(d.path(), {"Velocity/v.gif", "Data/a.csv", "Data_x/b.png", "index.html", "data0/c.txt", "Depth/png/B.png",
                         "Depth/png/a.png"});
    fs::create_directories(d / "Empty" / "Deeper");
    EXPECT_EQ(rel_all(list_files_recursive(d.path()), d.path()),
              (std::vector<std::string>{"Data/a.csv", "data0/c.txt", "Data_x/b.png", "Depth/png/a.png",
                                        "Depth/png/B.png", "index.html", "Velocity/v.gif"}));
    EXPECT_TRUE(list_files_recursive(d / "missing").empty());
}

TEST(ListFiles, NamesEqualWhenLowerCasedKeepTheirWalkOrder) {
    testsupport::TempDir d;
    touch_all(d.path(), {"A.png", "a.png", "b.png"});
    const auto got = rel_all(list_files_recursive(d.path()), d.path());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "b.png");
    std::vector<std::string> walk;
    for (const auto& e : fs::directory_iterator(d.path()))
        if (lower_text(e.path().filename().string()) == "a.png") walk.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), walk);
}

TEST(ListImages, DirectImagesByLowerCasedName) {
    testsupport::TempDir d;
    touch_all(d.path(), {"B.png", "a.png", "c.txt", "sub/d.png"});
    EXPECT_EQ(rel_all(list_images_by_name(d.path()), d.path()), (std::vector<std::string>{"a.png", "B.png"}));
}
