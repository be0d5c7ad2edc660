// The build with the real map windows, driven from inside the process with `event generate`.
// Skipped when no X display can be opened.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cmath>

#include "builder/caches.hpp"
#include "builder/driver.hpp"
#include "builder/gui/windows_testing.hpp"
#include "builder_fixture.hpp"
#include "common/console.hpp"
#include "support/test_support.hpp"
#include "tk/tk.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

namespace hooks = testing_hooks;
using testsupport::read_text;
using testsupport::TempDir;
using tk::display_available;

void tcl(Tcl_Interp* in, const std::string& script) {
    if (Tcl_EvalEx(in, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        ADD_FAILURE() << "Tcl: " << Tcl_GetStringResult(in) << " in " << script;
}

std::string at(const hooks::MapWindowAccess& a, double x, double y) {
    const auto [cx, cy] = a.data_to_canvas(x, y);
    return " -x " + std::to_string(std::lround(cx)) + " -y " + std::to_string(std::lround(cy));
}

void click(const hooks::MapWindowAccess& a, int button, double x, double y) {
    const std::string p = at(a, x, y);
    const std::string b = std::to_string(button);
    tcl(a.interp, "event generate .c <Motion>" + p + "; event generate .c <ButtonPress-" + b + ">" + p +
                      "; event generate .c <ButtonRelease-" + b + ">" + p + "; update");
}

TEST(DriverWindows, DrawnAreaAndClickedPointsMakeTheCases) {
    if (!display_available()) GTEST_SKIP() << "no X display";
    TempDir tmp;
    const fs::path dem_dir = tmp / "DEM";
    fs::create_directories(dem_dir);
    fs::create_directories(tmp / "core");
    testsupport::write_text(tmp / "core" / "main", "entry");
    // DEM: 12 x 16 cells of 10 m; image: 0.5 m pixels over the same ground (240 x 320).
    buildertest::write_dem(dem_dir / "z_10m.tif", 12, 16);
    buildertest::write_image(dem_dir / "image.tif", 240, 320, 0.5);

    int window = 0;
    hooks::set({[&](const hooks::MapWindowAccess& a) {
                    if (window++ == 0) {  // source area: a rectangle, closed by the right button
                        click(a, 1, 40, 40);
                        click(a, 1, 280, 40);
                        click(a, 1, 280, 200);
                        click(a, 1, 40, 200);
                        click(a, 3, 160, 120);
                        tcl(a.interp, "destroy .");
                    } else {  // monitor points, ended by a right click that saves the picture
                        click(a, 1, 101.6, 52.3);
                        click(a, 1, 30, 200);
                        const std::string p = at(a, 160, 120);
                        tcl(a.interp, "event generate .c <Motion>" + p + "; event generate .c <ButtonPress-3>" + p);
                    }
                },
                {},
                {}});
    testsupport::ScopedCwd cwd(dem_dir);
    ConsoleCapture cap;
    main((dem_dir / "z_10m.tif").string(), "5", (dem_dir / "image.tif").string(), "source_mask.npy", "source_poly.npy",
         BuildContext{dem_dir, map_windows()});
    hooks::clear();
    EXPECT_EQ(window, 2);
    const std::string text = cap.text();
    EXPECT_NE(text.find("✅ 已缓存：source_mask.npy, source_poly.npy\n"), std::string::npos) << text;
    // (101, 52) is at (1050.5, 4974): cell row 3, column 5; (30, 200) at (1015, 4900): row 10,
    // column 1.5 rounded to the even 2. Rows counted from the south.
    EXPECT_EQ(read_text(dem_dir / "monitor_points.txt"), "8 5\n1 2\n");
    EXPECT_TRUE(fs::exists(dem_dir / "overview_h5_0.png"));
    const auto mask = load_mask(dem_dir / "source_mask.npy");
    ASSERT_TRUE(mask);
    EXPECT_EQ((*mask)(5, 8), 1);
    EXPECT_EQ((*mask)(0, 0), 0);
    const auto outline = load_polygon(dem_dir / "source_poly.npy");
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->rings.size(), 1u);
    EXPECT_EQ(outline->rings[0].size(), 4u);
    const fs::path case5 = tmp / "cases" / "case_5";
    for (const char* n : {"h.txt", "z.txt", "monitor_points.txt", "main", "z_dem.tif", "image.tif", "overview.png"})
        EXPECT_TRUE(fs::exists(case5 / n)) << n;
}

}  // namespace
}  // namespace df::builder
