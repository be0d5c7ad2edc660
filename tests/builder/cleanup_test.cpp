/*
 * Tests the builder's removal of earlier outputs. A parameter table checks name_matches, where '*'
 * matches any run of characters, even none, and the rest of the pattern must match the whole name,
 * case included. The other tests fill a temporary folder, call cleanup_previous_outputs under a
 * ConsoleCapture, and compare both the files left behind and the printed lines. They cover the
 * order of the groups, keeping the caches, folders, links, cache paths that lead outside the
 * working folder, and case folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "builder/cleanup.hpp"
#include "common/console.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

using testsupport::TempDir;
using testsupport::write_text;

// Only the bare names of the direct entries are collected, so a set comparison ignores listing
// order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Returns the lines sorted, so two transcripts compare equal whatever order the deletions were
// printed in. A final newline adds no empty line: for "a\nb\n", start ends at 4, the size, and the
// result is {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

class NamePatterns : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NamePatterns, StarIsAnyRun) {
    EXPECT_EQ(name_matches(GetParam().pattern, GetParam().name), GetParam().matches)
        << GetParam().pattern << " " << GetParam().name;
}

// '*' may match nothing ("h_.txt"), and the match spans the whole name, so "h_5.txt.bak" fails.
// Case counts ("H_5.txt"), '.' is literal ("sxtxt"), and stars must meet their literals in order,
// so "a_c_b" fails "a*b*c".
INSTANTIATE_TEST_SUITE_P(
    Table, NamePatterns,
    ::testing::Values(MatchCase{"h_*.txt", "h_5.txt", true}, MatchCase{"h_*.txt", "h_.txt", true},
                      MatchCase{"h_*.txt", "h5.txt", false}, MatchCase{"h_*.txt", "h_5.txt.bak", false},
                      MatchCase{"h_*.txt", "H_5.txt", false}, MatchCase{"z_*.txt", "z_5m.tif", false},
                      MatchCase{"overview_h*.png", "overview_h5_0.png", true},
                      MatchCase{"overview_h*.png", "overview.png", false}, MatchCase{"s.txt", "s.txt", true},
                      MatchCase{"s.txt", "sxtxt", false}, MatchCase{"case_*", "case_", true},
                      MatchCase{"a*b*c", "a_b_b_c", true}, MatchCase{"a*b*c", "a_c_b", false}));

// Mixes names that fit a clean-up pattern or a cache with look-alikes that must stay, such as
// h5.txt, z.tif, overview.png and z_5m.tif.
void fill_work_folder(const fs::path& d) {
    for (const char* n : {"h_5.txt", "h_2_5.txt", "z_5.txt", "overview_h5_0.png", "overview_h5.png",
                          "monitor_points.txt", "s.txt", "source_mask.npy", "source_poly.npy", "h_.txt", "h5.txt",
                          "z.tif", "overview.png", "z_5m.tif", "parameters.txt", "source_supply.txt", "dem.tif"})
        write_text(d / n, "x");
}

// Files and caches are announced with different messages. lines_of is used because this test
// checks only which lines appear, not their order.
TEST(Cleanup, DeletesTheWorkingOutputsAndCachesAndKeepsTheRest) {
    TempDir tmp;
    fill_work_folder(tmp.path());
    ConsoleCapture cap;
    cleanup_previous_outputs(tmp.path());
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"h5.txt", "z.tif", "overview.png", "z_5m.tif",
                                                           "parameters.txt", "source_supply.txt", "dem.tif"}));
    const std::string d = tmp.path().string() + "/";
    EXPECT_EQ(
        lines_of(cap.text()),
        lines_of("🧹 删除文件：" + d + "h_5.txt\n🧹 删除文件：" + d + "h_2_5.txt\n🧹 删除文件：" +
                 d + "h_.txt\n" + "🧹 删除文件：" + d + "z_5.txt\n🧹 删除文件：" + d +
                 "overview_h5_0.png\n🧹 删除文件：" + d + "overview_h5.png\n🧹 删除文件：" + d +
                 "monitor_points.txt\n🧹 删除文件：" + d + "s.txt\n" + "🧹 删除缓存：" + d +
                 "source_mask.npy\n🧹 删除缓存：" + d + "source_poly.npy\n"));
}

// With one file per group, the exact transcript fixes the order: h_ files, z_ text grids, overview
// pictures, monitor_points.txt, s.txt, then the mask cache before the polygon cache. The files are
// written in a different order, so the printed order comes from the clean-up.
TEST(Cleanup, PatternGroupsInOrderThenCaches) {
    TempDir tmp;
    for (const char* n :
         {"source_poly.npy", "s.txt", "monitor_points.txt", "overview_h1.png", "z_1.txt", "h_1.txt", "source_mask.npy"})
        write_text(tmp / n, "x");
    ConsoleCapture cap;
    cleanup_previous_outputs(tmp.path());
    const std::string d = tmp.path().string() + "/";
    EXPECT_EQ(cap.text(), "🧹 删除文件：" + d + "h_1.txt\n🧹 删除文件：" + d +
                              "z_1.txt\n🧹 删除文件：" + d + "overview_h1.png\n🧹 删除文件：" + d +
                              "monitor_points.txt\n🧹 删除文件：" + d + "s.txt\n🧹 删除缓存：" + d +
                              "source_mask.npy\n🧹 删除缓存：" + d + "source_poly.npy\n");
}

// An empty folder prints nothing. With the fourth argument false, both named caches stay while the
// pattern files still go.
TEST(Cleanup, EmptyFolderPrintsNothingAndCachesCanBeKept) {
    TempDir tmp;
    {
        ConsoleCapture cap;
        cleanup_previous_outputs(tmp.path());
        EXPECT_EQ(cap.text(), "");
    }
    fill_work_folder(tmp.path());
    ConsoleCapture cap;
    cleanup_previous_outputs(tmp.path(), "source_mask.npy", "source_poly.npy", false);
    EXPECT_TRUE(fs::exists(tmp / "source_mask.npy"));
    EXPECT_TRUE(fs::exists(tmp / "source_poly.npy"));
    EXPECT_FALSE(fs::exists(tmp / "s.txt"));
}

// A folder under a pattern's name, full or empty, is left in place with a warning. The files after
// it are still removed.
TEST(Cleanup, FolderWhereAFileIsExpectedFailsAndTheRestGoesOn) {
    TempDir tmp;
    fs::create_directory(tmp / "s.txt");
    write_text(tmp / "s.txt" / "inner", "keep");
    fs::create_directory(tmp / "h_empty.txt");  // an empty folder is no file either
    write_text(tmp / "z_1.txt", "x");
    ConsoleCapture cap;
    cleanup_previous_outputs(tmp.path());
    EXPECT_TRUE(fs::exists(tmp / "s.txt" / "inner"));
    EXPECT_TRUE(fs::is_directory(tmp / "h_empty.txt"));
    EXPECT_FALSE(fs::exists(tmp / "z_1.txt"));
    const std::string d = tmp.path().string() + "/";
    // Only the text up to " | " is fixed; the reason after it is not checked.
    EXPECT_NE(cap.text().find("⚠️ 删除失败：" + d + "s.txt | "), std::string::npos);
    EXPECT_NE(cap.text().find("⚠️ 删除失败：" + d + "h_empty.txt | "), std::string::npos);
    EXPECT_NE(cap.text().find("🧹 删除文件：" + d + "z_1.txt\n"), std::string::npos);
}

// Links are deleted as links, even z_1.txt, which points at a folder. Their targets keep their
// contents, and the working folder ends empty.
TEST(Cleanup, LinksAreRemovedThemselvesNeverWhatTheyPointTo) {
    TempDir outside, work;
    write_text(outside / "precious.txt", "keep");
    fs::create_directory(outside / "folder");
    write_text(outside / "folder" / "inner.txt", "keep");
    fs::create_symlink(outside / "precious.txt", work / "h_1.txt");
    fs::create_symlink(outside / "folder", work / "z_1.txt");
    fs::create_symlink(outside / "precious.txt", work / "source_mask.npy");
    ConsoleCapture cap;
    cleanup_previous_outputs(work.path());
    EXPECT_EQ(testsupport::read_text(outside / "precious.txt"), "keep");
    EXPECT_EQ(testsupport::read_text(outside / "folder" / "inner.txt"), "keep");
    EXPECT_TRUE(names_in(work.path()).empty());
}

// An absolute cache path outside the working folder, or a relative one through a link that leads
// outside, is refused and left in place. The relative one is reported joined to the working
// folder.
TEST(Cleanup, CachePathsOutsideTheWorkingFolderAreRefused) {
    TempDir outside, work;
    write_text(outside / "mask.npy", "keep");
    write_text(outside / "poly.npy", "keep");
    fs::create_symlink(outside.path(), work / "linked");
    ConsoleCapture cap;
    cleanup_previous_outputs(work.path(), (outside / "mask.npy").string(), "linked/poly.npy");
    EXPECT_TRUE(fs::exists(outside / "mask.npy"));
    EXPECT_TRUE(fs::exists(outside / "poly.npy"));
    EXPECT_NE(cap.text().find("⚠️ 删除失败：" + (outside / "mask.npy").string() + " | "), std::string::npos);
    EXPECT_NE(cap.text().find("⚠️ 删除失败：" + (work / "linked/poly.npy").string() + " | "),
              std::string::npos);
    cap.clear();
    // A relative path that climbs out with ".." is refused as well.
    cleanup_previous_outputs(work.path(), "../" + outside.path().filename().string() + "/mask.npy", "x.npy");
    EXPECT_TRUE(fs::exists(outside / "mask.npy"));
}

// A cache in a subfolder is inside the working folder and is deleted. The absolute p.npy does not
// exist, so only one line is printed.
TEST(Cleanup, CachesInASubfolderOfTheWorkingFolderGo) {
    TempDir work;
    fs::create_directory(work / "sub");
    write_text(work / "sub" / "m.npy", "x");
    ConsoleCapture cap;
    cleanup_previous_outputs(work.path(), "sub/m.npy", (work / "p.npy").string());
    EXPECT_FALSE(fs::exists(work / "sub" / "m.npy"));
    EXPECT_EQ(cap.text(), "🧹 删除缓存：" + (work / "sub/m.npy").string() + "\n");
}

// Case folders under root/cases are removed only when the fifth argument is true and a project
// root is given, and only folders named case_*. case_notes.txt, other and the link case_link stay,
// and the link's target keeps its file.
TEST(Cleanup, CaseFoldersOnlyOnRequestWithAProjectRoot) {
    TempDir root, work;
    const fs::path cases = root / "cases";
    fs::create_directories(cases / "case_5" / "Results");
    write_text(cases / "case_5" / "Results" / "a.png", "x");
    fs::create_directories(cases / "case_2_5");
    write_text(cases / "case_notes.txt", "keep");
    fs::create_directories(cases / "other");
    TempDir outside;
    fs::create_directory(outside / "target");
    write_text(outside / "target" / "inner.txt", "keep");
    fs::create_symlink(outside / "target", cases / "case_link");

    ConsoleCapture cap;
    // First no root, then a root without the flag: the cases folder stays untouched both times.
    cleanup_previous_outputs(work.path(), "source_mask.npy", "source_poly.npy", true, true);  // no root
    EXPECT_TRUE(fs::exists(cases / "case_5"));
    cleanup_previous_outputs(work.path(), "source_mask.npy", "source_poly.npy", true, false, root.path());
    EXPECT_TRUE(fs::exists(cases / "case_5"));
    cleanup_previous_outputs(work.path(), "source_mask.npy", "source_poly.npy", true, true, root.path());
    EXPECT_EQ(names_in(cases), (std::set<std::string>{"case_notes.txt", "other", "case_link"}));
    EXPECT_TRUE(fs::exists(outside / "target" / "inner.txt"));
    EXPECT_EQ(lines_of(cap.text()), lines_of("🧹 删除目录：" + (cases / "case_5").string() +
                                             "\n🧹 删除目录：" + (cases / "case_2_5").string() + "\n"));
}

}  // namespace
}  // namespace df::builder
