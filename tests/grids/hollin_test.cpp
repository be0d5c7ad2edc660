#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

std::string grid_text(double xll, double yll, double cs, const std::string& body, int ncols = 3, int nrows = 2) {
    return "ncols         " + std::to_string(ncols) + "\nnrows         " + std::to_string(nrows) + "\nxllcorner     " +
           std::to_string(xll) + "\nyllcorner     " + std::to_string(yll) + "\ncellsize      " + std::to_string(cs) +
           "\nNODATA_value  -9999\n" + body;
}

const std::string kZBody = "10 11 12\n20 -9999 22\n";
const std::string kHBody = "0 1 0\n2 0 0.5\n";

}  // namespace

TEST(LoadCaseGrids, ReadsBedThicknessAndSum) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(1000, 2000, 5, kZBody));
    write_text(dir / "h.txt", grid_text(1000, 2000, 5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
    EXPECT_EQ(cap.text(), "dx: 5.0 dy: 5.0\n地表高程 s: (2, 3)\n滑体厚度 h: (2, 3)\n");
    // South row first.
    EXPECT_EQ(g.z(0, 0), 20.0);
    EXPECT_EQ(g.h(0, 0), 2.0);
    EXPECT_EQ(g.s(0, 0), 22.0);
    EXPECT_EQ(g.s(1, 1), 12.0);
    EXPECT_EQ(g.s(0, 2), 22.5);
    // A bed cell without data gives NaN in the sum.
    EXPECT_TRUE(std::isnan(g.z(0, 1)));
    EXPECT_TRUE(std::isnan(g.s(0, 1)));
    EXPECT_EQ(g.h(0, 1), 0.0);
    EXPECT_EQ(g.dx, 5.0);
    EXPECT_EQ(g.dy, 5.0);
    EXPECT_EQ(g.xo, (std::vector<double>{1000, 1005, 1010}));
    EXPECT_EQ(g.yo, (std::vector<double>{2000, 2005}));
}

TEST(LoadCaseGrids, PrintsFractionalCellSize) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 2.5, kZBody));
    write_text(dir / "h.txt", grid_text(0, 0, 2.5, kHBody));
    ConsoleCapture cap;
    load_case_grids(dir.path().string());
    EXPECT_EQ(cap.text().substr(0, cap.text().find('\n')), "dx: 2.5 dy: 2.5");
}

TEST(LoadCaseGrids, DifferentCornerWarnsAndFollowsThicknessGrid) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(1000, 2000, 5, kZBody));
    write_text(dir / "h.txt", grid_text(1010, 1990, 5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
    EXPECT_EQ(g.xo.front(), 1010.0);
    EXPECT_EQ(g.yo.front(), 1990.0);
    const std::string out = cap.text();
    EXPECT_EQ(out.rfind("⚠️ ", 0), 0u) << out;
    const std::string first = out.substr(0, out.find('\n'));
    for (const char* part : {"(1000.0, 2000.0)", "(1010.0, 1990.0)", "z.txt", "h.txt"})
        EXPECT_NE(first.find(part), std::string::npos) << first;
    EXPECT_NE(out.find("dx: 5.0 dy: 5.0\n"), std::string::npos);
}

TEST(LoadCaseGrids, DifferentCellSizeWarnsAndFollowsThicknessGrid) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
    write_text(dir / "h.txt", grid_text(0, 0, 2.5, kHBody));
    ConsoleCapture cap;
    const CaseGrids g = load_case_grids(dir.path().string());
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
    EXPECT_EQ(cap.text().find("⚠️"), std::string::npos) << cap.text();
}

TEST(LoadCaseGrids, DifferentShapesAreAnErrorAndPrintNothing) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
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
    EXPECT_EQ(cap.text(), "");
}

TEST(LoadCaseGrids, BedGridIsReadFirst) {
    TempDir dir;
    try {
        load_case_grids(dir.path().string());
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        EXPECT_NE(std::string(e.what()).find("z.txt"), std::string::npos) << e.what();
    }
    write_text(dir / "z.txt", grid_text(0, 0, 5, kZBody));
    try {
        load_case_grids(dir.path().string());
        FAIL() << "expected an error";
    } catch (const NotFound& e) {
        EXPECT_NE(std::string(e.what()).find("h.txt"), std::string::npos) << e.what();
    }
}

TEST(LoadCaseGrids, ReaderErrorsPassUnchanged) {
    TempDir dir;
    write_text(dir / "z.txt", grid_text(0, 0, 5, "1 2 3\n"));  // one body row for two header rows
    write_text(dir / "h.txt", grid_text(0, 0, 5, kHBody));
    EXPECT_THROW(load_case_grids(dir.path().string()), InvalidValue);
}

TEST(ResetResultsFolder, AbsentFolderDoesNothing) {
    TempDir dir;
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    EXPECT_EQ(cap.text(), "");
    EXPECT_FALSE(fs::exists(dir / "Results"));
}

TEST(ResetResultsFolder, PlainFileIsLeftAlone) {
    TempDir dir;
    write_text(dir / "Results", "keep");
    ConsoleCapture cap;
    reset_results_folder(dir.path().string());
    EXPECT_EQ(cap.text(), "");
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
    EXPECT_EQ(cap.text(),
              ">>> 检测到已有输出目录：" + results + "\n>>> 已删除旧 Results 目录，准备开始本次模拟输出。\n");
    EXPECT_FALSE(fs::exists(dir / "Results"));
    EXPECT_TRUE(fs::exists(dir / "keep.txt"));
}

TEST(ResetResultsFolder, OtherFolderName) {
    TempDir dir;
    fs::create_directories(dir / "Out" / "x");
    ConsoleCapture cap;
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
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Results")));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "precious.txt"));
}

// A file that cannot be deleted: marked immutable (needs a file system and rights that allow it;
// skipped otherwise).
TEST(ResetResultsFolder, UndeletableFileFailsWithTwoLineText) {
    TempDir dir;
    fs::create_directories(dir / "Results" / "sub");
    const fs::path locked = dir / "Results" / "sub" / "locked.bin";
    write_text(locked, "x");
    auto set_immutable = [&](bool on) {
        const int fd = ::open(locked.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    };
    if (!set_immutable(true)) GTEST_SKIP() << "cannot mark a file immutable here";
    struct Unlock {
        std::function<bool(bool)> f;
        ~Unlock() { f(false); }
    } unlock{set_immutable};

    ConsoleCapture cap;
    const std::string results = (dir.path() / "Results").string();
    try {
        reset_results_folder(dir.path().string());
        FAIL() << "expected an error";
    } catch (const Failure& e) {
        const std::string msg = e.what();
        const std::string head = "无法删除 Results 目录（可能被占用）：" + results + "\n原因：";
        EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
        EXPECT_GT(msg.size(), head.size());
    }
    EXPECT_EQ(cap.text(), ">>> 检测到已有输出目录：" + results + "\n");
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

void set_mode(const fs::path& p, fs::perms mode) { fs::permissions(p, mode, fs::perm_options::replace); }

const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

struct BlockedTree {
    const char* name;
    // Sets the rights of the tree under the case folder (the unprivileged user owns it all).
    void (*spoil)(const fs::path& case_dir);
    const char* blocked;  // relative to the case folder ("." itself); empty when nothing blocks
    const char* reason;   // a text of the reason
    bool needs_root = false;
};

void PrintTo(const BlockedTree& c, std::ostream* os) { *os << c.name; }

class RemovalBlockOfTree : public ::testing::TestWithParam<BlockedTree> {};

}  // namespace

// As a user whom permission bits bind, the look names the first place that would stop the
// deletion, or nothing when all of the tree can go.
TEST_P(RemovalBlockOfTree, NamesTheFirstPlaceThatStopsTheDeletion) {
    const BlockedTree& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only root can make";
    TempDir dir;
    const fs::path case_dir = make_results_tree(dir);
    testsupport::hand_to_unprivileged(dir.path());
    if (const std::string why = testsupport::unprivileged_unavailable(case_dir); !why.empty()) GTEST_SKIP() << why;
    c.spoil(case_dir);

    const testsupport::UnprivilegedRun run = testsupport::run_unprivileged([&] {
        const auto block = find_removal_block(case_dir / "Results");
        std::cout << (block ? block->path.string() + "\n" + block->text : std::string("none"));
        return 0;
    });
    testsupport::open_up(dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    if (*c.blocked == '\0') {
        EXPECT_EQ(run.output, "none");
        return;
    }
    const std::string path = (std::string(c.blocked) == "." ? case_dir : case_dir / c.blocked).string();
    const auto newline = run.output.find('\n');
    ASSERT_NE(newline, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(0, newline), path);
    const std::string text = run.output.substr(newline + 1);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalBlockOfTree,
    ::testing::Values(BlockedTree{"AllModifiable", [](const fs::path&) {}, "", ""},
                      // An empty folder goes with its holder's rights alone; a link goes as a link.
                      BlockedTree{"ReadOnlyEmptyFolderAndLinkToReadOnlyFolder",
                                  [](const fs::path& d) {
                                      fs::create_directory(d / "Results" / "empty");
                                      set_mode(d / "Results" / "empty", kReadOnly);
                                      fs::create_directory(d / "elsewhere");
                                      write_text(d / "elsewhere" / "precious.txt", "x");
                                      set_mode(d / "elsewhere", kReadOnly);
                                      fs::create_directory_symlink(d / "elsewhere", d / "Results" / "linked");
                                  },
                                  "", ""},
                      BlockedTree{"ReadOnlyResults", [](const fs::path& d) { set_mode(d / "Results", kReadOnly); },
                                  "Results", "不可修改"},
                      // Depth first in name order: Depth/png comes before Max.
                      BlockedTree{"ReadOnlySubFolders",
                                  [](const fs::path& d) {
                                      set_mode(d / "Results" / "Max", kReadOnly);
                                      set_mode(d / "Results" / "Depth" / "png", kReadOnly);
                                  },
                                  "Results/Depth/png", "不可修改"},
                      BlockedTree{"ReadOnlyCaseFolder", [](const fs::path& d) { set_mode(d, kReadOnly); }, ".",
                                  "不可修改"},
                      BlockedTree{"UnreadableSubFolder",
                                  [](const fs::path& d) {
                                      set_mode(d / "Results" / "Max", fs::perms::owner_write | fs::perms::owner_exec);
                                  },
                                  "Results/Max", "无法读取"},
                      BlockedTree{"AnotherUsersFileInAStickyFolder",
                                  [](const fs::path& d) {
                                      const fs::path png = d / "Results" / "Depth" / "png";
                                      ASSERT_EQ(::lchown(png.c_str(), 0, 0), 0);
                                      ASSERT_EQ(::lchown((png / "thickness_0001.png").c_str(), 0, 0), 0);
                                      set_mode(png, fs::perms::all | fs::perms::sticky_bit);
                                  },
                                  "Results/Depth/png/thickness_0001.png", "粘滞位", true}),
    [](const ::testing::TestParamInfo<BlockedTree>& case_info) { return std::string(case_info.param.name); });

// A Results folder that cannot wholly go is refused before anything in it is deleted: the
// notice, then a two-line error naming the folder.
TEST(ResetResultsFolder, ReadOnlySubFolderIsRefusedBeforeAnythingIsDeleted) {
    TempDir dir;
    const fs::path case_dir = make_results_tree(dir);
    testsupport::hand_to_unprivileged(dir.path());
    if (const std::string why = testsupport::unprivileged_unavailable(case_dir); !why.empty()) GTEST_SKIP() << why;
    set_mode(case_dir / "Results" / "Max", kReadOnly);

    const testsupport::UnprivilegedRun run = testsupport::run_unprivileged([&] {
        ConsoleCapture cap;
        try {
            reset_results_folder(case_dir.string());
            std::cout << "deleted";
        } catch (const Failure& e) {
            std::cout << cap.text() << "error: " << e.what();
        }
        return 0;
    });
    testsupport::open_up(dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string results = (case_dir / "Results").string();
    const std::string head = ">>> 检测到已有输出目录：" + results + "\nerror: 无法删除旧的 Results 目录：" + results +
                             "\n原因：文件夹 " + results + "/Max 不可修改";
    EXPECT_EQ(run.output.substr(0, head.size()), head) << run.output;
    EXPECT_EQ(run.output.find("已删除"), std::string::npos) << run.output;
    for (const char* file : {"history.csv", "Depth/png/thickness_0001.png", "Max/max_speed.tif"})
        EXPECT_TRUE(fs::exists(case_dir / "Results" / file)) << file;
}
