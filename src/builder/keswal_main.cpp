// The case builder program: asks for the DEM and the depths at the console and builds one case
// folder per depth.
#include <cstdlib>
#include <iostream>

#include "builder/driver.hpp"
#include "builder/gui/windows.hpp"
#include "builder/scripted_windows.hpp"
#include "common/console.hpp"
#include "plot/figure.hpp"

int main() {
    using namespace df::builder;
    // Every window and picture of the run: the SimHei family list and the ASCII minus sign.
    df::plot::set_font_families(df::plot::simhei_font_families());
    df::plot::set_ascii_minus(true);
    // Shapefile support is optional; without it only the shapefile route is refused.
    init_shapefile_support();

    BuildContext ctx;
    try {
        ctx.program_dir = program_folder();
#ifdef KESWAL_SCRIPTED_WINDOWS
        // Test build only: a script of selections may stand in for the two map windows.
        const char* script = std::getenv("KESWAL_TEST_WINDOWS");
        ctx.windows = (script && *script) ? scripted_windows(script) : map_windows();
#else
        ctx.windows = map_windows();
#endif
    } catch (const std::exception& e) {
        df::print_line(std::string("❌ ") + e.what());
        return 2;
    }
    return run_program(std::cin, ctx);
}
