// The two map windows and the feature picker, driven from inside the process with
// `event generate`. Skipped when no X display can be opened.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/gui/feature_picker.hpp"
#include "builder/gui/shp_mask.hpp"
#include "builder/gui/tk_app.hpp"
#include "builder/gui/windows.hpp"
#include "builder/gui/windows_testing.hpp"
#include "common/console.hpp"
#include "common/numtext.hpp"
#include "fixtures.hpp"
#include "support/test_support.hpp"

namespace df::builder {
namespace {

namespace hooks = testing_hooks;
using keswal_fixtures::epsg_wkt;

void tcl(Tcl_Interp* in, const std::string& script) {
    if (Tcl_EvalEx(in, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        ADD_FAILURE() << "Tcl: " << Tcl_GetStringResult(in) << " in " << script;
}

std::string xy(const hooks::MapWindowAccess& a, double x, double y) {
    const auto [cx, cy] = a.data_to_canvas(x, y);
    return " -x " + std::to_string(static_cast<long>(std::lround(cx))) + " -y " +
           std::to_string(static_cast<long>(std::lround(cy)));
}

void click(const hooks::MapWindowAccess& a, int button, double x, double y) {
    const std::string at = xy(a, x, y);
    tcl(a.interp, "event generate .c <Motion>" + at + "; event generate .c <ButtonPress-" + std::to_string(button) +
                      ">" + at + "; event generate .c <ButtonRelease-" + std::to_string(button) + ">" + at +
                      "; update");
}

// A press that ends the window (the monitor window's right click).
void final_press(const hooks::MapWindowAccess& a, int button, double x, double y) {
    const std::string at = xy(a, x, y);
    tcl(a.interp, "event generate .c <Motion>" + at + "; event generate .c <ButtonPress-" + std::to_string(button) +
                      ">" + at);
}

void shot(Tcl_Interp* in, const std::string& name) {
    const char* dir = std::getenv("KESWAL_GUI_SHOTS");
    if (!dir) return;
    tcl(in, "update; after 300; update");
    const std::string cmd = std::string("import -window root ") + dir + "/" + name + ".png";
    (void)std::system(cmd.c_str());
}

class MapWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_available()) GTEST_SKIP() << "no X display";
        crs_.wkt = epsg_wkt(32650);
        image_.image = keswal_fixtures::ramp_image(300, 400);
        image_.transform = Affine{1.0, 0.0, 500000.0, 0.0, -1.0, 3000300.0};
        image_.crs = crs_;
        dem_tf_ = Affine{10.0, 0.0, 500000.0, 0.0, -10.0, 3000300.0};
    }
    void TearDown() override { hooks::clear(); }

    Crs crs_;
    DisplayRaster image_;
    Affine dem_tf_;
    GridShape dem_shape_{30, 40};
};

TEST_F(MapWindows, DrawnRectangleGivesTheCellsWhoseCornersLieInside) {
    hooks::set({[](const hooks::MapWindowAccess& a) {
                    click(a, 1, 55, 55);
                    click(a, 1, 345, 55);
                    click(a, 1, 345, 245);
                    click(a, 1, 55, 245);
                    click(a, 3, 200, 150);
                    shot(a.interp, "source_drawn");
                    tcl(a.interp, "destroy .");
                },
                {}, {}});
    ConsoleCapture cap;
    auto sel = select_source_mask(image_, dem_shape_, dem_tf_, crs_);
    ASSERT_TRUE(sel.has_value()) << cap.text();
    EXPECT_NE(cap.text().find("🖊️ 顶点数： 4\n"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("✅ mask 网格数： 551\n"), std::string::npos) << cap.text();
    ASSERT_FALSE(sel->coords_image.ring_list);
    ASSERT_EQ(sel->coords_image.rings.size(), 1u);
    EXPECT_EQ(sel->coords_image.rings[0].size(), 4u);
    EXPECT_NEAR(sel->coords_image.rings[0][2].x, 345, 0.5);
    EXPECT_NEAR(sel->coords_image.rings[0][2].y, 245, 0.5);
    EXPECT_EQ(sel->mask(6, 6), 1);
    EXPECT_EQ(sel->mask(5, 6), 0);
    EXPECT_EQ(sel->mask(24, 34), 1);
    EXPECT_EQ(sel->mask(25, 34), 0);
}

TEST_F(MapWindows, MonitorClicksBecomeCellsAndARightClickSavesThePicture) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    hooks::set({[](const hooks::MapWindowAccess& a) {
                    click(a, 1, 101.6, 52.3);
                    click(a, 1, 30.2, 290.4);
                    shot(a.interp, "monitor");
                    final_press(a, 3, 200, 150);
                },
                {}, {}});
    ConsoleCapture cap;
    SourceOutline outline = SourceOutline::one_ring({{50, 50}, {300, 60}, {250, 200}, {60, 180}});
    auto res = select_monitor_points(image_, dem_shape_, dem_tf_, crs_, outline, 2.5, "pic.png");
    ASSERT_EQ(res.monitor_points_img.size(), 2u);
    EXPECT_EQ(res.monitor_points_img[0], (PixelPoint{101, 52}));
    EXPECT_EQ(res.monitor_points_img[1], (PixelPoint{30, 290}));
    ASSERT_EQ(res.dem_indices.size(), 2u);
    EXPECT_EQ(res.dem_indices[0], (CellIndex{5, 10}));
    EXPECT_EQ(res.dem_indices[1], (CellIndex{29, 3}));
    EXPECT_TRUE(std::filesystem::exists(dir / "pic.png"));
}

}  // namespace
}  // namespace df::builder
