// The 3-D surface panel, drawn by PLplot on the figure's own cairo context.
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "plot/detail.hpp"

namespace df::plot::detail {

std::string escape_plplot_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '#') out += "##";
        else out += c;
    }
    return out;
}

namespace {

// PLplot keeps global state per stream: one stream is made for the panel and ended after it,
// and the stream that was current before is made current again.
class PlStream {
public:
    PlStream() {
        plgstrm(&previous_);
        plmkstrm(&id_);
    }
    ~PlStream() {
        plend1();
        plsstrm(previous_);
    }

private:
    PLINT previous_ = 0;
    PLINT id_ = 0;
};

}  // namespace

void draw_surface_panel(Canvas& cv, const Box& box, const SurfaceData& s, const std::string& xlabel,
                        const std::string& ylabel, const std::string& zlabel) {
    // Validate everything PLplot is handed: it ends the process on fatal errors.
    const int W = static_cast<int>(std::lround(cv.W)), H = static_cast<int>(std::lround(cv.H));
    if (W < 2 || H < 2 || !(box.width() >= 4) || !(box.height() >= 4)) return;
    if (s.x.size() < 2 || s.y.size() < 2 || s.z.size() != s.x.size() * s.y.size()) return;
    double xmin = s.x.front(), xmax = s.x.back(), ymin = s.y.front(), ymax = s.y.back();
    for (double v : s.x) xmin = std::min(xmin, v), xmax = std::max(xmax, v);
    for (double v : s.y) ymin = std::min(ymin, v), ymax = std::max(ymax, v);
    if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax)) return;
    if (!(xmax > xmin)) std::tie(xmin, xmax) = nonsingular(xmin, xmax);
    if (!(ymax > ymin)) std::tie(ymin, ymax) = nonsingular(ymin, ymax);
    auto [zmin, zmax] = nonsingular(s.zmin, s.zmax);
    if (!(zmax > zmin)) return;
    if (cv.measure_only) {
        cv.ink.add(box);
        return;
    }

    const double vx0 = std::clamp(box.x0 / cv.W, 0.0, 1.0), vx1 = std::clamp(box.x1 / cv.W, 0.0, 1.0);
    const double vy0 = std::clamp(1.0 - box.y1 / cv.H, 0.0, 1.0), vy1 = std::clamp(1.0 - box.y0 / cv.H, 0.0, 1.0);
    if (!(vx1 - vx0 > 1e-3) || !(vy1 - vy0 > 1e-3)) return;

    // PLplot's streams are global: figures drawn on several threads take turns in here.
    static std::mutex plplot_mutex;
    std::lock_guard<std::mutex> plplot_lock(plplot_mutex);
    cairo_save(cv.cr);
    {
        PlStream stream;
        plsdev("extcairo");
        const double dpi = cv.scale * 72.0;
        plspage(dpi, dpi, W, H, 0, 0);
        plsexit([](const char*) -> int { return 0; });
        plinit();
        pl_cmd(PLESC_DEVINIT, cv.cr);
        // Colour 0 is the background (never painted here), colour 1 black for the box and text.
        plscol0(0, 255, 255, 255);
        plscol0(1, 0, 0, 0);
        plcol0(1);
        pladv(0);
        plvpor(vx0, vx1, vy0, vy1);
        plwind(-1.0, 1.0, -0.9, 1.6);
        // PLplot's cairo devices size text at 72 units per inch of the context, which here has
        // `scale` pixels per point: a character height of 7 points in those units.
        plschr(7.0 * cv.scale * 25.4 / 72.0 * 0.75, 1.0);
        plsmaj(0.0, 0.6);
        plsmin(0.0, 0.0);
        plwidth(0.8 * cv.scale);
        plw3d(1.0, 1.0, 1.0, xmin, xmax, ymin, ymax, zmin, zmax, s.opt.elev, s.opt.azim);
        plbox3("bntu", escape_plplot_text(xlabel).c_str(), 0.0, 0, "bntu", escape_plplot_text(ylabel).c_str(),
               0.0, 0, "bcdmntuv", escape_plplot_text(zlabel).c_str(), 0.0, 0);

        const Colormap& cm = Colormap::get(s.opt.cmap);
        std::vector<PLINT> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[i] = cm.entry(i)[0];
            g[i] = cm.entry(i)[1];
            b[i] = cm.entry(i)[2];
        }
        plscmap1(r.data(), g.data(), b.data(), 256);

        const PLINT nx = static_cast<PLINT>(s.x.size()), ny = static_cast<PLINT>(s.y.size());
        PLFLT** zz = nullptr;
        plAlloc2dGrid(&zz, nx, ny);
        for (PLINT i = 0; i < nx; ++i)
            for (PLINT j = 0; j < ny; ++j) zz[i][j] = s.z[static_cast<std::size_t>(j) * nx + i];
        // The surface is many small abutting polygons: without antialiasing they leave no
        // hairline seams, and the fill is about ten times faster.
        const cairo_antialias_t aa = cairo_get_antialias(cv.cr);
        cairo_set_antialias(cv.cr, CAIRO_ANTIALIAS_NONE);
        plsurf3d(s.x.data(), s.y.data(), zz, nx, ny, MAG_COLOR, nullptr, 0);
        cairo_set_antialias(cv.cr, aa);
        plFree2dGrid(zz, nx, ny);
    }
    cairo_restore(cv.cr);
    cv.ink.add(box);
}

}  // namespace df::plot::detail
