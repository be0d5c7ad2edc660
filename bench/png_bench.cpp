// PNG encoding benchmark: a per-frame map of a 1000 x 1000 grid (2700 x 1350 pixels, with the
// 3-D panel) written with several row filters and zlib levels. Prints milliseconds per write
// (thread CPU time, the fastest of five, so that other work on the machine matters less) and the
// file size. The first line is the setting the chart library uses.
//   png_bench [rows] [cols]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <png.h>

#include "plot/plot.hpp"
#include "plot/png_writer.hpp"

namespace fs = std::filesystem;

static double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    const int cols = argc > 2 ? std::max(2, std::atoi(argv[2])) : 1000;
    df::Grid h(rows, cols, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double dx = (c - 0.4 * cols) / (0.15 * cols), dy = (r - 0.5 * rows) / (0.1 * rows);
            const double d2 = dx * dx + dy * dy;
            if (d2 < 1.0) h(r, c) = 3.0 * (1.0 - d2) + 0.2 * std::sin(0.05 * c);
        }
    std::vector<double> x(cols), y(rows);
    for (int c = 0; c < cols; ++c) x[c] = 5.0 * c;
    for (int r = 0; r < rows; ++r) y[r] = 5.0 * r;
    df::plot::Figure fig(18.0, 9.0, 150.0);
    auto& map = fig.add_subplot(1, 2, 1);
    df::plot::ImageOptions io;
    io.origin = df::plot::Origin::lower;
    io.extent = df::plot::Extent{x.front(), x.back(), y.front(), y.back()};
    auto& im = map.imshow(h, io);
    map.set_title("t = 12.0 s");
    df::plot::ColorbarOptions co;
    co.label = "Thickness (m)";
    co.shrink = 0.6;
    fig.colorbar(im, map, co);
    auto& s3 = fig.add_subplot_3d(1, 2, 2);
    s3.plot_surface(x, y, h);
    const df::plot::RgbaBuffer px = fig.render_rgba();

    const fs::path out = fs::temp_directory_path() / ("png_bench_" + std::to_string(::getpid()) + ".png");
    const df::plot::detail::PngTuning used = df::plot::detail::png_tuning();
    struct Setting {
        const char* name;
        int filter, level;
    };
    const Setting settings[] = {
        {"library setting", used.filter, used.level},
        {"all filters, level 6 (libpng default)", PNG_ALL_FILTERS, 6},
        {"sub, level 1", PNG_FILTER_SUB, 1},
        {"sub, level 4", PNG_FILTER_SUB, 4},
        {"sub, level 6", PNG_FILTER_SUB, 6},
        {"up, level 4", PNG_FILTER_UP, 4},
        {"up, level 6", PNG_FILTER_UP, 6},
        {"paeth, level 4", PNG_FILTER_PAETH, 4},
        {"none, level 4", PNG_FILTER_NONE, 4},
    };
    std::printf("picture %d x %d\n", px.width, px.height);
    df::plot::detail::write_png(out, px);  // warm-up
    for (const Setting& s : settings) {
        df::plot::detail::set_png_tuning({s.filter, s.level});
        double best = 1e30;
        for (int k = 0; k < 5; ++k) {
            const double t0 = cpu_ms();
            df::plot::detail::write_png(out, px);
            best = std::min(best, cpu_ms() - t0);
        }
        std::printf("  %-40s %7.1f ms  %8.1f KB\n", s.name, best, fs::file_size(out) / 1024.0);
    }
    fs::remove(out);
    return 0;
}
