/*
 * Runs the case builder from its entry points in temporary project roots with fake selection
 * windows. It checks the printed transcript, the files in the working folder and the case folders
 * made under root/cases. Root lays out DEM/ (the DEM, the image and a parameter file), core/main
 * and work/, and FakeWindows returns fixed selections and records its calls. Each build runs with
 * the working folder current through ScopedCwd and with the console captured. Later groups load a
 * built case on the run side and step the solver, follow DEM no-data into the grids, check the
 * no-data, rebuild and depth-range helpers, and check the exit statuses of run_program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "builder/ascii_grid.hpp"
#include "builder/caches.hpp"
#include "builder/driver.hpp"
#include "builder/thickness.hpp"
#include "builder_fixture.hpp"
#include "common/console.hpp"
#include "common/numtext.hpp"
#include "grids/hollin.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

using testsupport::read_text;
using testsupport::ScopedCwd;
using testsupport::TempDir;
using testsupport::write_text;

// A DEM of 12 x 16 cells of 10 m under an image of 0.5 m pixels (240 x 320), large enough
// for the north arrow of the pictures.
constexpr std::size_t k_rows = 12, k_cols = 16;

// A project root: DEM/ with the DEM, the image and (optionally) the parameter and supply files,
// core/ with a case entry.
struct Root {
    TempDir tmp;
    // The builder reads the DEM, image, parameter and supply files here and copies them into the
    // cases from here. main comes from the sibling core folder.
    fs::path program_dir() const { return tmp / "DEM"; }
    // The folder each test makes current; the caches, the monitor file and the grids are written
    // here.
    fs::path work;
    // The image has 20 pixels per DEM cell, since a 10 m cell holds twenty 0.5 m pixels, so 12 x
    // 16 cells become 240 x 320 pixels. core/main gets owner read, write and execute so a case
    // copy can be checked for the execute bit. Passing false leaves out parameters.txt, so no
    // parameters copy is printed.
    Root(bool with_params = true) {
        fs::create_directories(tmp / "DEM");
        fs::create_directories(tmp / "core");
        fs::create_directories(tmp / "work");
        work = tmp / "work";
        buildertest::write_dem(program_dir() / "z_10m.tif", k_rows, k_cols);
        buildertest::write_image(program_dir() / "image.tif", k_rows * 20, k_cols * 20, 0.5);
        write_text(tmp / "core" / "main", "#!/bin/sh\necho case\n");
        fs::permissions(tmp / "core" / "main", fs::perms::owner_all);
        if (with_params) write_text(program_dir() / "parameters.txt", "# ===== x\nmodel = voellmy\n");
    }
    std::string dem() const { return (program_dir() / "z_10m.tif").string(); }
    std::string image() const { return (program_dir() / "image.tif").string(); }
};

// Windows that return fixed selections and record how they were called.
struct FakeWindows {
    // What the source window returns; nullopt stands for a window closed without a selection.
    std::optional<SourceSelection> source;
    MonitorSelection monitor;
    // The call counts let a test tell whether a window was opened at all.
    int source_calls = 0, monitor_calls = 0;
    // The arguments of the last monitor call: the source outline, the depth and the picture path
    // it was given.
    std::optional<SourceOutline> outline_seen;
    std::optional<double> h_seen;
    std::string save_path_seen;

    // The callbacks capture this object, so it must outlive the build that calls them. The source
    // callback also checks that the window is shown the 240-row image and the DEM's 12 x 16 grid
    // shape.
    BuildWindows windows() {
        BuildWindows w;
        w.select_source_mask = [this](const DisplayRaster& img, GridShape shape, const Affine&, const Crs&) {
            ++source_calls;
            EXPECT_EQ(img.image.rows, k_rows * 20);
            EXPECT_EQ(shape, (GridShape{k_rows, k_cols}));
            return source;
        };
        w.select_monitor_points = [this](const DisplayRaster&, GridShape, const Affine&, const Crs&,
                                         const std::optional<SourceOutline>& outline, std::optional<double> h,
                                         const std::string& save_path) {
            ++monitor_calls;
            outline_seen = outline;
            h_seen = h;
            save_path_seen = save_path;
            return monitor;
        };
        return w;
    }
};

// A 5 x 6 block of source cells, rows 3 to 7 and columns 4 to 9, with a rectangular outline in
// image pixels. At 20 pixels per cell, x 80 to 200 and y 60 to 160 span columns 4 to 10 and rows 3
// to 8.
SourceSelection block_selection() {
    SourceSelection s;
    s.mask = SourceMask(k_rows, k_cols, 0);
    for (std::size_t r = 3; r < 8; ++r)
        for (std::size_t c = 4; c < 10; ++c) s.mask(r, c) = 1;
    s.coords_image = SourceOutline::one_ring({{80, 60}, {200, 60}, {200, 160}, {80, 160}});
    return s;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Two depths build two case folders from a single pass through the windows. The transcript is
// matched exactly: the depth list, the caches, the monitor file and s.txt, then for each depth its
// grids, its case folder and every copy with its name in the case.
TEST(Driver, BuildsOneCaseFolderPerDepth) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    // Cells in raster order, row 0 north. Only these reach the monitor file, which gets three
    // lines although monitor_points_img holds four points.
    fw.monitor.dem_indices = {{0, 2}, {11, 15}, {5, 5}};
    fw.monitor.monitor_points_img = {{2, 0}, {15, 11}, {5, 5}, {40, 40}};
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    // The arguments are the DEM, the typed depths, the image, the two cache paths, and the program
    // folder with the windows.
    main(root.dem(), "5, 2.5", root.image(), "source_mask.npy", "source_poly.npy",
         BuildContext{root.program_dir(), fw.windows()});

    const std::string W = root.work.string(), R = root.tmp.path().string();
    std::string expected =
        "将生成 2 组厚度：[5.0, 2.5]\n"
        "✅ 已缓存：source_mask.npy, source_poly.npy\n"
        "✅ 已保存监测点（Y已翻转 row -> 11-row）：" +
        W +
        "/monitor_points.txt\n"
        "✅ 写入 s.txt\n";
    for (const std::string& s : {std::string("5"), std::string("2_5")}) {
        // The line names the depth in general text, "2.5", while file and folder names use the
        // suffix "2_5".
        const std::string hv = s == "5" ? "5" : "2.5";
        expected += "✅ hv=" + hv + ": h_" + s + ".txt, z_" + s +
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
    EXPECT_EQ(cap.text(), expected);

    // Each window opens once for all depths. The monitor window gets the first depth, 5.0, and a
    // picture name built from its plain text, overview_h5_0.png. The fake never writes that
    // picture, so it is absent from the listing below.
    EXPECT_EQ(fw.source_calls, 1);
    EXPECT_EQ(fw.monitor_calls, 1);
    EXPECT_EQ(fw.save_path_seen, "overview_h5_0.png");
    EXPECT_EQ(fw.h_seen, 5.0);
    EXPECT_EQ(fw.outline_seen, block_selection().coords_image);

    EXPECT_EQ(names_in(root.work),
              (std::set<std::string>{"source_mask.npy", "source_poly.npy", "monitor_points.txt", "s.txt", "h_5.txt",
                                     "z_5.txt", "overview_h5.png", "h_2_5.txt", "z_2_5.txt", "overview_h2_5.png"}));
    // Rows are counted from the south as 11 - row for the 12-row DEM: (0, 2) becomes "11 2", (11,
    // 15) becomes "0 15" and (5, 5) becomes "6 5".
    EXPECT_EQ(read_text(root.work / "monitor_points.txt"), "11 2\n0 15\n6 5\n");
    // The caches load back as the very mask and outline that were selected.
    EXPECT_EQ(load_mask(root.work / "source_mask.npy"), block_selection().mask);
    EXPECT_EQ(load_polygon(root.work / "source_poly.npy"), block_selection().coords_image);

    // The copies take their case names: h_5.txt becomes h.txt, z_5.txt becomes z.txt, the DEM
    // becomes z_dem.tif and overview_h5.png becomes overview.png.
    const fs::path case5 = root.tmp / "cases" / "case_5";
    EXPECT_EQ(names_in(case5), (std::set<std::string>{"h.txt", "z.txt", "monitor_points.txt", "main", "z_dem.tif",
                                                      "image.tif", "overview.png", "parameters.txt"}));
    EXPECT_EQ(read_text(case5 / "h.txt"), read_text(root.work / "h_5.txt"));
    EXPECT_EQ(read_text(case5 / "z.txt"), read_text(root.work / "z_5.txt"));
    EXPECT_EQ(read_text(case5 / "z_dem.tif"), read_text(root.dem()));
    EXPECT_EQ(read_text(case5 / "overview.png"), read_text(root.work / "overview_h5.png"));
    // The copy of main keeps its modification time and its owner execute bit.
    EXPECT_EQ(fs::last_write_time(case5 / "main"), fs::last_write_time(root.tmp / "core" / "main"));
    EXPECT_NE(fs::status(case5 / "main").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::exists(root.tmp / "cases" / "case_2_5" / "overview.png"));

    // The grids: h from the thickness profile, z = DEM - h in single precision, s the DEM.
    const DemRaster dem = read_dem_tif(root.dem());
    // The grids are rebuilt here from the same mask and depth 2.5. The written files must match
    // that text byte for byte, each written with the DEM's transform.
    const GridF h = apply_parabolic_thickness(block_selection().mask, 2.5);
    EXPECT_EQ(read_text(root.work / "h_2_5.txt"), ascii_grid_text(h.cast<double>(), dem.transform));
    EXPECT_EQ(read_text(root.work / "z_2_5.txt"), ascii_grid_text(bed_grid(dem, h), dem.transform));
    EXPECT_EQ(read_text(root.work / "s.txt"), ascii_grid_text(dem.values, dem.transform));
    const std::string z = read_text(root.work / "z_2_5.txt");
    // The header fixes the geometry: 16 columns, 12 rows, 10 m cells, xllcorner 1000 and yllcorner
    // 4880, which is the top edge 5000 less 12 rows of 10 m.
    EXPECT_EQ(z.substr(0, z.find("NODATA")),
              "ncols         16\nnrows         12\nxllcorner     1000.000000\n"
              "yllcorner     4880.000000\ncellsize      10.0\n");
}

// A blank depth still runs the clean-up first, so the old h_5.txt and mask cache are deleted and
// announced. The no-depth line then ends the build with no window opened and no cases folder.
TEST(Driver, BlankDepthCleansThenStopsWithoutAWindow) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    ScopedCwd cwd(root.work);
    write_text(root.work / "h_5.txt", "old");
    write_text(root.work / "source_mask.npy", "old");
    ConsoleCapture cap;
    main(root.dem(), "  ", root.image(), "source_mask.npy", "source_poly.npy",
         BuildContext{root.program_dir(), fw.windows()});
    const std::string W = root.work.string();
    EXPECT_EQ(cap.text(), "🧹 删除文件：" + W + "/h_5.txt\n🧹 删除缓存：" + W +
                              "/source_mask.npy\n❌ 未提供有效 h 值\n");
    EXPECT_EQ(fw.source_calls, 0);
    EXPECT_TRUE(names_in(root.work).empty());
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

TEST(Driver, BadDepthEndsAfterTheCleanUp) {
    // A part that is no number, or no finite one, ends the build before any window or file.
    // Nor may a depth be one whose thickness or bed the single-precision grids cannot hold.
    const std::pair<const char*, const char*> refused[] = {
        {"5m", "5m"},     {"5, nan", "nan"},    {"inf", "inf"},       {"2 -Infinity", "-Infinity"},
        {"1e39", "1e39"}, {"5 1e308", "1e308"}, {"3.5e38", "3.5e38"}, {"-3.5e38", "-3.5e38"}};
    // A fresh Root per row keeps the rows apart. 3.5e38 is refused because the peak thickness,
    // 0.98 of the depth, is 3.43e38, above the float maximum of about 3.4028e38. In "5 1e308" only
    // the second part is quoted.
    for (const auto& [depths, part] : refused) {
        SCOPED_TRACE(depths);
        Root root;
        FakeWindows fw;
        fw.source = block_selection();
        ScopedCwd cwd(root.work);
        write_text(root.work / "s.txt", "old");
        ConsoleCapture cap;
        try {
            main(root.dem(), depths, root.image(), "source_mask.npy", "source_poly.npy",
                 BuildContext{root.program_dir(), fw.windows()});
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValue& e) {
            EXPECT_EQ(std::string(e.what()), std::string("厚度输入包含无法解析的值：'") + part + "'");
        }
        // The old s.txt is gone, so the clean-up ran before the depth was refused.
        EXPECT_FALSE(fs::exists(root.work / "s.txt"));
        EXPECT_EQ(fw.source_calls, 0);
        EXPECT_TRUE(names_in(root.work).empty());
        EXPECT_FALSE(fs::exists(root.tmp / "cases"));
    }
}

TEST(Driver, UnreadableDemEndsBeforeTheCleanUp) {
    Root root;
    FakeWindows fw;
    ScopedCwd cwd(root.work);
    write_text(root.work / "s.txt", "old");
    EXPECT_ANY_THROW(main((root.program_dir() / "z_none.tif").string(), "5", root.image(), "source_mask.npy",
                          "source_poly.npy", BuildContext{root.program_dir(), fw.windows()}));
    EXPECT_TRUE(fs::exists(root.work / "s.txt"));
}

// A window closed without a selection and a mask of zeros both stop after the depth line: no
// monitor window, no cache, no grid and no cases folder.
TEST(Driver, NothingSelectedStopsWithoutCachesOrCases) {
    for (const bool empty_mask : {false, true}) {
        Root root;
        FakeWindows fw;
        if (empty_mask) {
            fw.source = block_selection();
            fw.source->mask.fill(0);
        }
        ScopedCwd cwd(root.work);
        ConsoleCapture cap;
        main(root.dem(), "5", root.image(), "source_mask.npy", "source_poly.npy",
             BuildContext{root.program_dir(), fw.windows()});
        EXPECT_EQ(cap.text(), "将生成 1 组厚度：[5.0]\n❌ 未选中任何区域，终止。\n");
        EXPECT_EQ(fw.monitor_calls, 0);
        EXPECT_TRUE(names_in(root.work).empty());
        EXPECT_FALSE(fs::exists(root.tmp / "cases"));
    }
}

// The image is checked before any window opens. NotFound carries the missing path in its message,
// and the source window is never opened.
TEST(Driver, MissingImageIsNotFoundBeforeAnyWindow) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    ScopedCwd cwd(root.work);
    const std::string missing = (root.program_dir() / "nope.tif").string();
    try {
        main(root.dem(), "5", missing, "source_mask.npy", "source_poly.npy",
             BuildContext{root.program_dir(), fw.windows()});
        FAIL();
    } catch (const NotFound& e) {
        EXPECT_EQ(std::string(e.what()), "未找到影像文件：" + missing);
    }
    EXPECT_EQ(fw.source_calls, 0);
}

// Without a parameter file, no parameters line is printed. The only pick has no grid cell, so no
// monitor file is written and each case reports the missing source. case_1 holds a file from an
// earlier build and keeps it, with a line giving its two points; case_2 gets none. main returns 2
// here, the number of depths built.
TEST(Driver, NoMonitorPointKeepsAnEarlierCasesFileAndSaysSo) {
    Root root(false);
    FakeWindows fw;
    fw.source = block_selection();
    fw.monitor.monitor_points_img = {{-3, 2}};  // clicked beside the grid: no cell
    // case_1 holds two points of an earlier build (a blank line between them); case_2 is new.
    const fs::path case1 = root.tmp / "cases" / "case_1";
    fs::create_directories(case1 / "Results");
    write_text(case1 / "monitor_points.txt", "3 4\n\n5 6\n");
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    EXPECT_EQ(main(root.dem(), "1 2", root.image(), "source_mask.npy", "source_poly.npy",
                   BuildContext{root.program_dir(), fw.windows()}),
              2u);
    const std::string text = cap.text();
    EXPECT_NE(text.find("⚠️ 未选择任何监测点（仍可继续生成厚度文件）\n"), std::string::npos);
    const std::string missing = "   ⚠️ 源文件不存在：" + root.work.string() + "/monitor_points.txt\n";
    const std::string kept = "   ⚠️ 本次未选择监测点，算例中保留了之前生成的监测点文件（2 个监测点），运行时仍会记录其中的点：" +
                             (case1 / "monitor_points.txt").string() + "\n";
    // The missing-source line for case_1 is followed at once by its kept-file line.
    EXPECT_NE(text.find(missing + kept), std::string::npos) << text;
    // One line for the case that keeps a file, none for the one without.
    EXPECT_EQ(text.find(kept), text.rfind(kept));
    // After case_2 is first named, no kept-file line follows.
    EXPECT_EQ(text.find("本次未选择监测点", text.find("case_2")), std::string::npos) << text;
    EXPECT_EQ(text.find("parameters.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.work / "monitor_points.txt"));
    // The earlier file keeps its blank line, and the earlier run's Results folder stays.
    EXPECT_EQ(read_text(case1 / "monitor_points.txt"), "3 4\n\n5 6\n");
    EXPECT_FALSE(fs::exists(root.tmp / "cases" / "case_2" / "monitor_points.txt"));
    EXPECT_TRUE(fs::is_directory(case1 / "Results"));
}

// A comment line and a line of spaces are not counted. A line ending in "\r\n", a line with a
// trailing comment and a last line without a newline are counted, giving 3. An empty file still
// gives a result with 0 points, while a folder of that name gives none.
TEST(EarlierMonitorFile, CountsThePointLines) {
    TempDir d;
    EXPECT_FALSE(earlier_monitor_file(d.path()));
    write_text(d / "monitor_points.txt", "# picked by hand\n3 4\r\n  \n5 6 # second\n7 8");
    const auto f = earlier_monitor_file(d.path());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, d / "monitor_points.txt");
    EXPECT_EQ(f->points, 3u);
    write_text(d / "monitor_points.txt", "");
    EXPECT_EQ(earlier_monitor_file(d.path())->points, 0u);
    fs::remove(d / "monitor_points.txt");
    fs::create_directory(d / "monitor_points.txt");
    EXPECT_FALSE(earlier_monitor_file(d.path()));
}

// With core/main removed, that copy is reported missing and skipped while the other copies go on.
// A source_supply.txt in the program folder is copied into the case. Depth 0 adds no thickness, so
// z.txt is the DEM's own grid text.
TEST(Driver, MissingCaseEntryIsReportedAndSkipped) {
    Root root;
    fs::remove(root.tmp / "core" / "main");
    write_text(root.program_dir() / "source_supply.txt", "a\nb\nc\n0 1\n");
    FakeWindows fw;
    fw.source = block_selection();
    fw.monitor.dem_indices = {{1, 1}};
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    main(root.dem(), "0", root.image(), "source_mask.npy", "source_poly.npy",
         BuildContext{root.program_dir(), fw.windows()});
    EXPECT_NE(cap.text().find("   ⚠️ 源文件不存在：" + (root.tmp / "core" / "main").string() + "\n"),
              std::string::npos);
    EXPECT_NE(cap.text().find("   📄 复制：source_supply.txt → source_supply.txt\n"), std::string::npos);
    const fs::path case0 = root.tmp / "cases" / "case_0";
    EXPECT_FALSE(fs::exists(case0 / "main"));
    EXPECT_TRUE(fs::exists(case0 / "source_supply.txt"));
    // depth 0: no thickness, the bed is the DEM
    const DemRaster dem = read_dem_tif(root.dem());
    EXPECT_EQ(read_text(case0 / "z.txt"), ascii_grid_text(dem.values, dem.transform));
}

// A mask cache outside the working folder survives the clean-up and is reused, so the source
// window is not opened. The monitor window gets no outline because the polygon cache is missing,
// and the build still makes case_5.
TEST(Driver, SurvivingMaskCacheIsReusedWithoutTheSourceWindow) {
    Root root;
    TempDir elsewhere;  // a cache outside the working folder is never deleted by the clean-up
    const std::string mask_path = (elsewhere / "m.npy").string();
    save_mask(mask_path, block_selection().mask);
    FakeWindows fw;
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    main(root.dem(), "5", root.image(), mask_path, "source_poly.npy", BuildContext{root.program_dir(), fw.windows()});
    EXPECT_EQ(fw.source_calls, 0);
    EXPECT_EQ(fw.monitor_calls, 1);
    EXPECT_FALSE(fw.outline_seen);
    const std::string text = cap.text();
    EXPECT_NE(text.find("✅ 复用 mask：" + mask_path +
                        "\n⚠️ 未找到 polygon 缓存：source_poly.npy（overview 红框不会显示）\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root.tmp / "cases" / "case_5" / "h.txt"));
}

// A 3 x 3 cached mask does not fit the 12 x 16 DEM: the build throws InvalidValue and makes no
// cases folder.
TEST(Driver, CachedMaskOfAnotherShapeIsRefused) {
    Root root;
    TempDir elsewhere;
    const std::string mask_path = (elsewhere / "m.npy").string();
    save_mask(mask_path, SourceMask(3, 3, 1));
    FakeWindows fw;
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    EXPECT_THROW(main(root.dem(), "5", root.image(), mask_path, "source_poly.npy",
                      BuildContext{root.program_dir(), fw.windows()}),
                 InvalidValue);
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

// 5 and 5.0 both give the suffix "5", so they share case_5, and 0.00001 gives case_1e-05. The
// depth list still shows all three.
TEST(Driver, EqualSuffixesShareOneCaseFolder) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    main(root.dem(), "5 5.0 0.00001", root.image(), "source_mask.npy", "source_poly.npy",
         BuildContext{root.program_dir(), fw.windows()});
    EXPECT_EQ(names_in(root.tmp / "cases"), (std::set<std::string>{"case_5", "case_1e-05"}));
    EXPECT_NE(cap.text().find("将生成 3 组厚度：[5.0, 5.0, 1e-05]\n"), std::string::npos);
}

// For float32 and int16 DEMs, the bed is computed in single precision and then widened: 100.1f -
// 0.3f, not 100.1 - 0.3. For float64 and int32 DEMs, it is computed in double with the thickness
// widened first. A cell of zero thickness keeps its elevation, here -32768.
TEST(BedGrid, SinglePrecisionForFloatAndShortIntegerDems) {
    DemRaster dem;
    dem.values = Grid(1, 2, std::vector<double>{100.1f, 7});
    GridF h(1, 2, std::vector<float>{0.3f, 0.0f});
    dem.type = DemType::float32;
    EXPECT_EQ(bed_grid(dem, h)(0, 0), static_cast<double>(100.1f - 0.3f));
    dem.type = DemType::int16;
    dem.values = Grid(1, 2, std::vector<double>{1523, -32768});
    EXPECT_EQ(bed_grid(dem, h)(0, 0), static_cast<double>(1523.0f - 0.3f));
    EXPECT_EQ(bed_grid(dem, h)(0, 1), -32768.0);
    dem.type = DemType::float64;
    dem.values = Grid(1, 2, std::vector<double>{100.1, 7});
    EXPECT_EQ(bed_grid(dem, h)(0, 0), 100.1 - static_cast<double>(0.3f));
    dem.type = DemType::int32;
    dem.values = Grid(1, 2, std::vector<double>{1523, 7});
    EXPECT_EQ(bed_grid(dem, h)(0, 0), 1523.0 - static_cast<double>(0.3f));
}

// Each (row, column) pair becomes "row column" with the row counted from the south as rows - 1 -
// row, so (0, 3) with 400 rows is "399 3". Repeated points are kept.
TEST(MonitorFile, RowsCountedFromTheSouth) {
    EXPECT_EQ(monitor_points_text({{0, 3}, {399, 0}, {0, 3}}, 400), "399 3\n0 0\n399 3\n");
}

// ---- the case road on a built case ------------------------------------------------------------

// Value of a cell as the case grids hold it: the builder writes three decimals.
double as_written(double v) {
    double out = 0.0;
    // Rounds through the three-decimal text and parses it back, giving the double the run side
    // reads for that cell. The EXPECT flags text that does not parse.
    EXPECT_TRUE(parse_double(fixed_text(v, 3), out));
    return out;
}

// A case folder written by the builder is what the run side loads: the grids south row first
// with the DEM's geometry, and the monitor points naming the very cells that were picked.
TEST(CaseRoad, BuiltCaseLoadsAndTheSolverWatchesThePickedCells) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    // Raster order (row 0 north): one cell inside the source block, the north-west corner, the
    // south-east corner.
    fw.monitor.dem_indices = {{4, 5}, {0, 0}, {11, 15}};
    fw.monitor.monitor_points_img = {{5, 4}, {0, 0}, {15, 11}};
    {
        // The build's current folder and capture end with this scope, before the case is loaded
        // from its own folder.
        ScopedCwd cwd(root.work);
        ConsoleCapture cap;
        main(root.dem(), "2.5", root.image(), "source_mask.npy", "source_poly.npy",
             BuildContext{root.program_dir(), fw.windows()});
    }
    const fs::path case_dir = root.tmp / "cases" / "case_2_5";
    const DemRaster dem = read_dem_tif(root.dem());
    const GridF h = apply_parabolic_thickness(block_selection().mask, 2.5);

    ScopedCwd cwd(case_dir);
    ConsoleCapture cap;
    const CaseGrids cg = load_case_grids(case_dir.string());
    ASSERT_EQ(cg.h.rows(), k_rows);
    ASSERT_EQ(cg.h.cols(), k_cols);
    ASSERT_TRUE(cg.z.same_shape(cg.h));
    EXPECT_EQ(cg.dx, 10.0);
    EXPECT_EQ(cg.dy, 10.0);
    EXPECT_EQ(cg.xo.front(), 1000.0);
    EXPECT_EQ(cg.yo.front(), 5000.0 - 10.0 * k_rows);  // the southern row's lower edge
    for (std::size_t i = 0; i < k_rows; ++i) {
        const std::size_t r = k_rows - 1 - i;  // memory row i is raster row r
        for (std::size_t c = 0; c < k_cols; ++c) {
            SCOPED_TRACE("memory row " + std::to_string(i) + ", column " + std::to_string(c));
            // Compared after three-decimal rounding, since the case grids hold cells as written
            // text.
            EXPECT_EQ(cg.h(i, c), as_written(h(r, c)));
            EXPECT_EQ(cg.z(i, c), as_written(bed_grid(dem, h)(r, c)));
            // Thickness is positive on exactly the cells of the selected mask.
            EXPECT_EQ(cg.h(i, c) > 0.0, block_selection().mask(r, c) != 0);
        }
    }

    // The solver is built with the case folder current, and its monitor points come out as the
    // picked cells in memory rows.
    Talvo2D sim(cg.z, cg.h, cg.dx, cg.dy);
    using Cell = std::pair<std::int64_t, std::int64_t>;
    // Raster (4, 5) is memory row 11 - 4 = 7, (0, 0) is memory row 11 and (11, 15) is memory row
    // 0, in the order they were picked.
    ASSERT_EQ(sim.monitor_points, (std::vector<Cell>{{7, 5}, {11, 0}, {0, 15}}));
    // The solver's first point is the picked source cell: its thickness and its bed (the DEM
    // holds 100 + row + column / 10 in raster order) are those of raster cell (4, 5).
    const auto [mr, mc] = sim.monitor_points.front();
    EXPECT_GT(cg.h(mr, mc), 0.0);
    EXPECT_EQ(cg.h(mr, mc), as_written(h(4, 5)));
    // Bed plus thickness gives back the DEM, 100 + 4 + 5 / 10 = 104.5, and the tolerance covers
    // two three-decimal roundings. The corners hold 100 and 100 + 11 + 1.5 = 112.5.
    EXPECT_NEAR(cg.z(mr, mc) + cg.h(mr, mc), 104.5, 2e-3);
    EXPECT_NEAR(cg.z(11, 0), 100.0, 1e-3);  // the north-west corner
    EXPECT_NEAR(cg.z(0, 15), 112.5, 1e-3);  // the south-east corner

    // After one step, each picked point has one logged depth, keyed point_1 to point_3 in file
    // order. The source cell's depth is positive, and the dry north-west corner's is 0.
    ASSERT_TRUE(sim.step(0.05, 0.5).has_value());
    ASSERT_EQ(sim.monitor_log.keys(), (std::vector<std::string>{"point_1", "point_2", "point_3"}));
    EXPECT_EQ(sim.monitor_log.at("point_1").h.size(), 1u);
    EXPECT_GT(sim.monitor_log.at("point_1").h.front(), 0.0);
    EXPECT_EQ(sim.monitor_log.at("point_2").h.front(), 0.0);
}

// ---- what the user made or typed reaches the case unchanged -----------------------------------

// The fixture's DEM with a no-data wedge in its north-west corner (the cells with row + column < 4,
// as a reprojected DEM has along its edges) and one NaN cell at (4, 6).
void write_dem_with_nodata_corner(const fs::path& path) {
    buildertest::TifSpec s;
    s.rows = k_rows;
    s.cols = k_cols;
    // Origin x 1000, 10 m cells, top edge y 5000 and a negative row step, so row 0 is the northern
    // row.
    s.geotransform = std::array<double, 6>{1000.0, 10.0, 0.0, 5000.0, 0.0, -10.0};
    std::vector<double> v(k_rows * k_cols);
    // Elevation is 100 + row + column / 10, so raster cell (4, 5) holds 104.5; the wedge cells
    // hold -9999.
    for (std::size_t r = 0; r < k_rows; ++r)
        for (std::size_t c = 0; c < k_cols; ++c)
            v[r * k_cols + c] = r + c < 4 ? -9999.0 : 100.0 + static_cast<double>(r) + c / 10.0;
    // A NaN cell counts as no-data although it differs from the declared value.
    v[4 * k_cols + 6] = std::numeric_limits<double>::quiet_NaN();
    s.band_values = {v};
    s.nodata = -9999.0;
    buildertest::write_tif(path, s);
}

// A source area over the corner: rows 0..5, columns 0..6; 10 of its cells lie in the wedge and
// one on the NaN cell.
SourceMask corner_mask() {
    // Covers 6 x 7 = 42 cells. The wedge cells within it are 4 in row 0, 3 in row 1, 2 in row 2
    // and 1 in row 3, making 10. The NaN cell at (4, 6) brings the total to 11.
    SourceMask m(k_rows, k_cols, 0);
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 7; ++c) m(r, c) = 1;
    return m;
}

// True on the wedge and on the NaN cell.
bool on_nodata(std::size_t r, std::size_t c) { return r + c < 4 || (r == 4 && c == 6); }

// The source area reaches the build from the window or, when its deletion failed, from the cache.
class SourceOverNodata : public ::testing::TestWithParam<bool> {};

// Both routes remove the 11 cells without elevation and say so; from the cache, the source window
// is never opened. The run must then read thickness 0 and a no-data bed on those cells.
TEST_P(SourceOverNodata, CellsWithoutElevationGetNoThicknessAndKeepTheirNoData) {
    const bool from_cache = GetParam();
    Root root;
    write_dem_with_nodata_corner(root.program_dir() / "z_10m.tif");
    TempDir elsewhere;
    // The cache path lies outside the working folder, so the clean-up leaves the saved mask for
    // the build to reuse.
    const std::string mask_path = from_cache ? (elsewhere / "m.npy").string() : std::string("source_mask.npy");
    FakeWindows fw;
    // The outline in image pixels spans 140 x 120, which is seven columns by six rows at 20 pixels
    // per cell.
    fw.source = SourceSelection{corner_mask(), SourceOutline::one_ring({{0, 0}, {140, 0}, {140, 120}})};
    if (from_cache) save_mask(mask_path, corner_mask());
    {
        ScopedCwd cwd(root.work);
        ConsoleCapture cap;
        main(root.dem(), "2", root.image(), mask_path, "source_poly.npy",
             BuildContext{root.program_dir(), fw.windows()});
        EXPECT_NE(cap.text().find("⚠️ 物源区有 11 个单元位于 DEM "
                                  "无数据区（没有高程），已从物源中剔除（厚度为 "
                                  "0）\n"),
                  std::string::npos)
            << cap.text();
    }
    EXPECT_EQ(fw.source_calls, from_cache ? 0 : 1);

    // The cells on the DEM keep the thickness of the area as drawn; those without elevation hold
    // none, and the bed keeps the DEM's no-data there, which the run reads as no-data.
    const GridF drawn = apply_parabolic_thickness(corner_mask(), 2.0);
    const fs::path case_dir = root.tmp / "cases" / "case_2";
    ScopedCwd cwd(case_dir);
    ConsoleCapture cap;
    const CaseGrids cg = load_case_grids(case_dir.string());
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 7; ++c) {
            SCOPED_TRACE("raster row " + std::to_string(r) + ", column " + std::to_string(c));
            const std::size_t i = k_rows - 1 - r;
            if (on_nodata(r, c)) {
                EXPECT_EQ(cg.h(i, c), 0.0);
                EXPECT_TRUE(std::isnan(cg.z(i, c)));
            } else {
                EXPECT_GT(cg.h(i, c), 0.0);
                EXPECT_EQ(cg.h(i, c), as_written(drawn(r, c)));
            }
        }
    // Thickness summed only where the bed is finite must equal the total, so no thickness lies on
    // a NaN bed cell anywhere in the grid.
    double volume = 0.0;
    for (std::size_t k = 0; k < cg.h.size(); ++k)
        if (std::isfinite(cg.z.data()[k])) volume += cg.h.data()[k];
    double all = 0.0;
    for (std::size_t k = 0; k < cg.h.size(); ++k) all += cg.h.data()[k];
    EXPECT_EQ(volume, all);  // no thickness lies where the bed has no elevation
}

INSTANTIATE_TEST_SUITE_P(DrawnOrCached, SourceOverNodata, ::testing::Bool());

// The wedge rows hold 3, 2 and 1 cells, and all 6 lie on no-data. The build stops with that count
// before the monitor window opens and before any cache or grid is written.
TEST_P(SourceOverNodata, AreaWhollyWithoutElevationStopsAsAnEmptySelection) {
    const bool from_cache = GetParam();
    Root root;
    write_dem_with_nodata_corner(root.program_dir() / "z_10m.tif");
    SourceMask wedge(k_rows, k_cols, 0);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3 - r; ++c) wedge(r, c) = 1;
    TempDir elsewhere;
    const std::string mask_path = from_cache ? (elsewhere / "m.npy").string() : std::string("source_mask.npy");
    if (from_cache) save_mask(mask_path, wedge);
    FakeWindows fw;
    fw.source = SourceSelection{wedge, SourceOutline::one_ring({{0, 0}, {40, 0}, {0, 40}})};
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    main(root.dem(), "5", root.image(), mask_path, "source_poly.npy", BuildContext{root.program_dir(), fw.windows()});
    EXPECT_TRUE(
        cap.text().ends_with("❌ 所选物源区的 6 个单元全部位于 DEM 无数据区（没有高程），没有可用的物源单元，终止。\n"))
        << cap.text();
    EXPECT_EQ(fw.monitor_calls, 0);
    EXPECT_TRUE(names_in(root.work).empty());  // no cache written, no grid
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

// One table row: a DEM row of values, its stored type, the declared no-data value, and which cells
// count as missing.
struct MissingCase {
    std::string what;
    std::vector<double> values;
    DemType type;
    std::optional<double> nodata;
    std::vector<bool> missing;
};

// A DEM of one row holding `values`, of the stored type `type`, declaring `nodata`.
DemRaster one_row_dem(const std::vector<double>& values, DemType type, std::optional<double> nodata) {
    DemRaster dem;
    dem.values = Grid(1, values.size(), values);
    dem.type = type;
    dem.nodata = nodata;
    return dem;
}

class DemCellMissing : public ::testing::TestWithParam<MissingCase> {};

// Cells are addressed by their flat index into the single row.
TEST_P(DemCellMissing, NoElevationWhereTheRunSeesNoData) {
    const MissingCase& c = GetParam();
    const DemRaster dem = one_row_dem(c.values, c.type, c.nodata);
    for (std::size_t k = 0; k < c.values.size(); ++k)
        EXPECT_EQ(dem_cell_missing(dem, k), c.missing[k]) << c.what << ", cell " << k;
}

const double k_nan = std::numeric_limits<double>::quiet_NaN();
const double k_inf = std::numeric_limits<double>::infinity();

// A cell counts as missing when it equals the declared value, is NaN or infinite, or equals -9999
// whether declared or not (second row), while -9998.9 is an elevation. With nothing declared,
// -9999.0004 writes as "-9999.000" and counts, but -9999.0006 writes as "-9999.001". A declared
// -3.4e38 matches the float-rounded cell.
INSTANTIATE_TEST_SUITE_P(
    Table, DemCellMissing,
    ::testing::Values(
        MissingCase{
            "declared -9999", {-9999.0, 12.5, k_nan, -k_inf}, DemType::float32, -9999.0, {true, false, true, true}},
        MissingCase{"declared other value", {-32768.0, -9999.0, 0.0}, DemType::int16, -32768.0, {true, true, false}},
        MissingCase{"nothing declared", {-9999.0, -9998.9, k_inf}, DemType::float64, std::nullopt, {true, false, true}},
        // -9999.0004 is written "-9999.000" in the case grids, the no-data text
        MissingCase{
            "written as the no-data text", {-9999.0004, -9999.0006}, DemType::float64, std::nullopt, {true, false}},
        // a declared value that a single-precision band holds only rounded
        MissingCase{"single precision",
                    {static_cast<double>(static_cast<float>(-3.4e38))},
                    DemType::float32,
                    -3.4e38,
                    {true}}));

// A table row's test name: its `what`, letters and digits kept, every other character '_'.
template <class Row>
std::string named_by_what(const ::testing::TestParamInfo<Row>& row) {
    std::string n = row.param.what;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// ---- a DEM's own no-data value -----------------------------------------------------------------

// A DEM of the fixture's size in `type` whose north-west wedge (row + column < 4) holds `marker`,
// declared as no-data; whole-number elevations elsewhere, which every type holds exactly.
void write_dem_with_marked_corner(const fs::path& path, GDALDataType type, double marker) {
    buildertest::TifSpec s;
    s.rows = k_rows;
    s.cols = k_cols;
    s.type = type;
    std::vector<double> v(k_rows * k_cols);
    // Elevation is 100 + 3 × row + column; int16 and float32 both hold these whole numbers
    // exactly.
    for (std::size_t r = 0; r < k_rows; ++r)
        for (std::size_t c = 0; c < k_cols; ++c)
            v[r * k_cols + c] = r + c < 4 ? marker : 100.0 + 3.0 * static_cast<double>(r) + static_cast<double>(c);
    s.band_values = {v};
    s.nodata = marker;
    buildertest::write_tif(path, s);
}

struct NodataTwin {
    std::string what;
    GDALDataType type;
    double nodata;
};

class OwnNodataValue : public ::testing::TestWithParam<NodataTwin> {};

// Every grid built from a DEM that declares its own no-data value is the grid built from the same
// DEM with -9999 there: the run reads those cells as no-data, not as a pit of the marker's depth.
TEST_P(OwnNodataValue, GridsAreThoseOfTheTwinThatDeclaresMinus9999) {
    const NodataTwin& t = GetParam();
    // Builds depths 2 and 0.5 over corner_mask and expects two cases and a warning for 10 cells,
    // since this DEM has the wedge but no NaN cell.
    const auto build = [&](Root& root, double marker) {
        write_dem_with_marked_corner(root.program_dir() / "z_10m.tif", t.type, marker);
        FakeWindows fw;
        // The source area reaches over the wedge's edge: 10 of its cells lie on no-data.
        fw.source = SourceSelection{corner_mask(), SourceOutline::one_ring({{0, 0}, {140, 0}, {140, 120}})};
        ScopedCwd cwd(root.work);
        ConsoleCapture cap;
        EXPECT_EQ(main(root.dem(), "2, 0.5", root.image(), "source_mask.npy", "source_poly.npy",
                       BuildContext{root.program_dir(), fw.windows()}),
                  2u);
        EXPECT_NE(cap.text().find("⚠️ 物源区有 10 个单元位于 DEM 无数据区"), std::string::npos) << cap.text();
    };
    // own declares the type's marker and twin declares -9999. Every grid they write, in the
    // working folder and in the cases, must be byte-identical.
    Root own, twin;
    build(own, t.nodata);
    build(twin, -9999.0);
    for (const char* name : {"s.txt", "h_2.txt", "z_2.txt", "h_0_5.txt", "z_0_5.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_text(own.work / name), read_text(twin.work / name));
    }
    for (const char* c : {"case_2", "case_0_5"})
        for (const char* name : {"h.txt", "z.txt"}) {
            SCOPED_TRACE(std::string(c) + "/" + name);
            EXPECT_EQ(read_text(own.tmp / "cases" / c / name), read_text(twin.tmp / "cases" / c / name));
        }
    // The case keeps the DEM as it was given, with its own declared value.
    EXPECT_EQ(read_text(own.tmp / "cases" / "case_2" / "z_dem.tif"), read_text(own.dem()));

    // What the run loads: the wedge is no-data in the bed and dry.
    const fs::path case_dir = own.tmp / "cases" / "case_2";
    ScopedCwd cwd(case_dir);
    ConsoleCapture cap;
    const CaseGrids cg = load_case_grids(case_dir.string());
    for (std::size_t r = 0; r < k_rows; ++r)
        for (std::size_t c = 0; c < k_cols; ++c) {
            SCOPED_TRACE("raster row " + std::to_string(r) + ", column " + std::to_string(c));
            const std::size_t i = k_rows - 1 - r;
            // The bed is NaN on exactly the wedge cells.
            EXPECT_EQ(std::isnan(cg.z(i, c)), r + c < 4);
            if (r + c < 4) {
                EXPECT_EQ(cg.h(i, c), 0.0);
            }
        }
}

// Test names come from each row's what through named_by_what. The last marker is stored only
// rounded to single precision.
INSTANTIATE_TEST_SUITE_P(Table, OwnNodataValue,
                         ::testing::Values(NodataTwin{"Int16", GDT_Int16, -32768.0},
                                           NodataTwin{"Float32", GDT_Float32, -32768.0},
                                           NodataTwin{"Float32Lowest", GDT_Float32, -3.4e38}),
                         named_by_what<NodataTwin>);

// changed is the number of cells expected to be rewritten, and declared_after the no-data value
// expected afterwards. NaN in expected or declared_after stands for NaN.
struct CaseNodataCase {
    std::string what;
    DemType type;
    std::optional<double> nodata;
    std::vector<double> values, expected;
    std::optional<double> declared_after;
    std::size_t changed;
};

class UseCaseNodata : public ::testing::TestWithParam<CaseNodataCase> {};

// use_case_nodata must rewrite the cells holding the declared value to -9999, declare -9999, and
// return how many cells it rewrote.
TEST_P(UseCaseNodata, DeclaredCellsTakeMinus9999) {
    const CaseNodataCase& c = GetParam();
    DemRaster dem = one_row_dem(c.values, c.type, c.nodata);
    EXPECT_EQ(use_case_nodata(dem), c.changed);
    for (std::size_t k = 0; k < c.values.size(); ++k) {
        const double got = dem.values.data()[k];
        // NaN is checked apart because NaN never equals NaN.
        if (std::isnan(c.expected[k])) {
            EXPECT_TRUE(std::isnan(got)) << "cell " << k;
        } else {
            EXPECT_EQ(got, c.expected[k]) << "cell " << k;
        }
    }
    EXPECT_EQ(dem.nodata.has_value(), c.declared_after.has_value());
    if (dem.nodata && c.declared_after) {
        EXPECT_EQ(std::isnan(*dem.nodata), std::isnan(*c.declared_after));
        if (!std::isnan(*c.declared_after)) {
            EXPECT_EQ(*dem.nodata, *c.declared_after);
        }
    }
}

// The value a float32 band stores for -3.4e38.
const double k_lowest_f = static_cast<double>(static_cast<float>(-3.4e38));

// In the int16 row, the cell already at -9999 is not counted, so changed is 1. With nothing
// declared, or NaN declared, the cells and the declaration stay as stored and 0 is returned.
INSTANTIATE_TEST_SUITE_P(
    Table, UseCaseNodata,
    ::testing::Values(
        CaseNodataCase{"int16 -32768", DemType::int16, -32768.0, {-32768, 5, -9999}, {-9999, 5, -9999}, -9999.0, 1},
        // the band holds the declared value only rounded to single precision
        CaseNodataCase{"float32 lowest", DemType::float32, -3.4e38, {k_lowest_f, 1.5}, {-9999, 1.5}, -9999.0, 1},
        CaseNodataCase{"uint16 65535", DemType::uint16, 65535.0, {65535, 0}, {-9999, 0}, -9999.0, 1},
        CaseNodataCase{"already -9999", DemType::float32, -9999.0, {-9999, 2}, {-9999, 2}, -9999.0, 0},
        // nothing declared, or NaN: the DEM stays as stored
        CaseNodataCase{"nothing declared", DemType::int16, std::nullopt, {-32768, 5}, {-32768, 5}, std::nullopt, 0},
        CaseNodataCase{"NaN declared", DemType::float32, k_nan, {k_nan, -32768}, {k_nan, -32768}, k_nan, 0}),
    named_by_what<CaseNodataCase>);

// ---- depths the single-precision grids cannot hold ---------------------------------------------

struct FitCase {
    std::string what;
    DemType type;
    std::vector<double> values;
    std::optional<double> nodata;
    double hv;
    bool fits;
};

class DepthFitsGrids : public ::testing::TestWithParam<FitCase> {};

// depth_fits_grids must accept a depth only if its peak thickness, and the bed on every cell with
// elevation, are finite in single precision.
TEST_P(DepthFitsGrids, PeakThicknessAndBedMustBeFiniteFloats) {
    const FitCase& c = GetParam();
    const DemRaster dem = one_row_dem(c.values, c.type, c.nodata);
    EXPECT_EQ(depth_fits_grids(dem, c.hv), c.fits) << c.what;
}

// 0.98 × 3.4e38 = 3.332e38 fits under the float maximum of about 3.4028e38, but 0.98 × 3.5e38 =
// 3.43e38 does not. A depth of -1e38 raises the 3.0e38 cell to about 3.98e38, refused even for a
// float64 DEM unless that cell is no-data. An elevation of 1e300 is the DEM's own and does not
// count against the depth.
INSTANTIATE_TEST_SUITE_P(
    Table, DepthFitsGrids,
    ::testing::Values(
        FitCase{"an ordinary depth", DemType::float32, {100, 2000}, -9999.0, 5.0, true},
        FitCase{"zero and negative", DemType::float32, {100}, -9999.0, -3.0, true},
        // the peak thickness is 0.98 of the depth: 3.4e38 still fits, 3.5e38 does not
        FitCase{"peak just below the float range", DemType::float32, {100}, -9999.0, 3.4e38, true},
        FitCase{"peak beyond the float range", DemType::float32, {100}, -9999.0, 3.5e38, false},
        FitCase{"a double's range", DemType::float64, {100}, -9999.0, 1e308, false},
        FitCase{"1e39", DemType::int16, {100}, -32768.0, 1e39, false},
        FitCase{"negative beyond the range", DemType::float32, {100}, -9999.0, -3.5e38, false},
        // a negative depth raises the bed: near the top of the range it overflows on a high cell
        FitCase{"raised bed overflows", DemType::float32, {3.0e38, 1}, -9999.0, -1e38, false},
        FitCase{"raised bed overflows in double", DemType::float64, {3.0e38, 1}, std::nullopt, -1e38, false},
        FitCase{"that cell is no-data", DemType::float32, {3.0e38, 1}, 3.0e38, -1e38, true},
        // an elevation beyond single precision is the DEM's own, not the depth's
        FitCase{"the DEM's own huge value", DemType::float64, {1e300, 1}, std::nullopt, 2.0, true}),
    named_by_what<FitCase>);

// ---- builds that make no case -----------------------------------------------------------------

struct NoCaseEntry {
    std::string what;
    std::string depths;
    bool select_nothing;
    bool source_on_nodata;
    std::string last_line;
};

class EntryWithoutACase : public ::testing::TestWithParam<NoCaseEntry> {};

// run_program reads the depths from the stream. When no case is made it returns 1, with the reason
// as the last printed line. Root has one z_ DEM, so no choice prompt comes first.
TEST_P(EntryWithoutACase, EndsWithStatusOneAfterItsLine) {
    const NoCaseEntry& c = GetParam();
    Root root;
    FakeWindows fw;
    if (c.source_on_nodata) {
        write_dem_with_nodata_corner(root.program_dir() / "z_10m.tif");
        SourceMask wedge(k_rows, k_cols, 0);
        // Three cells, all in the no-data wedge.
        wedge(0, 0) = wedge(0, 1) = wedge(1, 0) = 1;
        fw.source = SourceSelection{wedge, SourceOutline::one_ring({{0, 0}, {40, 0}, {0, 40}})};
    } else if (!c.select_nothing) {
        fw.source = block_selection();
    }
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    std::istringstream in(c.depths + "\n");
    EXPECT_EQ(run_program(in, BuildContext{root.program_dir(), fw.windows()}), 1);
    EXPECT_TRUE(cap.text().ends_with(c.last_line + "\n")) << cap.text();
    EXPECT_FALSE(fs::exists(root.tmp / "cases"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryWithoutACase,
    ::testing::Values(NoCaseEntry{"NoDepth", " ，", false, false, "❌ 未提供有效 h 值"},
                      NoCaseEntry{"NothingSelected", "5", true, false, "❌ 未选中任何区域，终止。"},
                      NoCaseEntry{"SourceWhollyOnNodata", "5", false, true,
                                  "❌ 所选物源区的 3 个单元全部位于 DEM 无数据区（没有高程），没有可用的物源单元，终止。"}),
    named_by_what<NoCaseEntry>);

// off_grid lists the picks outside the DEM by their 1-based numbers, here P2 and P4. Each gets a
// warning, before the saved line, that the file's points are renumbered, so point_k in the results
// is the file's k-th point. The file holds only the two on-grid cells.
TEST(Driver, ClicksOffTheGridAreNamedWhenThePointsAreRenumbered) {
    Root root;
    FakeWindows fw;
    fw.source = block_selection();
    fw.monitor.monitor_points_img = {{2, 0}, {-40, 3}, {15, 11}, {900, 900}};
    fw.monitor.dem_indices = {{0, 2}, {11, 15}};
    fw.monitor.off_grid = {2, 4};
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    main(root.dem(), "5", root.image(), "source_mask.npy", "source_poly.npy",
         BuildContext{root.program_dir(), fw.windows()});
    const std::string tail =
        "位于 DEM 网格之外，未写入 monitor_points.txt；文件中的监测点已按顺序重新编号，"
        "算例结果中的 point_k 是文件中的第 k 个点，不一定是图中的 Pk\n";
    EXPECT_NE(cap.text().find("⚠️ 监测点 P2 " + tail + "⚠️ 监测点 P4 " + tail + "✅ 已保存监测点"),
              std::string::npos)
        << cap.text();
    // (0, 2) and (11, 15) are written with their rows counted from the south.
    EXPECT_EQ(read_text(root.work / "monitor_points.txt"), "11 2\n0 15\n");
}

// A rebuilt case keeps the parameter and supply files that the user tuned in it.
TEST(Driver, RebuildKeepsTheCasesOwnTunedFilesBesideTheNewOnes) {
    Root root;
    write_text(root.program_dir() / "source_supply.txt", "a\nb\nc\n0 1\n");
    const std::string program_params = read_text(root.program_dir() / "parameters.txt");
    FakeWindows fw;
    fw.source = block_selection();
    const fs::path case5 = root.tmp / "cases" / "case_5";
    // One build with the working folder current, returning its transcript.
    const auto build = [&] {
        ScopedCwd cwd(root.work);
        ConsoleCapture cap;
        main(root.dem(), "5", root.image(), "source_mask.npy", "source_poly.npy",
             BuildContext{root.program_dir(), fw.windows()});
        return cap.text();
    };

    // The first build and a rebuild of an untouched case keep nothing.
    build();
    // A rebuild over untouched case files prints no kept-file line.
    EXPECT_EQ(build().find("🗂"), std::string::npos);

    // The user calibrates the case, then builds it again.
    write_text(case5 / "parameters.txt", "# ===== x\nmodel = coulomb\n");
    write_text(case5 / "source_supply.txt", "a\nb\nc\n0 7\n");
    // Moving the tuned file's time back five hours lets the test show that the kept copy carries
    // the tuned file's time, not the rebuild's.
    const auto tuned_time = fs::last_write_time(case5 / "parameters.txt") - std::chrono::hours(5);
    fs::last_write_time(case5 / "parameters.txt", tuned_time);
    std::string out = build();
    // The tuned file is kept as parameters.kept-1.txt and announced just before the fresh copy
    // replaces it.
    EXPECT_NE(out.find("   🗂 算例中原有的 parameters.txt 与新复制的不同，已保留为：" +
                       (case5 / "parameters.kept-1.txt").string() + "\n   📄 复制：parameters.txt → parameters.txt\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   🗂 算例中原有的 source_supply.txt 与新复制的不同，已保留为：" +
                       (case5 / "source_supply.kept-1.txt").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(read_text(case5 / "parameters.kept-1.txt"), "# ===== x\nmodel = coulomb\n");
    EXPECT_EQ(fs::last_write_time(case5 / "parameters.kept-1.txt"), tuned_time);
    EXPECT_EQ(read_text(case5 / "source_supply.kept-1.txt"), "a\nb\nc\n0 7\n");
    EXPECT_EQ(read_text(case5 / "parameters.txt"), program_params);

    // A second calibration never overwrites the first kept copy.
    write_text(case5 / "parameters.txt", "# ===== x\nmodel = mcv\n");
    // The next free number, kept-2, is used. source_supply.txt now equals the fresh copy, so it
    // gets no second kept copy.
    out = build();
    EXPECT_NE(out.find((case5 / "parameters.kept-2.txt").string()), std::string::npos);
    EXPECT_EQ(read_text(case5 / "parameters.kept-1.txt"), "# ===== x\nmodel = coulomb\n");
    EXPECT_EQ(read_text(case5 / "parameters.kept-2.txt"), "# ===== x\nmodel = mcv\n");
    EXPECT_FALSE(fs::exists(case5 / "source_supply.kept-2.txt"));  // unchanged since the last build

    // The grids the builder makes are its own: they are replaced without a kept copy.
    EXPECT_FALSE(fs::exists(case5 / "h.kept-1.txt"));
    EXPECT_FALSE(fs::exists(case5 / "z.kept-1.txt"));
}

// keep_case_file returns no path and touches nothing when the old file is missing, equal to the
// new one, or a folder. Contents are compared byte by byte: "sane" against "same", equal in size,
// is kept as old.kept-1.txt.
TEST(KeepCaseFile, NothingToKeepForAMissingOrIdenticalFile) {
    TempDir tmp;
    write_text(tmp / "new.txt", "same\n");
    EXPECT_FALSE(keep_case_file(tmp / "absent.txt", tmp / "new.txt"));
    write_text(tmp / "old.txt", "same\n");
    EXPECT_FALSE(keep_case_file(tmp / "old.txt", tmp / "new.txt"));
    fs::create_directory(tmp / "folder.txt");
    EXPECT_FALSE(keep_case_file(tmp / "folder.txt", tmp / "new.txt"));
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"new.txt", "old.txt", "folder.txt"}));
    // Same size, other bytes: kept.
    write_text(tmp / "old.txt", "sane\n");
    EXPECT_EQ(keep_case_file(tmp / "old.txt", tmp / "new.txt"), tmp / "old.kept-1.txt");
}

// ---- program entry ----------------------------------------------------------------------------

struct EntryRun {
    // -1 marks a status never set. builds counts monitor window calls, one per build that reached
    // that window.
    int status = -1;
    std::string console;
    int builds = 0;
};

// Feeds input as standard input to run_program from the working folder, with the fake windows
// selecting the block.
EntryRun run_entry(Root& root, const std::string& input) {
    EntryRun out;
    FakeWindows fw;
    fw.source = block_selection();
    ScopedCwd cwd(root.work);
    ConsoleCapture cap;
    std::istringstream in(input);
    out.status = run_program(in, BuildContext{root.program_dir(), fw.windows()});
    out.console = cap.text();
    out.builds = fw.monitor_calls;
    return out;
}

// Candidates start with lowercase "z_" and end in ".tif" of any case. "Z_10m.tif", ".tiff",
// "dem.tif" and "z_x.Tif.txt" are out, and "z_.tif", with nothing between, is in.
TEST(Entry, CandidatesBeginWithZUnderscoreAndEndInTifOfAnyCase) {
    TempDir d;
    for (const char* n : {"z_5m.tif", "z_5m.TIF", "Z_10m.tif", "z_5m.tiff", "dem.tif", "z_.tif", "z_x.Tif.txt"})
        write_text(d / n, "");
    const std::vector<std::string> c = tif_candidates(d.path());
    EXPECT_EQ(std::set<std::string>(c.begin(), c.end()), (std::set<std::string>{"z_5m.tif", "z_5m.TIF", "z_.tif"}));
}

// Renaming the only DEM to start with uppercase Z_ leaves no candidate, giving status 1 and no
// prompt.
TEST(Entry, NoCandidateEndsWithStatusOne) {
    Root root;
    fs::remove(root.program_dir() / "z_10m.tif");
    write_text(root.program_dir() / "Z_10m.tif", "");
    const EntryRun r = run_entry(root, "5\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "❌ 当前目录下未找到以 z_ 开头的 .tif 地形文件。\n");
}

// The uppercase Z_20m.tif is not a candidate, so z_10m.tif is taken without a question. The blank
// depth then gives status 1.
TEST(Entry, OneCandidateIsTakenWithoutAQuestion) {
    Root root;
    write_text(root.program_dir() / "Z_20m.tif", "");
    const EntryRun r = run_entry(root, "\n");
    EXPECT_EQ(r.status, 1);  // no depth: no case
    EXPECT_EQ(r.console, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 未提供有效 h 值\n");
}

struct ChoiceCase {
    std::string answer;
    int status;
    std::string tail;  // what follows the choice prompt
};

class EntryChoice : public ::testing::TestWithParam<ChoiceCase> {};

// A second z_ DEM makes two candidates, listed 1-based in tif_candidates order before the prompt.
// The empty line after the answer is the blank depth, and the working folder stays empty in every
// row.
TEST_P(EntryChoice, AnswerSelectsOrEndsTheProgram) {
    Root root;
    buildertest::write_dem(root.program_dir() / "z_5m.tif", k_rows, k_cols);
    const std::vector<std::string> c = tif_candidates(root.program_dir());
    ASSERT_EQ(c.size(), 2u);
    const EntryRun r = run_entry(root, GetParam().answer + "\n\n");
    EXPECT_EQ(r.status, GetParam().status);
    const std::string head =
        "⚠️ 检测到多个 z_*.tif，请选择：\n1. " + c[0] + "\n2. " + c[1] + "\n请输入文件序号：";
    EXPECT_EQ(r.console, head + GetParam().tail);
    EXPECT_TRUE(names_in(root.work).empty());
}

// Surrounding spaces and a plus sign are accepted. An answer too large for an integer counts as
// out of range, not as a non-integer. "1.0" and an empty answer are not integers, and every
// refusal ends with status 2.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryChoice,
    // The answers that select a DEM reach the depth prompt, whose blank answer makes no case.
    ::testing::Values(ChoiceCase{"2", 1, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 未提供有效 h 值\n"},
                      ChoiceCase{"  2 ", 1, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 未提供有效 h 值\n"},
                      ChoiceCase{"+2", 1, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 未提供有效 h 值\n"},
                      ChoiceCase{"99999999999999999999", 2, "❌ 文件序号超出范围（1 到 2）：99999999999999999999\n"},
                      ChoiceCase{"0", 2, "❌ 文件序号超出范围（1 到 2）：0\n"},
                      ChoiceCase{"3", 2, "❌ 文件序号超出范围（1 到 2）：3\n"},
                      ChoiceCase{"-1", 2, "❌ 文件序号超出范围（1 到 2）：-1\n"},
                      ChoiceCase{"1.0", 2, "❌ 文件序号不是整数：'1.0'\n"},
                      ChoiceCase{"", 2, "❌ 文件序号不是整数：''\n"}));

// Input that ends before the depth prompt gets an answer gives status 2, unlike the blank depth's
// status 1.
TEST(Entry, EndOfInputIsAnError) {
    Root root;
    const EntryRun r = run_entry(root, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 未读到输入（标准输入已结束）\n");
}

// An unparsable depth ends with status 2, with the message right after the prompt.
TEST(Entry, BadDepthEndsWithStatusTwo) {
    Root root;
    const EntryRun r = run_entry(root, "5, abc\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console, "请输入滑面最大深度（m），可多值（逗号/空格分隔）：❌ 厚度输入包含无法解析的值：'abc'\n");
}

// Depth 3 builds one case with status 0, and the image is copied from the program folder into
// case_3.
TEST(Entry, BuildRunsWithTheProgramFoldersImage) {
    Root root;
    const EntryRun r = run_entry(root, "3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.builds, 1);
    EXPECT_TRUE(fs::exists(root.tmp / "cases" / "case_3" / "image.tif"));
    EXPECT_NE(r.console.find("   📄 复制：image.tif → image.tif\n"), std::string::npos);
    // the mask cache goes to the working folder, not the program folder
    EXPECT_TRUE(fs::exists(root.work / "source_mask.npy"));
    EXPECT_FALSE(fs::exists(root.program_dir() / "source_mask.npy"));
}

}  // namespace
}  // namespace df::builder
