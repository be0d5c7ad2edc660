/*
 * Runs the case builder's two interactive map windows. Each function builds a full-window figure
 * of the display image with a north arrow and zoom and pan, hands it to a MapWindow, wires the
 * window's events to handlers, blocks in `win.run` until the window closes, and then turns what
 * was collected into its result. In the source-area window, presses, motion, release and Escape
 * drive a PolygonTool whose finished polygon goes to a SourceAreaSession, and the tool is redrawn
 * as an overlay after each change. A Tk button lets the session take polygons from a shapefile
 * instead, which retires the tool. The monitor window records left clicks as image pixels and maps
 * them to DEM cells only after the window has closed.
 */
#include "builder/gui/windows.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "builder/gui/feature_picker.hpp"
#include "builder/gui/map_toolkit.hpp"
#include "builder/gui/map_window.hpp"
#include "builder/gui/monitor_points.hpp"
#include "builder/gui/polygon_tool.hpp"
#include "builder/gui/shp_mask.hpp"
#include "builder/gui/source_area.hpp"
#include "builder/gui/windows_testing.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "plot/figure.hpp"
#include "tk/tk.hpp"

namespace df::builder {

namespace {

// Both windows use the same dots per inch for the figure and the window, so the figure's inch size
// becomes its on-screen pixel size; `k_base` goes with it into `auto_figsize`.
constexpr double k_dpi = 100.0;
constexpr double k_base = 15.0;

const char* const k_source_title =
    "物源区圈选（右键结束 | 滚轮缩放 | 中/右键拖动平移 | 也可点按钮选 shp | 结束后关闭窗口）";
const char* const k_monitor_title = "监测点选择（左键添加 | 右键保存退出 | 滚轮缩放 | 中/右键拖动平移）";

// The file dialog of the shapefile button, on a hidden topmost root window of its own.
std::string pick_shp_dialog() {
    // When a test has set the pick_shp hook, its result replaces the dialog and no Tk interpreter
    // is created.
    if (const auto& hook = testing_hooks::pick_shp()) return hook();
    tk::Interp root;
    // The root is withdrawn so that only the dialog is shown; the path Tk returns is passed back
    // unchanged.
    root.call({"wm", "withdraw", "."});
    root.try_call({"wm", "attributes", ".", "-topmost", 1});
    return root.call({"tk_getOpenFile", "-title", "选择物源区 shp 文件", "-filetypes",
                      tk::list({tk::list({"Shapefile", tk::list({"*.shp"})})})});
}

// Asks Tk's `winfo` for one integer measure of `window`; a reply that is not an integer throws
// Failure, and the value is narrowed to int.
int pixels(tk::Interp& tk, const char* what, const char* window) {
    std::int64_t v = 0;
    if (!parse_int(tk.call({"winfo", what, window}), v)) throw Failure("Tk 返回了非整数");
    return static_cast<int>(v);
}

// The shapefile button over the lower-right corner of the image: its right and bottom edges at
// 0.98 of the window's width and height, 0.2 of the width wide and 0.05 of the height high, but
// never smaller than its label needs; the window cannot be made smaller than the button.
void place_shp_button(tk::Interp& tk, int width, int height) {
    // Worked example: in an 800 x 600 window the button is max(160, reqwidth) wide and max(30,
    // reqheight) high.
    const int need_w = pixels(tk, "reqwidth", ".shp"), need_h = pixels(tk, "reqheight", ".shp");
    const int w = std::max(static_cast<int>(std::lround(0.2 * width)), need_w);
    const int h = std::max(static_cast<int>(std::lround(0.05 * height)), need_h);
    tk.call({"place", ".shp", "-relx", 0.98, "-rely", 0.98, "-anchor", "se", "-width", w, "-height", h});
}

void make_shp_button(MapWindow& win) {
    tk::Interp& tk = win.tk();
    tk.call({"ttk::button", ".shp", "-text", "使用已有物源区 (shp)", "-command", "keswal_use_shp"});
    const int need_w = pixels(tk, "reqwidth", ".shp"), need_h = pixels(tk, "reqheight", ".shp");
    // The button's right and bottom edges sit at 0.98 of the window, so the window must be at
    // least need / 0.98 to hold it; for example, need_w 150 gives ceil(153.06) + 1 = 155 pixels.
    tk.call({"wm", "minsize", ".", static_cast<int>(std::ceil(need_w / 0.98)) + 1,
             static_cast<int>(std::ceil(need_h / 0.98)) + 1});
    // The button is placed once at the figure's starting pixel size and again on every resize; the
    // handler holds `win` by reference, which lives until select_source_mask returns.
    place_shp_button(tk, win.figure().width_px(), win.figure().height_px());
    win.on_resized([&win](int w, int h) { place_shp_button(win.tk(), w, h); });
}

}  // namespace

std::optional<SourceSelection> select_source_mask(const DisplayRaster& image, GridShape dem_shape,
                                                  const Affine& dem_transform, const Crs& dem_crs) {
    // The session holds the DEM's grid, transform and coordinate system together with the image's
    // transform and coordinate system, so that it can turn an image-pixel polygon into a DEM mask.
    SourceAreaSession session(SourceAreaContext{dem_shape, dem_transform, dem_crs, image.transform, image.crs});

    const std::size_t H = image.image.rows, W = image.image.cols;
    const auto figsize = auto_figsize(H, W, k_base, k_dpi);
    plot::Figure fig(figsize.first, figsize.second, k_dpi);
    plot::Axes& ax = fig.add_axes(plot::Rect{0.0, 0.0, 1.0, 1.0});
    MapWindow win(fig, k_dpi);
    win.center(figsize, k_dpi);
    win.set_title(k_source_title);
    show_image_full_figure(ax, image.image);
    draw_north_arrow(ax, H, W);
    install_zoom_pan(win, ax);

    // Maps data coordinates (image pixels) to canvas pixels; the same mapping serves the tool, the
    // overlay and `win.run`.
    auto to_canvas = [&ax](double x, double y) { return ax.data_to_pixel(x, y); };
    PolygonTool tool([&session](const std::vector<ImagePoint>& v) { session.on_select(v); }, to_canvas);
    // Rebuilds the overlay from the tool's state. A hidden tool clears it. Otherwise each vertex
    // becomes both a point of the line and a handle, and while the polygon is still open the line
    // runs on to the cursor as a rubber band.
    auto refresh_tool = [&]() {
        if (!tool.visible()) {
            win.set_overlay({}, false, {});
            return;
        }
        std::vector<std::pair<double, double>> line, handles;
        for (const ImagePoint& p : tool.vertices()) {
            line.push_back(to_canvas(p.x, p.y));
            handles.push_back(line.back());
        }
        if (!tool.completed() && tool.cursor() && !line.empty())
            line.push_back(to_canvas(tool.cursor()->x, tool.cursor()->y));
        win.set_overlay(line, tool.completed(), handles);
    };
    // Zoom and pan move every vertex on the canvas, so the overlay is recomputed after each
    // redraw.
    win.on_redrawn(refresh_tool);
    win.on_press([&](int button, double x, double y) {
        // Presses outside the image axes are ignored. The tool's handlers return true only when
        // its state changed, and only then is the overlay rebuilt.
        if (fig.axes_at(x, y) != &ax) return;
        const auto [xd, yd] = ax.pixel_to_data(x, y);
        if (tool.press(button, ImagePoint{xd, yd}, {x, y})) refresh_tool();
    });
    win.on_motion([&](double x, double y) {
        const auto [xd, yd] = ax.pixel_to_data(x, y);
        if (tool.motion(ImagePoint{xd, yd}, {x, y})) refresh_tool();
    });
    win.on_release([&](int button, double, double) {
        if (tool.release(button)) refresh_tool();
    });
    win.on_escape([&]() {
        if (tool.escape()) refresh_tool();
    });

    ArtistList shp_artists;
    bool picking = false;  // the feature picker runs its own loop: a second press waits for it
    // This command name must match the `-command` of the button made in make_shp_button; it is
    // registered before that button exists.
    win.tk().command("keswal_use_shp", [&](const tk::Args&) {
        if (picking) return;
        picking = true;
        // Clears `picking` when the handler's scope ends, including when use_shapefile throws, so
        // the button works again afterwards.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{picking};
        ShapefileDialogs dialogs;
        dialogs.pick_shp = pick_shp_dialog;
        dialogs.choose = [](const FeatureTable& t, const std::string& title) {
            return choose_features_from_shp(t, title);
        };
        // Runs once a shapefile outline is accepted. The tool is disconnected and hidden so that
        // later clicks draw nothing, the drawn overlay is cleared, and the outline is drawn
        // instead.
        session.use_shapefile(dialogs, [&](const SourceOutline& outline) {
            tool.disconnect();
            tool.hide();
            win.set_overlay({}, false, {});
            draw_source_box(ax, outline, std::nullopt, shp_artists);
            win.redraw_idle();
        });
    });
    make_shp_button(win);

    // Blocks until the window is closed; only after that does the session produce the selection.
    win.run(to_canvas);
    return session.finish();
}

MonitorSelection select_monitor_points(const DisplayRaster& image, GridShape dem_shape, const Affine& dem_transform,
                                       const Crs& dem_crs, const std::optional<SourceOutline>& coords_image,
                                       std::optional<double> h_value, const std::string& save_path) {
    // Built before the window opens, so that a missing coordinate system cannot lose the clicks.
    const CrsTransform image_to_dem(image.crs, dem_crs, "影像", "DEM");

    // H and W are the image's rows and columns; they size the figure and place the north arrow.
    const std::size_t H = image.image.rows, W = image.image.cols;
    const auto figsize = auto_figsize(H, W, k_base, k_dpi);
    plot::Figure fig(figsize.first, figsize.second, k_dpi);
    plot::Axes& ax = fig.add_axes(plot::Rect{0.0, 0.0, 1.0, 1.0});
    MapWindow win(fig, k_dpi);
    win.center(figsize, k_dpi);
    win.set_title(k_monitor_title);
    show_image_full_figure(ax, image.image);
    install_zoom_pan(win, ax);
    // Together with the y limits from H down to 0, this shows the whole image with row 0 at the
    // top.
    ax.set_xlim(0.0, static_cast<double>(W));
    ax.set_ylim(static_cast<double>(H), 0.0);

    ArtistList artists;
    draw_north_arrow(ax, H, W);
    // Draws the given source outline with its h_value label when one is passed, so the user sees
    // the chosen area while picking points.
    draw_source_box(ax, coords_image, h_value, artists);
    // Queues a redraw so that the arrow and the outline appear on the first paint.
    win.redraw_idle();

    MonitorSelection out;
    win.on_press([&](int button, double x, double y) {
        if (fig.axes_at(x, y) != &ax) return;
        // A left click is kept only when click_to_pixel accepts it; the accepted point is appended
        // and labelled with its 1-based count, for example 3 for the third accepted click.
        if (button == 1) {
            const auto [xd, yd] = ax.pixel_to_data(x, y);
            const auto p = click_to_pixel(xd, yd);
            if (!p) return;
            out.monitor_points_img.push_back(*p);
            draw_monitor_point(ax, *p, out.monitor_points_img.size(), artists);
            win.redraw_idle();
        } else if (button == 3) {
            plot::SaveOptions so;
            so.dpi = 300.0;
            so.tight = true;
            fig.save_png(monitor_picture_name(save_path), so);
            win.close();
        }
    });

    win.run([&ax](double x, double y) { return ax.data_to_pixel(x, y); });
    win.clear_press_handlers();
    // Runs after the window has closed. The clicked pixels go through the image transform and then
    // the image-to-DEM transformation into DEM cells, and off_grid collects the labels of clicks
    // that fall outside the grid.
    out.dem_indices = pixels_to_dem_cells(out.monitor_points_img, image.transform, image_to_dem, dem_transform,
                                          dem_shape, &out.off_grid);
    return out;
}

}  // namespace df::builder
