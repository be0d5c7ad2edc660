// The two map windows and the feature picker, driven from inside the process with
// `event generate`. Skipped when no X display can be opened.
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "builder/gui/feature_picker.hpp"
#include "builder/gui/shp_mask.hpp"
#include "builder/gui/windows.hpp"
#include "builder/gui/windows_testing.hpp"
#include "common/console.hpp"
#include "common/numtext.hpp"
#include "fixtures.hpp"
#include "support/test_support.hpp"
#include "tk/tk.hpp"

namespace df::builder {
namespace {

namespace hooks = testing_hooks;
using keswal_fixtures::epsg_wkt;
using tk::display_available;

// Evaluates at global level. A failing script is recorded as a non-fatal test failure naming the
// result and the script, so a callback keeps going after a bad command.
void tcl(Tcl_Interp* in, const std::string& script) {
    if (Tcl_EvalEx(in, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        ADD_FAILURE() << "Tcl: " << Tcl_GetStringResult(in) << " in " << script;
}

// Converts data coordinates to canvas pixels and rounds them to whole numbers, because event
// generate takes integer -x and -y.
std::string xy(const hooks::MapWindowAccess& a, double x, double y) {
    const auto [cx, cy] = a.data_to_canvas(x, y);
    return " -x " + std::to_string(static_cast<long>(std::lround(cx))) + " -y " +
           std::to_string(static_cast<long>(std::lround(cy)));
}

// Sends motion, press and release at the same canvas point, then runs update so the bindings have
// acted before the next click.
void click(const hooks::MapWindowAccess& a, int button, double x, double y) {
    const std::string at = xy(a, x, y);
    tcl(a.interp, "event generate .c <Motion>" + at + "; event generate .c <ButtonPress-" + std::to_string(button) +
                      ">" + at + "; event generate .c <ButtonRelease-" + std::to_string(button) + ">" + at +
                      "; update");
}

// A press that ends the window (the monitor window's right click).
void final_press(const hooks::MapWindowAccess& a, int button, double x, double y) {
    // No release or update follows, because the press closes the window.
    const std::string at = xy(a, x, y);
    tcl(a.interp,
        "event generate .c <Motion>" + at + "; event generate .c <ButtonPress-" + std::to_string(button) + ">" + at);
}

class MapWindows : public ::testing::Test {
protected:
    // Every test skips without a display. The image has 300 rows x 400 columns of 1 m pixels, and
    // the DEM has 30 x 40 cells of 10 m from the same origin, so one DEM cell spans 10 x 10 image
    // pixels.
    void SetUp() override {
        if (!display_available()) GTEST_SKIP() << "no X display";
        crs_.wkt = epsg_wkt(32650);
        image_.image = keswal_fixtures::ramp_image(300, 400);
        image_.transform = Affine{1.0, 0.0, 500000.0, 0.0, -1.0, 3000300.0};
        image_.crs = crs_;
        dem_tf_ = Affine{10.0, 0.0, 500000.0, 0.0, -10.0, 3000300.0};
    }
    // Clearing the hooks keeps one test's window callbacks from reaching the next test.
    void TearDown() override { hooks::clear(); }

    Crs crs_;
    DisplayRaster image_;
    Affine dem_tf_;
    GridShape dem_shape_{30, 40};
};

TEST_F(MapWindows, DrawnRectangleGivesTheCellsWhoseCornersLieInside) {
    // The three hooks are the map window callback, the picker callback and the shapefile path
    // source.
    hooks::set({[](const hooks::MapWindowAccess& a) {
                    click(a, 1, 55, 55);
                    click(a, 1, 345, 55);
                    click(a, 1, 345, 245);
                    click(a, 1, 55, 245);
                    // The right click ends the outline.
                    click(a, 3, 200, 150);
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    // The mask is indexed (row, column), and a cell counts when its corner at image pixel (10 *
    // column, 10 * row) lies in the rectangle 55..345 x 55..245. That gives rows 6..24 and columns
    // 6..34, so 19 x 29 = 551 cells.
    auto sel = select_source_mask(image_, dem_shape_, dem_tf_, crs_);
    ASSERT_TRUE(sel.has_value()) << cap.text();
    EXPECT_NE(cap.text().find("🖊️ 顶点数： 4\n"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("✅ mask 网格数： 551\n"), std::string::npos) << cap.text();
    // A drawn outline is one ring, not a ring list.
    ASSERT_FALSE(sel->coords_image.ring_list);
    ASSERT_EQ(sel->coords_image.rings.size(), 1u);
    EXPECT_EQ(sel->coords_image.rings[0].size(), 4u);
    // Vertices are kept in image pixels.
    EXPECT_NEAR(sel->coords_image.rings[0][2].x, 345, 0.5);
    EXPECT_NEAR(sel->coords_image.rings[0][2].y, 245, 0.5);
    EXPECT_EQ(sel->mask(6, 6), 1);
    // Row 5 has its corner at pixel row 50, above the rectangle's top edge at 55.
    EXPECT_EQ(sel->mask(5, 6), 0);
    EXPECT_EQ(sel->mask(24, 34), 1);
    // Row 25 has its corner at pixel row 250, below the rectangle's bottom edge at 245.
    EXPECT_EQ(sel->mask(25, 34), 0);
}

TEST_F(MapWindows, MonitorClicksBecomeCellsAndARightClickSavesThePicture) {
    testsupport::TempDir dir;
    // The picture name is relative, so it is written in the temporary working folder.
    testsupport::ScopedCwd cwd(dir.path());
    hooks::set({[](const hooks::MapWindowAccess& a) {
                    click(a, 1, 101.6, 52.3);
                    click(a, 1, 396.2, 100.4);  // on the image, but DEM column 39.6 rounds to 40: off the grid
                    click(a, 1, 30.2, 290.4);
                    final_press(a, 3, 200, 150);
                },
                {},
                {}});
    ConsoleCapture cap;
    SourceOutline outline = SourceOutline::one_ring({{50, 50}, {300, 60}, {250, 200}, {60, 180}});
    // The outline and the 2.5 m depth are drawn in the window along with the points.
    auto res = select_monitor_points(image_, dem_shape_, dem_tf_, crs_, outline, 2.5, "pic.png");
    ASSERT_EQ(res.monitor_points_img.size(), 3u);
    // The click position is cut to whole pixels: 101.6, 52.3 becomes 101, 52.
    EXPECT_EQ(res.monitor_points_img[0], (PixelPoint{101, 52}));
    EXPECT_EQ(res.monitor_points_img[1], (PixelPoint{396, 100}));
    EXPECT_EQ(res.monitor_points_img[2], (PixelPoint{30, 290}));
    ASSERT_EQ(res.dem_indices.size(), 2u);
    // DEM indices are the pixel divided by 10 and rounded, as (row, column): 52 / 10 -> 5 and 101
    // / 10 -> 10, and 290 -> 29 and 30 -> 3.
    EXPECT_EQ(res.dem_indices[0], (CellIndex{5, 10}));
    EXPECT_EQ(res.dem_indices[1], (CellIndex{29, 3}));
    // Off-grid points keep their place among the image points but get no DEM index.
    EXPECT_EQ(res.off_grid, (std::vector<std::size_t>{2}));  // labelled P2 in the window
    EXPECT_TRUE(std::filesystem::exists(dir / "pic.png"));
}

TEST_F(MapWindows, ShapefileRouteThroughThePickerWindowStopsTheDrawingTool) {
    testsupport::TempDir dir;
    const auto shp = dir / "source.shp";
    // two squares in map coordinates: columns 5..15 / rows 5..10 and columns 20..25 / rows 20..25 of the DEM
    keswal_fixtures::write_shapefile(
        shp, crs_.wkt, {{"NAME", keswal_fixtures::Field::Kind::text}},
        {{std::string("POLYGON ((500055 3000245, 500145 3000245, 500145 3000205, 500055 3000205, 500055 3000245))"),
          {Value("north")}},
         {std::string("POLYGON ((500205 3000095, 500245 3000095, 500245 3000055, 500205 3000055, 500205 3000095))"),
          {Value("south")}}});
    std::vector<std::string> picker_rows;
    std::string picker_title;
    // The map window draws a triangle and then presses the shapefile button; later clicks must not
    // start a new outline.
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    click(a, 1, 10, 10);
                    click(a, 1, 390, 10);
                    click(a, 1, 390, 290);
                    // The right click ends the drawn outline before the shapefile button is
                    // pressed.
                    click(a, 3, 200, 150);  // a drawn triangle over almost everything
                    tcl(a.interp, ".shp invoke; update");
                    // the drawing tool no longer reacts
                    click(a, 1, 100, 100);
                    click(a, 1, 200, 100);
                    click(a, 1, 200, 200);
                    click(a, 3, 150, 150);
                    tcl(a.interp, "destroy .");
                },
                [&](Tcl_Interp* in) {
                    tcl(in, "wm title .");
                    picker_title = Tcl_GetStringResult(in);
                    tcl(in, ".f.lst.lb get 0 end");
                    Tcl_Obj* res = Tcl_GetObjResult(in);
                    int n = 0;
                    Tcl_Obj** items = nullptr;
                    // No interpreter is passed, so a failure here leaves no error message in the
                    // result.
                    Tcl_ListObjGetElements(nullptr, res, &n, &items);
                    for (int i = 0; i < n; ++i) picker_rows.emplace_back(Tcl_GetString(items[i]));
                    tcl(in, ".f.lst.lb selection set 0 end; .f.btn.ok invoke");
                },
                [&] { return shp.string(); }});
    ConsoleCapture cap;
    auto sel = select_source_mask(image_, dem_shape_, dem_tf_, crs_);
    const std::string out = cap.text();
    EXPECT_EQ(picker_title, "选择要用于分析的物源区面要素（可多选）");
    // Each row is written as "[index]  column=value".
    EXPECT_EQ(picker_rows, (std::vector<std::string>{"[0]  NAME=north", "[1]  NAME=south"}));
    EXPECT_NE(out.find("📂 shp：source.shp | 选中要素索引：[0, 1]\n"), std::string::npos) << out;
    // The drawn triangle's vertex count and mask count must be absent, so the shapefile replaces
    // the drawing.
    EXPECT_EQ(out.find("🖊️ 顶点数： 4"), std::string::npos) << "no outline after the shapefile was taken\n"
                                                                     << out;
    EXPECT_EQ(out.find("✅ mask 网格数"), std::string::npos) << out;
    ASSERT_TRUE(sel.has_value());
    EXPECT_TRUE(sel->coords_image.ring_list);
    EXPECT_EQ(sel->coords_image.rings.size(), 2u);
    // corners strictly inside: columns 6..14 x rows 6..9 and columns 21..24 x rows 21..24
    EXPECT_EQ(count_cells(sel->mask), 9u * 4u + 4u * 4u);
    EXPECT_EQ(sel->mask(6, 6), 1);
    EXPECT_EQ(sel->mask(24, 24), 1);
    EXPECT_EQ(sel->mask(15, 15), 0);
}

TEST_F(MapWindows, WheelZoomsAboutTheCursorAndTheMiddleButtonDragsTheImage) {
    std::pair<double, double> centre_before, point_after_zoom, dragged_to, drag_target;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    // p is not used after this line.
                    const auto p = a.data_to_canvas(100, 80);
                    const std::string at = xy(a, 100, 80);
                    // the plot area's middle before zooming
                    centre_before = a.data_to_canvas(199.5, 149.5);
                    // On X, button 4 is the wheel turned up, which zooms in and recentres on the
                    // cursor.
                    tcl(a.interp, "event generate .c <ButtonPress-4>" + at + "; event generate .c <ButtonRelease-4>" +
                                      at + "; update");
                    point_after_zoom = a.data_to_canvas(100, 80);  // now in the middle
                    (void)p;
                    // middle-button drag by (+40, +30) pixels
                    const auto start = a.data_to_canvas(150, 120);
                    drag_target = {start.first + 40, start.second + 30};
                    const auto s = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
                    tcl(a.interp, "event generate .c <ButtonPress-2> -x " + s(start.first) + " -y " + s(start.second) +
                                      "; event generate .c <Motion> -x " + s(drag_target.first) + " -y " +
                                      s(drag_target.second) + "; update; event generate .c <ButtonRelease-2> -x " +
                                      s(drag_target.first) + " -y " + s(drag_target.second) + "; update");
                    dragged_to = a.data_to_canvas(150, 120);
                    // motion after the release moves nothing
                    tcl(a.interp, "event generate .c <Motion> -x 10 -y 10; update");
                    EXPECT_NEAR(a.data_to_canvas(150, 120).first, dragged_to.first, 1e-9);
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    select_monitor_points(image_, dem_shape_, dem_tf_, crs_);
    EXPECT_NEAR(point_after_zoom.first, centre_before.first, 2.0);
    EXPECT_NEAR(point_after_zoom.second, centre_before.second, 2.0);
    // Generated events carry rounded pixels, so the drag target is rounded before comparing.
    EXPECT_NEAR(dragged_to.first, std::lround(drag_target.first), 2.0);
    EXPECT_NEAR(dragged_to.second, std::lround(drag_target.second), 2.0);
}

TEST_F(MapWindows, ClosingWithoutClicksSavesNothingAndAFailedSaveKeepsTheWindow) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // Closing without clicks must return empty results and write nothing in the working folder.
    hooks::set({[](const hooks::MapWindowAccess& a) { tcl(a.interp, "destroy ."); }, {}, {}});
    auto none = select_monitor_points(image_, dem_shape_, dem_tf_, crs_);
    EXPECT_TRUE(none.dem_indices.empty());
    EXPECT_TRUE(none.monitor_points_img.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    bool open_after_failed_save = false;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    // The row 5 / 10 = 0.5 gives row 0, and the expected DEM index below is (0,
                    // 0).
                    click(a, 1, 0.6, 5.2);  // pixel (0, 5)
                    click(a, 3, 200, 150);  // the picture cannot be written: the window stays
                    tcl(a.interp, "winfo exists .");
                    open_after_failed_save = std::string(Tcl_GetStringResult(a.interp)) == "1";
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    auto res = select_monitor_points(image_, dem_shape_, dem_tf_, crs_, std::nullopt, std::nullopt,
                                     (dir / "no" / "such" / "dir.png").string());
    EXPECT_TRUE(open_after_failed_save);
    EXPECT_NE(cap.text().find("❌ "), std::string::npos);
    // The points clicked before the failed save are still returned.
    EXPECT_EQ(res.monitor_points_img, (std::vector<PixelPoint>{{0, 5}}));
    EXPECT_EQ(res.dem_indices, (std::vector<CellIndex>{{0, 0}}));

    hooks::set({[](const hooks::MapWindowAccess& a) { final_press(a, 3, 10, 10); }, {}, {}});
    // An empty picture name falls back to overview.png in the working folder.
    select_monitor_points(image_, dem_shape_, dem_tf_, crs_, std::nullopt, std::nullopt, "");
    EXPECT_TRUE(std::filesystem::exists(dir / "overview.png"));
}

TEST_F(MapWindows, ImageWithoutCoordinateSystemIsRefusedBeforeTheWindowOpens) {
    bool opened = false;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    opened = true;
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    // Without a coordinate system both selections throw InvalidValue, and the window hook is never
    // called.
    image_.crs = Crs{};
    EXPECT_THROW(select_monitor_points(image_, dem_shape_, dem_tf_, crs_), InvalidValue);
    EXPECT_THROW(select_source_mask(image_, dem_shape_, dem_tf_, crs_), InvalidValue);
    EXPECT_FALSE(opened);
}

TEST_F(MapWindows, WindowsAreTitledAndCentredOnTheScreen) {
    std::vector<std::string> titles, geometries;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    tcl(a.interp, "wm title .");
                    titles.emplace_back(Tcl_GetStringResult(a.interp));
                    // update lets the window take its final geometry before it is read.
                    tcl(a.interp, "update; wm geometry .");
                    geometries.emplace_back(Tcl_GetStringResult(a.interp));
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    select_source_mask(image_, dem_shape_, dem_tf_, crs_);
    select_monitor_points(image_, dem_shape_, dem_tf_, crs_);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "物源区圈选（右键结束 | 滚轮缩放 | 中/右键拖动平移 | 也可点按钮选 shp | 结束后关闭窗口）",
                          "监测点选择（左键添加 | 右键保存退出 | 滚轮缩放 | 中/右键拖动平移）"}));
    // 300 x 400 pixels: 15 x 11.25 inches shrunk to the 17.28 x 9.18 inch allowance of 1920 x 1080;
    // 15 * 0.816 * 100 comes out just below 1224 in doubles, and the integer part is taken
    EXPECT_EQ(geometries, (std::vector<std::string>{"1223x918+348+81", "1223x918+348+81"}));
}

std::vector<int> numbers(Tcl_Interp* in, const std::string& script) {
    // Runs the script and reads whitespace-separated integers from its result, stopping at the
    // first word that is not one.
    tcl(in, script);
    std::vector<int> out;
    std::istringstream words(Tcl_GetStringResult(in));
    for (int v = 0; words >> v;) out.push_back(v);
    return out;
}

// The shapefile button stands over the image's lower-right corner, 0.2 of the window wide, and
// shows its whole label however small the window is made.
TEST_F(MapWindows, TheShapefileButtonShowsItsWholeLabelAtAnyWindowSize) {
    // The eight numbers are the window width and height, then the button's x, y, width, height,
    // requested width and requested height.
    const std::string geometry =
        "list [winfo width .] [winfo height .] [winfo x .shp] [winfo y .shp] "
        "[winfo width .shp] [winfo height .shp] [winfo reqwidth .shp] [winfo reqheight .shp]";
    std::vector<std::vector<int>> seen;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    tcl(a.interp, "update");
                    seen.push_back(numbers(a.interp, geometry));
                    // The window is shrunk step by step down to 1 x 1 so that the button's
                    // placement is checked at each size.
                    for (const char* size : {"300x200", "120x60", "1x1"}) {
                        tcl(a.interp, std::string("wm geometry . ") + size + "; update; update");
                        seen.push_back(numbers(a.interp, geometry));
                    }
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    select_source_mask(image_, dem_shape_, dem_tf_, crs_);
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& g : seen) {
        ASSERT_EQ(g.size(), 8u);
        const int win_w = g[0], win_h = g[1], x = g[2], y = g[3], w = g[4], h = g[5];
        EXPECT_LE(g[6], w) << win_w << "x" << win_h;  // the label's width fits
        EXPECT_LE(g[7], h) << win_w << "x" << win_h;
        EXPECT_GE(x, 0) << win_w << "x" << win_h;  // inside the window
        EXPECT_GE(y, 0) << win_w << "x" << win_h;
        // The button's right and bottom edges sit at 0.98 of the window size, within one pixel.
        EXPECT_NEAR(x + w, 0.98 * win_w, 1.0) << win_w << "x" << win_h;  // right and bottom edges at 0.98
        EXPECT_NEAR(y + h, 0.98 * win_h, 1.0) << win_w << "x" << win_h;
    }
    // At the window's first size the button has the width and height it is given there.
    EXPECT_NEAR(seen[0][4], 0.2 * seen[0][0], 1.0);
    // The height is 0.05 of the window height unless the label needs more.
    EXPECT_NEAR(seen[0][5], std::max(0.05 * seen[0][1], static_cast<double>(seen[0][7])), 1.0);
}

TEST_F(MapWindows, EscapeStartsTheOutlineOverAndTooFewVerticesSelectNothing) {
    hooks::set({[](const hooks::MapWindowAccess& a) {
                    click(a, 1, 55, 55);
                    click(a, 1, 345, 55);
                    click(a, 1, 345, 245);
                    // Key events go to the focus window; the display is shared with other tests.
                    tcl(a.interp, "focus -force .c; event generate .c <KeyPress-Escape>; update");
                    click(a, 1, 55, 55);
                    click(a, 1, 345, 55);
                    // After Escape only two vertices are left, fewer than an outline needs.
                    click(a, 3, 200, 150);  // two vertices: no outline
                    tcl(a.interp, "destroy .");
                },
                {},
                {}});
    ConsoleCapture cap;
    EXPECT_FALSE(select_source_mask(image_, dem_shape_, dem_tf_, crs_).has_value());
    // The whole output is this one line, saying no area was selected.
    EXPECT_EQ(cap.text(), "❌ 未选中任何区域\n");
}

// ---- the feature picker -------------------------------------------------------------------------

class Picker : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_available()) GTEST_SKIP() << "no X display";
    }
    void TearDown() override { hooks::clear(); }
    // Builds a table with one column whose values are 10, 11 and so on, so returned positions can
    // be told apart from values.
    static FeatureTable rows(std::size_t n) {
        FeatureTable t;
        t.columns = {"id"};
        for (std::size_t i = 0; i < n; ++i) t.values.push_back({Value(static_cast<long long>(10 + i))});
        return t;
    }
    // The picker hook replaces the warning box with a procedure that records its arguments, then
    // runs the script. If the main window still exists, it saves the warnings and closes the
    // window so that choose_features_from_shp returns.
    std::optional<std::vector<long long>> run(const FeatureTable& t, const std::string& script) {
        hooks::set({{},
                    [&](Tcl_Interp* in) {
                        // the warning box records its text instead of waiting for a click
                        tcl(in, "set ::warnings {}; proc tk_messageBox {args} { lappend ::warnings $args; return ok }");
                        tcl(in, script);
                        // A null main window means the script already closed the picker.
                        if (Tk_MainWindow(in)) {
                            tcl(in, "set ::warnings");
                            warnings = Tcl_GetStringResult(in);
                            tcl(in, "destroy .");
                        }
                    },
                    {}});
        return choose_features_from_shp(t);
    }
    std::string warnings;
};

TEST_F(Picker, FirstRowIsSelectedAtTheStart) {
    // Row 0 starts selected, so confirming at once returns position 0.
    EXPECT_EQ(run(rows(1), ".f.btn.ok invoke"), (std::vector<long long>{0}));
}

TEST_F(Picker, SelectedRowsComeBackAscending) {
    // Rows selected in the order 4, 1, 2 come back as sorted positions, not as the id values.
    EXPECT_EQ(run(rows(6),
                  ".f.lst.lb selection clear 0 end; foreach i {4 1 2} { .f.lst.lb selection set $i }; "
                  ".f.btn.ok invoke"),
              (std::vector<long long>{1, 2, 4}));
}

TEST_F(Picker, NothingSelectedWarnsAndKeepsTheWindow) {
    // Confirming with nothing selected warns and keeps the window, so run closes it and no choice
    // is returned.
    EXPECT_FALSE(run(rows(3), ".f.lst.lb selection clear 0 end; .f.btn.ok invoke").has_value());
    EXPECT_NE(warnings.find("你还没有选择任何面要素。"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("提示"), std::string::npos) << warnings;
    // After the warning the window still accepts a new selection and a second confirm.
    EXPECT_EQ(run(rows(3),
                  ".f.lst.lb selection clear 0 end; .f.btn.ok invoke; .f.lst.lb selection set 2; "
                  ".f.btn.ok invoke"),
              (std::vector<long long>{2}));
    // With no rows there is nothing to select, so confirming only warns.
    EXPECT_FALSE(run(rows(0), ".f.btn.ok invoke").has_value());
    EXPECT_NE(warnings.find("你还没有选择任何面要素。"), std::string::npos);
}

TEST_F(Picker, CancelAndClosingReturnNothing) {
    EXPECT_FALSE(run(rows(3), ".f.btn.cancel invoke").has_value());
    // Closing the window returns nothing even when rows are selected.
    EXPECT_FALSE(run(rows(3), ".f.lst.lb selection set 0 2; destroy .").has_value());
}

TEST_F(Picker, RowTextsReachTheListAsTheyAre) {
    FeatureTable t;
    t.columns = {"name"};
    // The value holds brackets, braces, a dollar sign and a backslash, which Tcl would substitute
    // if they were evaluated.
    t.values = {{Value("[exit] {x} $y \\")}};
    std::string got;
    hooks::set({{},
                [&](Tcl_Interp* in) {
                    tcl(in, ".f.lst.lb get 0");
                    got = Tcl_GetStringResult(in);
                    tcl(in, "destroy .");
                },
                {}});
    // The title holds the same kind of text; if it were evaluated, [exit] would end the process.
    choose_features_from_shp(t, "title [exit] $x");
    // The row reaches the list with every special character unchanged.
    EXPECT_EQ(got, "[0]  name=[exit] {x} $y \\");
}

}  // namespace
}  // namespace df::builder
