// Overlay frames: thickness, speed and impact pressure of every record drawn over the case's
// terrain, and one GIF per category.
#include "platform/overlay/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gdal.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "common/task_pool.hpp"
#include "grids/fields.hpp"
#include "platform/paths/paths.hpp"
#include "post/tessily.hpp"
#include "post/zephane.hpp"
#include "solver/talvo.hpp"
#include "stats/background.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

struct Category {
    const char* folder;  // under Results/Overlay
    const char* stem;    // file names: <stem>_overlay_<frame>.png, <stem>_overlay.gif
    const char* title;   // title before the time
    const char* clabel;  // colour-bar label
};

constexpr Category kCategories[3] = {
    {"Thickness", "thickness", "Thickness", "Thickness (m)"},
    {"Velocity", "velocity", "Speed", "Speed (m/s)"},
    {"Impact", "impact", "Impact", "Impact (kPa)"},
};

// Frame size: 6 x 5 inches at 150 dots per inch (900 x 750 pixels); the background is placed at
// about that many pixels across.
constexpr double kWidthIn = 6.0, kHeightIn = 5.0, kDpi = 150.0;
constexpr int kMapPixels = 900;

std::string one_decimal(double t) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.1f", t);
    return buf;
}

// The cells worth showing: positive finite values; the rest (zero, negative, NaN) transparent.
// Made in place: the grid is not needed afterwards.
Grid shown_values(Grid&& g) {
    for (double& v : g.values())
        if (!(v > 0.0 && std::isfinite(v))) v = std::numeric_limits<double>::quiet_NaN();
    return std::move(g);
}

// Largest positive finite value of a grid; 0 when there is none.
double largest(const Grid& g) {
    double m = 0.0;
    for (double v : g.values())
        if (v > m && std::isfinite(v)) m = v;
    return m;
}

// The three value grids of one record, made for the job that needs them (the momenta only
// while the speed is made).
struct RecordFields {
    Grid h, speed, impact;
};
RecordFields fields_of(const Talvo2D& sim, std::size_t i) {
    RecordFields f;
    f.h = sim.h_record.grid(i);
    {
        const Grid uh = sim.uh_record.grid(i);
        const Grid vh = sim.vh_record.grid(i);
        f.speed = compute_speed(f.h, uh, vh);
    }
    f.impact = compute_impact_kpa(f.h, f.speed, sim.rho);
    return f;
}

// Where the values lie: the reference DEM's bounds when it exists and has the grid's size;
// otherwise the cells of the coordinate vectors (lower-left corners), without background.
struct Placement {
    Extent extent;
    bool on_reference = false;
};

Placement place_values(const std::string& ref_tif, std::size_t rows, std::size_t cols, const std::vector<double>& xo,
                       const std::vector<double>& yo) {
    Placement p;
    std::string reason;
    try {
        const gdal::Dataset ds = gdal::open_raster(ref_tif, "无法打开");
        const auto ds_rows = static_cast<std::size_t>(ds->GetRasterYSize());
        const auto ds_cols = static_cast<std::size_t>(ds->GetRasterXSize());
        if (ds_rows != rows || ds_cols != cols) {
            reason = "其大小 " + shape_text(ds_rows, ds_cols) + " 与网格 " + shape_text(rows, cols) + " 不同";
        } else {
            double gt[6] = {0, 1, 0, 0, 0, 1};
            ds->GetGeoTransform(gt);
            p.extent.left = gt[0];
            p.extent.right = gt[0] + gt[1] * static_cast<double>(cols);
            p.extent.top = gt[3];
            p.extent.bottom = gt[3] + gt[5] * static_cast<double>(rows);
            p.on_reference = true;
            return p;
        }
    } catch (const NotFound&) {
        reason = "文件不存在";
    } catch (const Error& e) {
        reason = e.what();
    }
    print_line("⚠️ 参考 DEM 不可用（" + ref_tif + "：" + reason + "），叠加图按网格坐标绘制，不带背景。");
    auto span = [](const std::vector<double>& v, std::size_t n) {
        const double step = v.size() >= 2 ? v[1] - v[0] : 1.0;
        const double first = v.empty() ? 0.0 : v.front();
        return std::pair<double, double>{first, first + step * static_cast<double>(n)};
    };
    std::tie(p.extent.left, p.extent.right) = span(xo, cols);
    std::tie(p.extent.bottom, p.extent.top) = span(yo, rows);
    return p;
}

}  // namespace

void render_overlays_and_gifs(const Talvo2D& sim, const std::vector<double>& xo, const std::vector<double>& yo,
                              const std::vector<double>& t_list, double duration, bool global_norm) {
    if (!std::isfinite(duration) || duration < 0.0)
        throw InvalidValue("叠加动画的帧时长须为不小于 0 的有限秒数，而不是 " + one_decimal(duration) + "。");
    const std::size_t n = std::min({t_list.size(), sim.h_record.size(), sim.uh_record.size(), sim.vh_record.size()});
    if (n == 0) {
        print_line("⚠️ 没有运行记录，未生成叠加帧与叠加动画。");
        return;
    }

    // One frame per frame number: of records that share one, the later stays (as in the other
    // frame folders).
    std::map<std::string, std::size_t> last_of_key;
    for (std::size_t i = 0; i < n; ++i) last_of_key[frame_number(t_list[i])] = i;
    std::vector<std::size_t> frames;
    for (const auto& [key, i] : last_of_key) frames.push_back(i);
    std::sort(frames.begin(), frames.end());
    const std::size_t rows = sim.h_record.rows(frames.front()), cols = sim.h_record.cols(frames.front());
    for (std::size_t i : frames)
        if (sim.h_record.rows(i) != rows || sim.h_record.cols(i) != cols)
            throw InvalidValue("运行记录的网格大小不一致：" + shape_text(sim.h_record.rows(i), sim.h_record.cols(i)) +
                               " 与 " + shape_text(rows, cols) + "。");
    // A job holds at most four grids at once (the thickness, the momenta and the speed made of
    // them) and then the painter's colour-mapped pixels (half a grid).
    const unsigned threads = threads_within_memory(5 * rows * cols * sizeof(double), 0);

    std::string png_dirs[3];
    const std::string overlay_dir = get_results_dir("Overlay");
    for (int c = 0; c < 3; ++c)
        png_dirs[c] = ensure_output_dirs((fs::path(overlay_dir) / kCategories[c].folder).string()).png_dir;

    // The terrain, placed once for all frames.
    const std::string ref_tif = get_ref_tif_path();
    const Placement place = place_values(ref_tif, rows, cols, xo, yo);
    std::optional<Background> background;
    if (place.on_reference) {
        const std::string image_tif = get_image_tif_path();
        background = load_map_background(fs::exists(image_tif) ? image_tif : ref_tif, ref_tif, kMapPixels);
    }
    const MapPainter painter(background ? &*background : nullptr);
    background.reset();

    // One colour range per category over all frames.
    double global_max[3] = {0.0, 0.0, 0.0};
    if (global_norm) {
        std::vector<std::array<double, 3>> maxima(frames.size());
        shared_pool().run(
            frames.size(),
            [&](std::size_t k) {
                const RecordFields f = fields_of(sim, frames[k]);
                maxima[k] = {largest(f.h), largest(f.speed), largest(f.impact)};
            },
            threads);
        for (const auto& m : maxima)
            for (int c = 0; c < 3; ++c) global_max[c] = std::max(global_max[c], m[c]);
    }

    // The frames, on all cores; their lines in record order.
    std::mutex print_mu;
    std::vector<std::string> lines(frames.size());
    std::vector<bool> done(frames.size(), false);
    std::size_t next_line = 0;
    shared_pool().run(
        frames.size(),
        [&](std::size_t k) {
            const std::size_t i = frames[k];
            const double t = t_list[i];
            const std::string key = frame_number(t);
            RecordFields f = fields_of(sim, i);
            Grid* grids[3] = {&f.h, &f.speed, &f.impact};
            for (int c = 0; c < 3; ++c) {
                const Category& cat = kCategories[c];
                ValueMapStyle style;
                style.width_in = kWidthIn;
                style.height_in = kHeightIn;
                style.dpi = kDpi;
                style.title = std::string(cat.title) + ", t = " + one_decimal(t) + " s";
                style.clabel = cat.clabel;
                const double top = global_norm ? global_max[c] : largest(*grids[c]);
                style.vmax = top > 0.0 ? top : 1.0;
                const std::string png =
                    (fs::path(png_dirs[c]) / (std::string(cat.stem) + "_overlay_" + key + ".png")).string();
                // Each grid is drawn last and freed once drawn.
                painter.draw(shown_values(std::move(*grids[c])), place.extent, style, png);
            }
            std::lock_guard<std::mutex> lock(print_mu);
            lines[k] = "✅ 叠加帧已输出：" + key + "（t = " + one_decimal(t) + " s）";
            done[k] = true;
            while (next_line < frames.size() && done[next_line]) print_line(lines[next_line++]);
        },
        threads);

    for (const Category& cat : kCategories)
        generate_gif_from_folder_pil((fs::path(overlay_dir) / cat.folder).string(),
                                     std::string(cat.stem) + "_overlay.gif", std::string(cat.stem) + "_overlay_",
                                     duration);
}

}  // namespace df
