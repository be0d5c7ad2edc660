/*
 * Exercises two jobs of the grids code on real folders: loading a case's bed-elevation and
 * thickness grids, and clearing an earlier run's output folder. load_case_grids reads z.txt, then
 * h.txt, prints the cell size and both shapes, and warns on a different corner or cell size, in
 * which case it follows the thickness grid; a shape mismatch throws before anything is printed.
 * reset_results_folder first asks find_removal_block whether the whole tree can go and refuses
 * with a two-line error if not, while remove_tree and delete_results_folder report how far a
 * deletion got. Cases needing root, an unprivileged user, file attributes or mounts skip with the
 * reason the support helpers return.
 */
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "grids/hollin.hpp"
#include "support/test_support.hpp"

using namespace df;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

// Builds an ESRI ASCII grid text: six header lines, then the body with the north row first.
// std::to_string prints six decimals, so xll 1000 appears as "1000.000000", and the "5.0" the
// loader prints is its own formatting. The default 3 columns by 2 rows fits both bodies below.
std::string grid_text(double xll, double yll, double cs, const std::string& body, int ncols = 3, int nrows = 2) {
    return "ncols         " + std::to_string(ncols) + "\nnrows         " + std::to_string(nrows) + "\nxllcorner     " +
           std::to_string(xll) + "\nyllcorner     " + std::to_string(yll) + "\ncellsize      " + std::to_string(cs) +
           "\nNODATA_value  -9999\n" + body;
}

// Bed rows as written, north first. The south row's middle cell equals the -9999 no-data value.
const std::string kZBody = "10 11 12\n20 -9999 22\n";
// Thickness rows, north first; the south row "2 0 0.5" becomes grid row 0.
const std::string kHBody = "0 1 0\n2 0 0.5\n";

}  // namespace

TEST(LoadCaseGrids, ReadsBedThicknessAndSum) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(1000, 2000, 5, kZBody));
    write_text(dir / "h.txt", grid_text(1000, 2000, 5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
    // dx and dy come first, then the shapes of s and h as (rows, columns).
    EXPECT_EQ(cap.text(), "dx: 5.0 dy: 5.0\n地表高程 s: (2, 3)\n滑体厚度 h: (2, 3)\n");
    // South row first.
    EXPECT_EQ(g.z(0, 0), 20.0);
    // The text's second line "2 0 0.5" is grid row 0, so h(0, 0) is 2.
    EXPECT_EQ(g.h(0, 0), 2.0);
    // s is z plus h cell by cell: 20 + 2 = 22.
    EXPECT_EQ(g.s(0, 0), 22.0);
    // North-row middle cell: 11 + 1 = 12.
    EXPECT_EQ(g.s(1, 1), 12.0);
    // 22 + 0.5 = 22.5.
    EXPECT_EQ(g.s(0, 2), 22.5);
    // A bed cell without data gives NaN in the sum.
    EXPECT_TRUE(std::isnan(g.z(0, 1)));
    EXPECT_TRUE(std::isnan(g.s(0, 1)));
    // The thickness cell under the no-data bed cell holds a real 0, so only z and the sum are NaN.
    EXPECT_EQ(g.h(0, 1), 0.0);
    EXPECT_EQ(g.dx, 5.0);
    EXPECT_EQ(g.dy, 5.0);
    // xo starts at xllcorner and steps by the cell size, once per column: 1000, 1005, 1010. yo
    // does the same with yllcorner for the 2 rows.
    EXPECT_EQ(g.xo, (std::vector<double>{1000, 1005, 1010}));
    EXPECT_EQ(g.yo, (std::vector<double>{2000, 2005}));
}

TEST(LoadCaseGrids, PrintsFractionalCellSize) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 2.5, kZBody));
    write_text(dir / "h.txt", grid_text(0, 0, 2.5, kHBody));
    ConsoleCapture cap;
    load_case_grids(dir.path().string());
    // A whole cell size prints as "5.0" elsewhere; 2.5 keeps its fraction. Only the first console
    // line is checked.
    EXPECT_EQ(cap.text().substr(0, cap.text().find('\n')), "dx: 2.5 dy: 2.5");
}

TEST(LoadCaseGrids, DifferentCornerWarnsAndFollowsThicknessGrid) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(1000, 2000, 5, kZBody));
    write_text(dir / "h.txt", grid_text(1010, 1990, 5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
    // Both origins come from h.txt's corner (1010, 1990), not from z.txt's.
    EXPECT_EQ(g.xo.front(), 1010.0);
    EXPECT_EQ(g.yo.front(), 1990.0);
    const std::string out = cap.text();
    // rfind with position 0 matches only at the start, so the warning must be the very first
    // output.
    EXPECT_EQ(out.rfind("⚠️ ", 0), 0u) << out;
    const std::string first = out.substr(0, out.find('\n'));
    // The warning's single line names both corners and both file names.
    for (const char* part : {"(1000.0, 2000.0)", "(1010.0, 1990.0)", "z.txt", "h.txt"})
        EXPECT_NE(first.find(part), std::string::npos) << first;
    // The dx line is still printed after the warning.
    EXPECT_NE(out.find("dx: 5.0 dy: 5.0\n"), std::string::npos);
}

TEST(LoadCaseGrids, DifferentCellSizeWarnsAndFollowsThicknessGrid) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
    write_text(dir / "h.txt", grid_text(0, 0, 2.5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
    // dx follows h.txt's 2.5, not z.txt's 5.
    EXPECT_EQ(g.dx, 2.5);
    const std::string first = cap.text().substr(0, cap.text().find('\n'));
    EXPECT_EQ(first.rfind("⚠️ ", 0), 0u) << first;
    EXPECT_NE(first.find("cellsize"), std::string::npos) << first;
    EXPECT_NE(first.find("5.0"), std::string::npos) << first;
    EXPECT_NE(first.find("2.5"), std::string::npos) << first;
}

TEST(LoadCaseGrids, DifferenceWithinToleranceIsSilent) {
    TempDir dir;
    // 5e-7 of a cell size of 10 apart: within a millionth of the cell size.
    write_text(dir / "z.txt", grid_text(100.000005, 0, 10, kZBody));
    write_text(dir / "h.txt", grid_text(100, 0, 10, kHBody));
    ConsoleCapture cap;
    load_case_grids(dir.path().string());
    // No warning sign anywhere in the output, not just on the first line.
    EXPECT_EQ(cap.text().find("⚠️"), std::string::npos) << cap.text();
}

TEST(LoadCaseGrids, DifferentShapesAreAnErrorAndPrintNothing) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
    // Two columns by three rows, so h's shape is (3, 2) against z's (2, 3).
    write_text(dir / "h.txt", grid_text(0, 0, 5, "1 2\n3 4\n5 6\n", 2, 3));
    ConsoleCapture cap;
    try {
        load_case_grids(dir.path().string());
        FAIL() << "expected an error";
    } catch (const InvalidValue& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("(2, 3)"), std::string::npos) << msg;
        EXPECT_NE(msg.find("(3, 2)"), std::string::npos) << msg;
    }
    // Nothing at all is printed, so the shape check runs before the dx line.
    EXPECT_EQ(cap.text(), "");
}

TEST(LoadCaseGrids, BedGridIsReadFirst) {
    TempDir dir;
    try {
        load_case_grids(dir.path().string());
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        // With neither file present the error names z.txt, so the bed grid is looked up first.
        EXPECT_NE(std::string(e.what()).find("z.txt"), std::string::npos) << e.what();
    }
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
    try {
        load_case_grids(dir.path().string());
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        // Once z.txt exists, the missing thickness file is the one named.
        EXPECT_NE(std::string(e.what()).find("h.txt"), std::string::npos) << e.what();
    }
}

TEST(LoadCaseGrids, ReaderErrorsPassUnchanged) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, "1 2 3\n"));  // one body row for two header rows
    write_text(dir / "h.txt", grid_text(0, 0, 5, kHBody));
    // The reader's InvalidValue reaches the caller as that same type.
    EXPECT_THROW(load_case_grids(dir.path().string()), InvalidValue);
}

TEST(ResetResultsFolder, AbsentFolderDoesNothing) {
    TempDir dir;
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    // No folder means no notice and nothing created.
    EXPECT_EQ(cap.text(), "");
    EXPECT_FALSE(fs::exists(dir / "Results"));
}

TEST(ResetResultsFolder, PlainFileIsLeftAlone) {
    TempDir dir;
    write_text(dir / "Results", "keep");
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    EXPECT_EQ(cap.text(), "");
    // A plain file named Results is neither deleted nor reported, and its content stays.
    EXPECT_EQ(testsupport::read_text(dir / "Results"), "keep");
}

TEST(ResetResultsFolder, DeletesNestedTreeAndSaysSo) {
    TempDir dir;
    fs::create_directories(dir / "Results" / "Depth" / "png");
    write_text(dir / "Results" / "Depth" / "png" / "thickness_0001.png", "x");
    write_text(dir / "Results" / "a.csv", "x");
    write_text(dir / "keep.txt", "x");
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    const std::string results = (dir.path() / "Results").string();
    // Two notice lines: the folder was found, then it was deleted. The path printed is the case
    // folder joined with Results.
    EXPECT_EQ(cap.text(),
              ">>> 检测到已有输出目录：" + results + "\n>>> 已删除旧 Results 目录，准备开始本次模拟输出。\n");
    EXPECT_FALSE(fs::exists(dir / "Results"));
    // Only the Results tree goes; a sibling in the case folder stays.
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
}

TEST(ResetResultsFolder, OtherFolderName) {
    TempDir dir;
    fs::create_directories(dir / "Out" / "x");
    ConsoleCapture cap;
    // The second argument names the folder to clear instead of Results.
    reset_results_folder(dir.path().string(), "Out");
    EXPECT_FALSE(fs::exists(dir / "Out"));
    EXPECT_NE(cap.text().find((dir.path() / "Out").string()), std::string::npos);
}

TEST(ResetResultsFolder, LinkedFolderLosesTheLinkNotItsTarget) {
    TempDir dir;
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere" / "precious.txt", "x");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Results");
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    // symlink_status looks at the link itself, so this checks that the link is gone rather than
    // checking its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Results")));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "precious.txt"));
}

// A file that not even root can delete (marked immutable; needs a file system and rights that
// allow it, skipped otherwise): the folder is refused before anything in it is deleted, with the
// two-line text.
TEST(ResetResultsFolder, UndeletableFileFailsWithTwoLineText) {
    TempDir dir;
    // Declared after dir, so by C++ destruction order it is destroyed before the temporary folder.
    testsupport::Undeletable pins;
    fs::create_directories(dir / "Results" / "sub");
    write_text(dir / "Results" / "a.csv", "x");
    const fs::path locked = dir / "Results" / "sub" / "locked.bin";
    write_text(locked, "x");
    // An empty string means the attribute was set; otherwise it is the reason to skip.
    // FS_IMMUTABLE_FL is the Linux immutable inode flag.
    if (const std::string why = pins.set_attribute(locked, FS_IMMUTABLE_FL); !why.empty()) GTEST_SKIP() << why;

    ConsoleCapture cap;
    const std::string results = (dir.path() / "Results").string();
    try {
        reset_results_folder(dir.path().string());
        FAIL() << "expected an error";
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()), "无法删除旧的 Results 目录：" + results + "\n原因：" + locked.string() +
                                             " 带有不可变属性（immutable，chattr +i），无法删除。"
                                             "没有删除任何文件；请先解决这一问题再运行。");
    }
    // Only the detection notice is printed, without the deletion notice.
    EXPECT_EQ(cap.text(), ">>> 检测到已有输出目录：" + results + "\n");
    // a.csv could have been deleted on its own; its survival shows the check ran before any
    // deletion.
    EXPECT_TRUE(fs::exists(dir / "Results" / "a.csv"));
    EXPECT_TRUE(fs::exists(locked));
}

// Links to entries that not even root could delete go as links; their targets stay.
TEST(ResetResultsFolder, LinksToUndeletableEntriesGoAsLinks) {
    TempDir dir;
    testsupport::Undeletable pins;
    fs::create_directories(dir / "elsewhere" / "folder");
    write_text(dir / "elsewhere" / "folder" / "kept.txt", "x");
    write_text(dir / "elsewhere" / "file.txt", "x");
    fs::create_directories(dir / "Results");
    fs::create_symlink(dir / "elsewhere" / "file.txt", dir / "Results" / "file_link");
    fs::create_directory_symlink(dir / "elsewhere" / "folder", dir / "Results" / "folder_link");
    // The file target is made immutable and the folder target append-only. Only the link entries
    // sit inside Results.
    for (const auto& [target, flag] : {std::pair{dir / "elsewhere" / "file.txt", FS_IMMUTABLE_FL},
                                       std::pair{dir / "elsewhere" / "folder", FS_APPEND_FL}})
        if (const std::string why = pins.set_attribute(target, flag); !why.empty()) GTEST_SKIP() << why;

    // No block is found because links are judged as the links themselves, not by what they point
    // at.
    EXPECT_FALSE(find_removal_block(dir / "Results").has_value());
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Results")));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "file.txt"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "folder" / "kept.txt"));
}

namespace {

// A case folder "case" in `dir` with an earlier run's tree in Results.
fs::path make_results_tree(const TempDir& dir) {
    const fs::path case_dir = dir / "case";
    fs::create_directories(case_dir / "Results" / "Depth" / "png");
    fs::create_directories(case_dir / "Results" / "Max");
    write_text(case_dir / "Results" / "history.csv", "x");
    write_text(case_dir / "Results" / "Depth" / "png" / "thickness_0001.png", "x");
    write_text(case_dir / "Results" / "Max" / "max_speed.tif", "x");
    return case_dir;
}

// Replaces every permission bit of p with mode rather than adding to them.
void set_mode(const fs::path& p, fs::perms mode) { fs::permissions(p, mode, fs::perm_options::replace); }

// Every entry under `dir` with the content of its files, by path relative to `dir`.
std::map<std::string, std::string> entries_of(const fs::path& dir) {
    // A std::map keeps paths in sorted order, so two snapshots compare equal regardless of
    // iteration order. Anything that is not a regular file is recorded as "<folder>".
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).string()] =
            e.is_regular_file() ? testsupport::read_text(e.path()) : std::string("<folder>");
    return out;
}

// Read and search bits for everyone and no write bit, so entries cannot be added to or removed
// from such a folder by a user the bits bind.
const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// One parameter of RemovalBlockOfTree: how to spoil the tree, which path should be named first,
// and a substring of the reason.
struct BlockedTree {
    const char* name;
    // Sets the rights of the tree under the case folder (the unprivileged user owns it all).
    void (*spoil)(const fs::path& case_dir);
    const char* blocked;  // relative to the case folder ("." itself); empty when nothing blocks
    const char* reason;   // a text of the reason
    // Marks cases that chown files to root, which only root can do; the test skips otherwise.
    bool needs_root = false;
    // What not even root can delete, made in the tree after it is handed over (none when null):
    // returns why that cannot be done here, to skip with.
    std::string (*pin)(testsupport::Undeletable& pins, const fs::path& case_dir) = nullptr;
};

// gtest uses this to print the parameter, so failures show the case name instead of raw bytes.
void PrintTo(const BlockedTree& c, std::ostream* os) { *os << c.name; }

class RemovalBlockOfTree : public ::testing::TestWithParam<BlockedTree> {};

}  // namespace

// As a user whom permission bits bind, the look names the first place that would stop the
// deletion, or nothing when all of the tree can go.
TEST_P(RemovalBlockOfTree, NamesTheFirstPlaceThatStopsTheDeletion) {
    const BlockedTree& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only root can make";
    TempDir dir;
    testsupport::Undeletable pins;
    const fs::path case_dir = make_results_tree(dir);
    // The tree is handed to the unprivileged user before spoil runs, so the modes spoil sets are
    // not overwritten afterwards.
    testsupport::hand_to_unprivileged(dir.path());
    if (const std::string why = testsupport::unprivileged_unavailable(case_dir); !why.empty()) GTEST_SKIP() << why;
    c.spoil(case_dir);
    if (c.pin)
        if (const std::string why = c.pin(pins, case_dir); !why.empty()) GTEST_SKIP() << why;

    // Runs the lambda as the unprivileged user and collects its stdout in run.output. It prints
    // the block's path, a newline and its text, or "none".
    const testsupport::UnprivilegedRun run = testsupport::run_unprivileged([&] {
        const auto block = find_removal_block(case_dir / "Results");
        std::cout << (block ? block->path.string() + "\n" + block->text : std::string("none"));
        return 0;
    });
    // Called before the first ASSERT, so it runs on every path past this point, including early
    // returns.
    testsupport::open_up(dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    // An empty blocked string means the whole tree should be removable.
    if (*c.blocked == '\0') {
        EXPECT_EQ(run.output, "none");
        return;
    }
    // "." stands for the case folder itself, since that folder must allow Results to be unlinked.
    const std::string path = (std::string(c.blocked) == "." ? case_dir : case_dir / c.blocked).string();
    const auto newline = run.output.find('\n');
    ASSERT_NE(newline, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(0, newline), path);
    const std::string text = run.output.substr(newline + 1);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    // The text both names the path and contains the reason, such as the read-only wording.
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // Without a pin, only permission bits block the removal, and root ignores them. A real refusal
    // can therefore be checked only for pinned cases.
    if (!c.pin) return;

    // Root, whom no permission bit stops, is refused all the same, and every entry stays.
    const auto before = entries_of(case_dir / "Results");
    ConsoleCapture cap;
    try {
        reset_results_folder(case_dir.string());
        ADD_FAILURE() << "the folder was deleted";
    } catch (const Failure& e) {
        const std::string msg = e.what();
        // The reset error reuses the exact text from find_removal_block, followed by the
        // no-files-deleted sentence.
        EXPECT_NE(msg.find("\n原因：" + text + "。没有删除任何文件"), std::string::npos) << msg;
    }
    // Every entry and every file's content is unchanged.
    EXPECT_EQ(entries_of(case_dir / "Results"), before);
}

// Each case names the first path the walk meets that stops the deletion, or "" when nothing does.
// The walk goes depth first in name order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalBlockOfTree,
    ::testing::Values(
        BlockedTree{"AllModifiable", [](const fs::path&) {}, "", ""},
        // An empty folder goes with its holder's rights alone; a link goes as a link.
        BlockedTree{"ReadOnlyEmptyFolderAndLinkToReadOnlyFolder",
                    [](const fs::path& d) {
                        // Removing an empty folder needs only write access to its parent, so its
                        // own read-only mode does not block it.
                        fs::create_directory(d / "Results" / "empty");
                        set_mode(d / "Results" / "empty", kReadOnly);
                        fs::create_directory(d / "elsewhere");
                        write_text(d / "elsewhere" / "precious.txt", "x");
                        set_mode(d / "elsewhere", kReadOnly);
                        // The link is removed as a link, so the read-only target folder never
                        // matters.
                        fs::create_directory_symlink(d / "elsewhere", d / "Results" / "linked");
                    },
                    "", ""},
        BlockedTree{"ReadOnlyResults", [](const fs::path& d) { set_mode(d / "Results", kReadOnly); }, "Results",
                    "不可修改"},
        // Depth first in name order: Depth/png comes before Max.
        BlockedTree{"ReadOnlySubFolders",
                    [](const fs::path& d) {
                        set_mode(d / "Results" / "Max", kReadOnly);
                        set_mode(d / "Results" / "Depth" / "png", kReadOnly);
                    },
                    "Results/Depth/png", "不可修改"},
        BlockedTree{"ReadOnlyCaseFolder", [](const fs::path& d) { set_mode(d, kReadOnly); }, ".", "不可修改"},
        BlockedTree{
            "UnreadableSubFolder",
            [](const fs::path& d) { set_mode(d / "Results" / "Max", fs::perms::owner_write | fs::perms::owner_exec); },
            "Results/Max", "无法读取"},
        BlockedTree{"AnotherUsersFileInAStickyFolder",
                    [](const fs::path& d) {
                        // png and its file are handed to uid 0 and gid 0. The sticky bit then lets
                        // only the file's or folder's owner delete the file, so the unprivileged
                        // user cannot.
                        const fs::path png = d / "Results" / "Depth" / "png";
                        ASSERT_EQ(::lchown(png.c_str(), 0, 0), 0);
                        ASSERT_EQ(::lchown((png / "thickness_0001.png").c_str(), 0, 0), 0);
                        // All rights are granted, so only the sticky bit blocks.
                        set_mode(png, fs::perms::all | fs::perms::sticky_bit);
                    },
                    "Results/Depth/png/thickness_0001.png", "粘滞位", true},
        // Entries that not even root can delete, the first in the same order.
        BlockedTree{
            "ImmutableFiles", [](const fs::path&) {}, "Results/Depth/png/thickness_0001.png", "不可变属性", false,
            [](testsupport::Undeletable& pins, const fs::path& d) {
                const std::string why = pins.set_attribute(d / "Results" / "Max" / "max_speed.tif", FS_IMMUTABLE_FL);
                if (!why.empty()) return why;
                return pins.set_attribute(d / "Results" / "Depth" / "png" / "thickness_0001.png", FS_IMMUTABLE_FL);
            }},
        BlockedTree{"AppendOnlyFile", [](const fs::path&) {}, "Results/history.csv", "只可追加属性", false,
                    [](testsupport::Undeletable& pins, const fs::path& d) {
                        // An append-only file cannot be deleted either.
                        return pins.set_attribute(d / "Results" / "history.csv", FS_APPEND_FL);
                    }},
        BlockedTree{"ImmutableSubFolder", [](const fs::path&) {}, "Results/Max", "不可变属性", false,
                    [](testsupport::Undeletable& pins, const fs::path& d) {
                        // The immutable folder itself is named, not any file inside it.
                        return pins.set_attribute(d / "Results" / "Max", FS_IMMUTABLE_FL);
                    }},
        BlockedTree{"AppendOnlySubFolder", [](const fs::path&) {}, "Results/Depth/png", "只可追加属性", false,
                    [](testsupport::Undeletable& pins, const fs::path& d) {
                        // Nothing inside an append-only folder can be removed, so the folder is
                        // named.
                        return pins.set_attribute(d / "Results" / "Depth" / "png", FS_APPEND_FL);
                    }},
        // The case folder keeps Results itself, though all in Results could go; an immutable
        // one is not taken for one the user has no rights on.
        BlockedTree{
            "ImmutableCaseFolder", [](const fs::path&) {}, ".", "不可变属性", false,
            [](testsupport::Undeletable& pins, const fs::path& d) { return pins.set_attribute(d, FS_IMMUTABLE_FL); }},
        BlockedTree{
            "AppendOnlyCaseFolder", [](const fs::path&) {}, ".", "只可追加属性", false,
            [](testsupport::Undeletable& pins, const fs::path& d) { return pins.set_attribute(d, FS_APPEND_FL); }},
        // A mount point: the deletion would empty the other file system, then stop.
        BlockedTree{"MountedSubFolder", [](const fs::path&) {}, "Results/Max", "挂载点", false,
                    [](testsupport::Undeletable& pins, const fs::path& d) {
                        // A tmpfs mounted over Max. The deletion could empty it but could not
                        // remove the mount point itself.
                        const std::string why = pins.mount_tmpfs(d / "Results" / "Max");
                        if (!why.empty()) return why;
                        // Gives the mounted file system content for the deletion to reach.
                        write_text(d / "Results" / "Max" / "on_tmpfs.tif", "x");
                        // Made after the first handover, the mount and its file are handed over
                        // like the rest of the tree.
                        testsupport::hand_to_unprivileged(d / "Results" / "Max");
                        return std::string();
                    }},
        BlockedTree{"MountedResults", [](const fs::path&) {}, "Results", "挂载点", false,
                    [](testsupport::Undeletable& pins, const fs::path& d) {
                        const std::string why = pins.mount_tmpfs(d / "Results");
                        if (!why.empty()) return why;
                        fs::create_directory(d / "Results" / "Data");
                        write_text(d / "Results" / "Data" / "on_tmpfs.csv", "x");
                        testsupport::hand_to_unprivileged(d / "Results");
                        return std::string();
                    }}),
    [](const ::testing::TestParamInfo<BlockedTree>& case_info) { return std::string(case_info.param.name); });

// A Results folder that cannot wholly go is refused before anything in it is deleted: the
// notice, then a two-line error naming the folder.
TEST(ResetResultsFolder, ReadOnlySubFolderIsRefusedBeforeAnythingIsDeleted) {
    TempDir dir;
    const fs::path case_dir = make_results_tree(dir);
    testsupport::hand_to_unprivileged(dir.path());
    if (const std::string why = testsupport::unprivileged_unavailable(case_dir); !why.empty()) GTEST_SKIP() << why;
    // Only Max loses its write bit; history.csv and Depth come before it in the walk and could be
    // deleted.
    set_mode(case_dir / "Results" / "Max", kReadOnly);

    const testsupport::UnprivilegedRun run = testsupport::run_unprivileged([&] {
        ConsoleCapture cap;
        try {
            reset_results_folder(case_dir.string());
            // Printed only if no error was thrown.
            std::cout << "deleted";
        } catch (const Failure& e) {
            // The console notices come first, then the error text, so the order of both can be
            // checked.
            std::cout << cap.text() << "error: " << e.what();
        }
        return 0;
    });
    testsupport::open_up(dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string results = (case_dir / "Results").string();
    const std::string head = ">>> 检测到已有输出目录：" + results + "\nerror: 无法删除旧的 Results 目录：" + results +
                             "\n原因：文件夹 " + results + "/Max 不可修改";
    // Only this prefix is fixed; the text after the reason is not checked here.
    EXPECT_EQ(run.output.substr(0, head.size()), head) << run.output;
    // The deletion notice never appears.
    EXPECT_EQ(run.output.find("已删除"), std::string::npos) << run.output;
    // Files that sort before the blocked Max are still present, so nothing was deleted.
    for (const char* file : {"history.csv", "Depth/png/thickness_0001.png", "Max/max_speed.tif"})
        EXPECT_TRUE(fs::exists(case_dir / "Results" / file)) << file;
}

// Every entry goes, the folder last, and each is counted: files, folders and links (a link as a
// link, its target left).
TEST(RemoveTree, DeletesEveryEntryAndCountsIt) {
    TempDir dir;
    fs::create_directories(dir / "Results" / "Depth" / "png");
    fs::create_directories(dir / "Results" / "empty");
    write_text(dir / "Results" / "a.csv", "x");
    write_text(dir / "Results" / "Depth" / "png" / "t1.png", "x");
    write_text(dir / "Results" / "Depth" / "png" / "t2.png", "x");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere" / "precious.txt", "x");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Results" / "linked");

    // TreeRemoval reports the error, the entry that failed and the count of entries removed.
    const TreeRemoval done = remove_tree(dir / "Results");
    EXPECT_FALSE(done.error) << done.error.message();
    EXPECT_EQ(done.failed, fs::path());
    // a.csv, Depth, png, t1.png, t2.png, empty, linked and Results.
    EXPECT_EQ(done.removed, 8u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Results")));
    // The link went as a link; its target's content is untouched.
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "precious.txt"));

    // Nothing there is nothing to do, as for remove_all.
    const TreeRemoval again = remove_tree(dir / "Results");
    EXPECT_FALSE(again.error);
    // A missing path gives no error and a count of 0.
    EXPECT_EQ(again.removed, 0u);
}

namespace {

// One parameter of DeletionStoppedPartWay: which entry gets an attribute, where the deletion
// stops, and what is left.
struct StoppedDeletion {
    const char* name;
    const char* pinned;   // relative to Results
    int flag;             // the attribute it gets
    const char* failed;   // the entry the deletion stops at, relative to Results
    std::size_t removed;  // entries deleted before
    // Paths still present afterwards, relative to Results and sorted as entries_of returns them.
    std::vector<std::string> left;
};

void PrintTo(const StoppedDeletion& c, std::ostream* os) { *os << c.name; }

class DeletionStoppedPartWay : public ::testing::TestWithParam<StoppedDeletion> {};

}  // namespace

// A deletion that stops at an entry it cannot remove says where and why, and how much of the
// folder it had already deleted: the rest is left as it was, so the folder is incomplete. The
// look before the deletion (check_results_folder_removable) is not made here.
TEST_P(DeletionStoppedPartWay, SaysHowManyEntriesWentAndThatTheFolderIsIncomplete) {
    const StoppedDeletion& c = GetParam();
    TempDir dir;
    testsupport::Undeletable pins;
    const fs::path results = dir / "Results";
    fs::create_directories(results / "b");
    // Each file holds its own name as content.
    for (const char* file : {"a.txt", "b/1.txt", "b/2.txt", "b/3.txt", "c.txt"}) write_text(results / file, file);
    if (const std::string why = pins.set_attribute(results / c.pinned, c.flag); !why.empty()) GTEST_SKIP() << why;

    // The tail used when some entries were removed, with their count.
    const std::string said =
        "。已删除 " + std::to_string(c.removed) + " 个条目（文件与文件夹），Results 目录现在不完整。";
    try {
        delete_results_folder(results);
        FAIL() << "expected an error";
    } catch (const Failure& e) {
        // Message shape: the folder, then the entry that failed with the EPERM reason text, then
        // either the nothing-deleted sentence or the count sentence.
        EXPECT_EQ(std::string(e.what()), "无法删除 Results 目录：" + results.string() + "\n原因：删除 " +
                                             (results / c.failed).string() + " 时出错（" + reason_text(EPERM) + "）" +
                                             (c.removed == 0 ? std::string("。没有删除任何文件。") : said));
    }
    std::vector<std::string> left;
    // Only paths are compared; content is ignored.
    for (const auto& [entry, content] : entries_of(results)) left.push_back(entry);
    EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionStoppedPartWay,
    ::testing::Values(
        StoppedDeletion{"FirstEntry",
                        "a.txt",
                        FS_IMMUTABLE_FL,
                        "a.txt",
                        0,
                        {"a.txt", "b", "b/1.txt", "b/2.txt", "b/3.txt", "c.txt"}},
        StoppedDeletion{
            "EntryOfASubFolder", "b/2.txt", FS_IMMUTABLE_FL, "b/2.txt", 2, {"b", "b/2.txt", "b/3.txt", "c.txt"}},
        // Nothing in an append-only folder can go.
        StoppedDeletion{
            "AppendOnlySubFolder", "b", FS_APPEND_FL, "b/1.txt", 1, {"b", "b/1.txt", "b/2.txt", "b/3.txt", "c.txt"}}),
    [](const ::testing::TestParamInfo<StoppedDeletion>& case_info) { return std::string(case_info.param.name); });
