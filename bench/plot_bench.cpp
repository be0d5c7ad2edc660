// Chart benchmark: a 1000 x 1000 grid drawn as a full figure (axes, colour bar, Chinese title)
// over a 3-band background, and as a flow-marker frame; prints milliseconds per figure.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "plot/plot.hpp"

using namespace df::plot;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int n = 1000;
    // Ten repeats by default, at least one.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    df::Grid values(n, n);
    ColorImage bg;
    bg.rows = n, bg.cols = n, bg.channels = 3;
    // Interleaved RGB floats, row-major: pixel (r, c) starts at (r·n + c)·3.
    bg.data.resize(static_cast<std::size_t>(n) * n * 3);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const double d = std::hypot(r - 400.0, c - 550.0);
            // A bump peaking at 5.0 on row 400, column 550, for example 5·e^-0.5 ≈ 3.03 at
            // distance 100, and NaN beyond 300 cells.
            values(r, c) = d < 300 ? 5.0 * std::exp(-d * d / 20000.0) : NAN;
            float* p = &bg.data[(static_cast<std::size_t>(r) * n + c) * 3];
            p[0] = 0.3f + 0.2f * std::sin(r * 0.01f);
            p[1] = 0.4f + 0.2f * std::cos(c * 0.013f);
            p[2] = 0.35f;
        }
    std::vector<double> xo(n), yo(n);
    for (int i = 0; i < n; ++i) xo[i] = 500000.0 + 5.0 * i, yo[i] = 3000000.0 + 5.0 * i;
    const auto dir = std::filesystem::temp_directory_path() / "plot_bench";
    std::filesystem::create_directories(dir);
    // The Chinese titles and labels below need these font families set before anything is drawn.
    set_font_families(simhei_font_families());

    // maximum map: 6 x 5 in at 200 dpi
    double render_ms = 0, total_ms = 0;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = Clock::now();
        // 6 x 5 in at 200 dpi gives 1200 x 1000 pixels.
        Figure fig(6, 5, 200);
        Axes& ax = fig.add_subplot();
        ImageOptions bo;
        bo.origin = Origin::lower;
        // Adding one 5 m cell to the far edges makes the extent cover the last row and column
        // fully, unlike the two figures below.
        bo.extent = Extent{xo.front(), xo.back() + 5, yo.front(), yo.back() + 5};
        ax.imshow(bg, bo);
        ImageOptions vo = bo;
        vo.vmin = 0.0, vo.vmax = 4.5, vo.alpha = 0.85;
        auto& im = ax.imshow(values, vo);
        ax.set_title("最大速度空间分布");
        ColorbarOptions co;
        co.label = "速度 (m/s)";
        co.shrink = 0.75;
        fig.colorbar(im, ax, co);
        fig.tight_layout();
        ax.set_ytick_rotation(90);
        // render_rgba is timed on its own. The first printed figure is the total minus this
        // render, the second is the render alone.
        const auto t1 = Clock::now();
        RgbaBuffer b = fig.render_rgba();
        render_ms += ms_since(t1);
        fig.save_png(dir / "max_map.png", SaveOptions{200.0});
        total_ms += ms_since(t0);
    }
    std::printf("maximum map 1200x1000 over 3-band background: %.1f ms per figure (render alone %.1f ms)\n",
                (total_ms - render_ms) / repeats, render_ms / repeats);

    // flow-marker frame: 8 x 6 in at 150 dpi
    total_ms = 0;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = Clock::now();
        Figure fig(8, 6, 150);
        Axes& ax = fig.add_subplot();
        ImageOptions io;
        io.origin = Origin::lower;
        io.extent = Extent{xo.front(), xo.back(), yo.front(), yo.back()};
        auto& im = ax.imshow(values, io);
        LineOptions a;
        a.color = "red", a.marker = "x", a.linestyle = "", a.label = "Max Speed";
        // Markers placed at grid column 550, row 400 (the bump's peak) and at a point ten cells
        // off.
        ax.plot({xo[550]}, {yo[400]}, a);
        LineOptions b;
        b.color = "yellow", b.marker = "+", b.linestyle = "", b.label = "Max Thickness";
        ax.plot({xo[560]}, {yo[410]}, b);
        ax.set_title("t = 12.3 s");
        ax.legend();
        ColorbarOptions co;
        co.label = "Thickness (m)";
        co.shrink = 0.9;
        fig.colorbar(im, ax, co);
        fig.save_png(dir / "flow_markers.png");
        total_ms += ms_since(t0);
    }
    std::printf("flow-marker frame 1200x900: %.1f ms per figure\n", total_ms / repeats);

    // per-frame map with the 3-D surface panel: 18 x 9 in at 150 dpi
    std::vector<double> lx(n), ly(n);
    for (int i = 0; i < n; ++i) lx[i] = 5.0 * i, ly[i] = 5.0 * i;
    // NaN cells become 0 for both the map and the surface panel of this figure.
    df::Grid filled = values;
    for (auto& v : filled.values())
        if (std::isnan(v)) v = 0.0;
    total_ms = 0;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = Clock::now();
        // 18 x 9 in at 150 dpi gives 2700 x 1350 pixels.
        Figure fig(18, 9, 150);
        Axes& ax = fig.add_subplot(1, 2, 1);
        ImageOptions io;
        io.origin = Origin::lower;
        io.extent = Extent{lx.front(), lx.back(), ly.front(), ly.back()};
        auto& im = ax.imshow(filled, io);
        ax.set_title("t = 12.3 s");
        ax.set_xlabel("x (m)");
        ax.set_ylabel("y (m)");
        ColorbarOptions co;
        co.label = "Thickness (m)";
        co.shrink = 0.6;
        fig.colorbar(im, ax, co);
        Axes3D& a3 = fig.add_subplot_3d(1, 2, 2);
        a3.plot_surface(lx, ly, filled);
        a3.set_title("3D Thickness");
        a3.set_xlabel("x (m)");
        a3.set_ylabel("y (m)");
        a3.set_zlabel("h (m)");
        fig.save_png(dir / "thickness_0012.png");
        total_ms += ms_since(t0);
    }
    std::printf("per-frame map with 3-D panel 2700x1350: %.1f ms per figure\n", total_ms / repeats);
    // The folder has a fixed name with no process id and is removed at the end.
    std::filesystem::remove_all(dir);
    return 0;
}
