// The installed program end to end: a copy of the built `keswal` in DEM/ of a test root, the
// case entry in core/, answers on standard input and the two map windows replaced by a script.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "builder_fixture.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

// Builds a test root: DEM/ holds a copy of the built program and core/main holds the case entry.
// The working folder is DEM/ unless a test changes it.
struct ProgramRoot {
    TempDir tmp;
    fs::path dem_dir = tmp / "DEM";
    fs::path work = tmp / "DEM";  // the user starts the program in its own folder

    ProgramRoot() {
        fs::create_directories(dem_dir);
        fs::create_directories(tmp / "core");
        fs::copy_file(KESWAL_EXE, dem_dir / "keswal");
        fs::copy_file(CASE_ENTRY_EXE, tmp / "core" / "main");
    }

    void add_rasters() {
        // The DEM name starts with z_, which the program needs in order to find it as a candidate.
        buildertest::write_dem(dem_dir / "z_10m.tif", 12, 16);
        buildertest::write_image(dem_dir / "image.tif", 240, 320, 0.5);
    }

    struct Result {
        int status = -1;
        std::string out;
    };

    // Standard input comes from a file. A non-empty script is passed through KESWAL_TEST_WINDOWS
    // in place of the map windows, and output and errors go to one file.
    Result run(const std::string& input, const std::string& script) {
        write_text(tmp / "input.txt", input);
        std::string env;
        if (!script.empty()) {
            write_text(tmp / "windows.txt", script);
            env = "KESWAL_TEST_WINDOWS='" + (tmp / "windows.txt").string() + "' ";
        }
        // Paths are single-quoted for the shell, and the program runs from the working folder.
        const std::string cmd = "cd '" + work.string() + "' && " + env + "'" + (dem_dir / "keswal").string() + "' < '" +
                                (tmp / "input.txt").string() + "' > '" + (tmp / "out.txt").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        Result r;
        // The exit code is kept only for a normal exit; a program ended by a signal gives -1.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_text(tmp / "out.txt");
        return r;
    }
};

// Window script read by the program in place of the two map windows; the last two cell lines are
// the monitor cells.
const char* k_script =
    "cells 3 4 8 10\n"
    "ring 80 60 200 60 200 160 80 160\n"
    "click 50 30\n"
    "click 250 200\n"
    "click 400 10\n"
    "cell 1 2\n"
    "cell 10 12\n"
    "save\n";

TEST(Program, BuildsTheCasesOfTheTypedDepths) {
    ProgramRoot root;
    root.add_rasters();
    write_text(root.dem_dir / "parameters.txt", "# ===== 模型\nmodel = voellmy\n");
    // Two depths give two cases, named 5 and 2_5 with the dot replaced.
    const auto r = root.run("5, 2.5\n", k_script);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string D = root.dem_dir.string(), R = root.tmp.path().string();
    std::string expected =
        "请输入滑面最大深度（m），可多值（逗号/空格分隔）：将生成 2 组厚度：[5.0, 2.5]\n"
        "✅ 已缓存：source_mask.npy, source_poly.npy\n"
        "✅ 已保存监测点（Y已翻转 row -> 11-row）：" +
        D +
        "/monitor_points.txt\n"
        "✅ 写入 s.txt\n";
    // Each case folder gets its per-depth h and z files under fixed names, plus shared copies of
    // the inputs.
    for (const std::string s : {"5", "2_5"}) {
        expected += "✅ hv=" + std::string(s == "5" ? "5" : "2.5") + ": h_" + s + ".txt, z_" + s +
                    ".txt\n"
                    "   📁 " +
                    R + "/cases/case_" + s +
                    "\n"
                    "   📄 复制：h_" +
                    s +
                    ".txt → h.txt\n"
                    "   📄 复制：z_" +
                    s +
                    ".txt → z.txt\n"
                    "   📄 复制：monitor_points.txt → monitor_points.txt\n"
                    "   📄 复制：main → main\n"
                    "   📄 复制：z_10m.tif → z_dem.tif\n"
                    "   📄 复制：image.tif → image.tif\n"
                    "   📄 复制：overview_h" +
                    s +
                    ".png → overview.png\n"
                    "   📄 复制：parameters.txt → parameters.txt\n";
    }
    EXPECT_EQ(r.out, expected);
    // Rows are flipped as 11 - row for the 12-row DEM: cell 1 2 becomes "10 2" and cell 10 12
    // becomes "1 12".
    EXPECT_EQ(read_text(root.dem_dir / "monitor_points.txt"), "10 2\n1 12\n");
    EXPECT_TRUE(fs::exists(root.dem_dir / "overview_h5_0.png"));  // the monitor window's picture
    const fs::path case5 = root.tmp / "cases" / "case_5";
    for (const char* n :
         {"h.txt", "z.txt", "monitor_points.txt", "main", "z_dem.tif", "image.tif", "overview.png", "parameters.txt"})
        EXPECT_TRUE(fs::is_regular_file(case5 / n)) << n;
    // The copied main keeps its owner execute bit.
    EXPECT_NE(fs::status(case5 / "main").permissions() & fs::perms::owner_exec, fs::perms::none);

    // A second build starts by deleting what the first left in the working folder.
    const auto again = root.run("\n", k_script);
    // An empty depth line gives no valid h, so no case is made and the status is 1.
    EXPECT_EQ(again.status, 1);  // it made no case
    EXPECT_NE(again.out.find("🧹 删除文件：" + D + "/overview_h5_0.png\n"), std::string::npos);
    EXPECT_NE(again.out.find("🧹 删除缓存：" + D + "/source_poly.npy\n"), std::string::npos);
    EXPECT_TRUE(again.out.ends_with("❌ 未提供有效 h 值\n"));
    // The cleanup removes the derived s.txt but keeps the input rasters and parameters.
    EXPECT_FALSE(fs::exists(root.dem_dir / "s.txt"));
    EXPECT_TRUE(fs::exists(root.dem_dir / "z_10m.tif"));
    EXPECT_TRUE(fs::exists(root.dem_dir / "parameters.txt"));
    EXPECT_TRUE(fs::exists(case5 / "h.txt"));  // case folders are never deleted
}

TEST(Program, NoCandidateDemEndsWithStatusOne) {
    ProgramRoot root;
    // The only raster lacks the z_ prefix, so no candidate is found.
    write_text(root.dem_dir / "dem.tif", "");
    const auto r = root.run("5\n", k_script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "❌ 当前目录下未找到以 z_ 开头的 .tif 地形文件。\n");
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

TEST(Program, ChoiceOutsideTheListEndsWithAnError) {
    ProgramRoot root;
    root.add_rasters();
    // A second z_ raster makes the program ask for a number, and 3 is outside 1..2.
    buildertest::write_dem(root.dem_dir / "z_5m.tif", 12, 16);
    const auto r = root.run("3\n5\n", k_script);
    // An out-of-range choice ends with status 2, not 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.ends_with("请输入文件序号：❌ 文件序号超出范围（1 到 2）：3\n")) << r.out;
    EXPECT_FALSE(fs::exists(root.dem_dir / "s.txt"));
}

TEST(Program, NothingSelectedEndsWithStatusOne) {
    ProgramRoot root;
    root.add_rasters();
    // The window script selects nothing, so the run stops after reading the depth.
    const auto r = root.run("5\n", "none\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "请输入滑面最大深度（m），可多值（逗号/空格分隔）：将生成 1 组厚度：[5.0]\n❌ 未选中任何区域，终止。\n");
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

TEST(Program, WorkingFolderNeedNotBeTheProgramFolder) {
    ProgramRoot root;
    root.add_rasters();
    // Outputs must land in the working folder, not beside the program.
    root.work = root.tmp / "elsewhere";
    fs::create_directories(root.work);
    const auto r = root.run("2.5\n", k_script);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* n : {"s.txt", "h_2_5.txt", "z_2_5.txt", "overview_h2_5.png", "monitor_points.txt",
                          "source_mask.npy", "source_poly.npy"})
        EXPECT_TRUE(fs::exists(root.work / n)) << n;
    // The DEM folder stays free of outputs.
    EXPECT_FALSE(fs::exists(root.dem_dir / "s.txt"));
    // The monitor window's picture and the first depth's picture share a name; the case takes the
    // per-depth one.
    EXPECT_EQ(read_text(root.tmp / "cases" / "case_2_5" / "overview.png"), read_text(root.work / "overview_h2_5.png"));
}

}  // namespace
