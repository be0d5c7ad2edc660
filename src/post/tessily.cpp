// Per-frame export of thickness, speed and impact pressure.
#include "post/tessily.hpp"
#include "post/tessily_frames.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/errors.hpp"
#include "grids/fields.hpp"
#include "grids/orvath.hpp"
#include "platform/paths/paths.hpp"
#include "plot/plot.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

// The picture sink for exporters on this thread, or null when there is none. It is thread_local,
// so a DrawnFramesTo on one thread does not reroute frames drawn on another.
thread_local const DrawnFrameSink* t_drawn_sink = nullptr;

// The coordinate vectors and extent of _to_local_xy, without the mesh (which the pictures do
// not need: two grids of the full size for every frame).
LocalXY local_axes(const std::vector<double>& xo, const std::vector<double>& yo) {
    // This check comes first because front() and back() below would be undefined on an empty
    // vector.
    if (xo.empty() || yo.empty()) throw InvalidValue("坐标向量 xo 与 yo 不能为空。");
    LocalXY out;
    out.x.reserve(xo.size());
    out.y.reserve(yo.size());
    // Each coordinate is shifted so that the first one becomes zero. For example, xo = {500, 510,
    // 520} gives x = {0, 10, 20}.
    for (double v : xo) out.x.push_back(v - xo.front());
    for (double v : yo) out.y.push_back(v - yo.front());
    // The extent takes the first and last entries in their given order, not the minimum and
    // maximum, so a descending vector gives a reversed extent.
    out.extent = {out.x.front(), out.x.back(), out.y.front(), out.y.back()};
    return out;
}

}  // namespace

// Keeps the sink that was active before, so that the destructor can restore it. This is what lets
// scopes nest: the inner sink applies until it ends, and then the outer one applies again.
DrawnFramesTo::DrawnFramesTo(const DrawnFrameSink* sink) : previous_(t_drawn_sink) {
    // A null pointer and a pointer to an empty std::function both store null. write_frame then
    // takes the plain save path and never calls an empty function.
    t_drawn_sink = (sink && *sink) ? sink : nullptr;
}
DrawnFramesTo::~DrawnFramesTo() { t_drawn_sink = previous_; }

LocalXY _to_local_xy(const std::vector<double>& xo, const std::vector<double>& yo) {
    LocalXY out = local_axes(xo, yo);
    // The meshes have rows = y count and columns = x count, which matches one y per row and one x
    // per column.
    out.X = Grid(out.y.size(), out.x.size());
    out.Y = Grid(out.y.size(), out.x.size());
    for (std::size_t r = 0; r < out.y.size(); ++r)
        for (std::size_t c = 0; c < out.x.size(); ++c) {
            out.X(r, c) = out.x[c];
            out.Y(r, c) = out.y[r];
        }
    return out;
}

std::string frame_number(double t) {
    if (!std::isfinite(t)) throw InvalidValue("记录时刻不是有限数，无法生成帧编号。");
    const double whole = std::trunc(t);
    // 400 characters hold the largest finite double printed with no decimals (309 digits), so
    // snprintf cannot cut the number short.
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", std::fabs(whole));
    std::string text = digits;
    // The sign is tested after the digits are formatted from fabs, so padding goes between the
    // sign and the digits. t = -1.5 gives whole = -1, then "1", then width 3 gives "001", so the
    // result is "-001". trunc(-0.4) is -0.0, which is not below 0.0, so -0.4 gives "0000".
    const bool negative = whole < 0.0;
    const std::size_t width = negative ? 3 : 4;
    // The pad only adds characters and never cuts them. t = 12.7 gives "0012", while t = 12345
    // stays "12345".
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return negative ? "-" + text : text;
}

namespace {

// What tells the three categories apart.
struct Category {
    const char* folder;     // Results subfolder
    const char* prefix;     // file prefix
    const char* bar_label;  // colour-bar label
    const char* title_3d;   // 3-D panel title
    const char* z_label;    // 3-D vertical axis label
};

constexpr Category kThickness{"Depth", "thickness_", "Thickness (m)", "3D Thickness", "h (m)"};
constexpr Category kVelocity{"Velocity", "velocity_", "Speed (m/s)", "3D Speed", "v (m/s)"};
constexpr Category kImpact{"Impact", "impact_", "Impact (kPa)", "3D Impact", "F (kPa)"};

std::string time_title(double t) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "t = %.1f s", t);
    return buf;
}

OutputDirs category_dirs(const Category& cat, const std::optional<std::string>& out_dir) {
    // An explicit out_dir replaces the category's Results folder entirely. The png, tif and txt
    // subfolders then come from ensure_output_dirs on whichever folder was chosen.
    const std::string dir = out_dir ? *out_dir : get_results_dir(cat.folder);
    return ensure_output_dirs(dir);
}

// Draws the frame picture and writes the three files of one category. `value` is the grid that
// all three show.
void write_frame(const Category& cat, const OutputDirs& dirs, const Grid& value, double t,
                 const std::vector<double>& xo, const std::vector<double>& yo, bool draw_3d) {
    // The frame number is taken first, so a non-finite t throws before anything is drawn or
    // written.
    const std::string frame = frame_number(t);
    // This uses local_axes, not _to_local_xy, because the image extent and plot_surface need only
    // the coordinate vectors, not the two full-size meshes.
    const LocalXY local = local_axes(xo, yo);
    {
        // 18 x 9 at 150 dpi gives the 2700 x 1350 pixel picture that the header states.
        plot::Figure fig(18.0, 9.0, 150.0);
        plot::Axes& map = fig.add_subplot(1, 2, 1);
        plot::ImageOptions io;
        io.cmap = "viridis";
        // Origin lower puts grid row 0 at the bottom of the map, matching the row-0-south grids.
        io.origin = plot::Origin::lower;
        io.extent = plot::Extent{local.extent[0], local.extent[1], local.extent[2], local.extent[3]};
        io.aspect_equal = true;
        plot::ImageLayer& image = map.imshow(plot::borrowed_grid(value), io);
        map.set_title(time_title(t));
        map.set_xlabel("x (m)");
        map.set_ylabel("y (m)");
        plot::ColorbarOptions co;
        co.label = cat.bar_label;
        co.shrink = 0.6;
        fig.colorbar(image, map, co);
        if (draw_3d) {
            plot::Axes3D& surf = fig.add_subplot_3d(1, 2, 2);
            plot::SurfaceOptions so;
            so.cmap = "viridis";
            surf.plot_surface(local.x, local.y, value, so);
            surf.set_title(cat.title_3d);
            surf.set_xlabel("x (m)");
            surf.set_ylabel("y (m)");
            surf.set_zlabel(cat.z_label);
        }
        const fs::path png = fs::path(dirs.png_dir) / (cat.prefix + frame + ".png");
        // The thread's sink is read once. When one is set, it gets the same pixels that go into
        // the PNG, keyed by the file path as a string.
        if (const DrawnFrameSink* sink = t_drawn_sink) {
            fig.save_png(png, plot::SaveOptions{150.0}, [&](const plot::RgbaBuffer& px) {
                (*sink)(png.string(), px.pixels.data(), px.width, px.height);
            });
        } else {
            fig.save_png(png, plot::SaveOptions{150.0});
        }
    }
    // One reference raster path serves both the GeoTIFF and the ASCII grid, so both share its
    // grid, and -9999 marks no data in each.
    const std::string ref_tif = get_ref_tif_path();
    save_as_geotiff_like(value, (fs::path(dirs.tif_dir) / (cat.prefix + frame + ".tif")).string(), ref_tif,
                         Value(-9999));
    save_as_ascii_txt_like(value, (fs::path(dirs.txt_dir) / (cat.prefix + frame + ".txt")).string(), ref_tif,
                           Value(-9999));
}

}  // namespace

void export_thickness_frame(const Grid& h, double t, const std::vector<double>& xo, const std::vector<double>& yo,
                            const std::optional<std::string>& out_dir, bool draw_3d) {
    // The folders are resolved before write_frame, so the frame folders exist or have failed
    // before any picture is drawn.
    const OutputDirs dirs = category_dirs(kThickness, out_dir);
    write_frame(kThickness, dirs, h, t, xo, yo, draw_3d);
}

void export_velocity_frame(const Grid& h, const Grid& uh, const Grid& vh, double t, const std::vector<double>& xo,
                           const std::vector<double>& yo, const std::optional<std::string>& out_dir, bool draw_3d) {
    const OutputDirs dirs = category_dirs(kVelocity, out_dir);
    // Speed is derived from depth and the two momentum grids, and then exported like any other
    // value grid.
    const Grid spd = compute_speed(h, uh, vh);
    write_frame(kVelocity, dirs, spd, t, xo, yo, draw_3d);
}

void export_impact_frame(const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t,
                         const std::vector<double>& xo, const std::vector<double>& yo,
                         const std::optional<std::string>& out_dir, bool draw_3d) {
    const OutputDirs dirs = category_dirs(kImpact, out_dir);
    // Impact is derived from depth, the speed grid and the density rho, in kPa as the bar and axis
    // labels state.
    const Grid F = compute_impact_kpa(h, compute_speed(h, uh, vh), rho);
    write_frame(kImpact, dirs, F, t, xo, yo, draw_3d);
}

}  // namespace df
