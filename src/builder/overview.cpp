/*
 * Draws one case's overview picture without a window. The image is shown with its origin at the
 * top and the axes hidden, under a title carrying the depth. Limits pin the whole image with row 0
 * at the top, and the north arrow, the source outline with its depth label and the numbered
 * monitor points are drawn over it. The figure is saved at 300 dpi with a tight box. The path
 * overload reads the display image first and then delegates.
 */
#include "builder/overview.hpp"

#include "builder/gui/map_toolkit.hpp"
#include "builder/rasters.hpp"
#include "common/numtext.hpp"
#include "plot/figure.hpp"

namespace df::builder {

std::string overview_title(double h_value) { return "overview (hmax=" + general_text(h_value) + " m)"; }

void render_overview(const std::string& image_path, const std::optional<SourceOutline>& coords_image, double h_value,
                     const std::vector<PixelPoint>& monitor_points_img, const std::filesystem::path& out_png) {
    const DisplayRaster raster = read_rgb_for_display(image_path);
    render_overview(raster.image, coords_image, h_value, monitor_points_img, out_png);
}

void render_overview(const DisplayImage& image, const std::optional<SourceOutline>& coords_image, double h_value,
                     const std::vector<PixelPoint>& monitor_points_img, const std::filesystem::path& out_png) {
    const auto H = static_cast<double>(image.rows);
    const auto W = static_cast<double>(image.cols);
    // The figure is 12 x 10 inches; the saved pixel size follows from the 300 dpi below.
    plot::Figure fig(12.0, 10.0);
    plot::Axes& ax = fig.add_subplot();
    plot::ImageOptions io;
    io.origin = plot::Origin::upper;
    ax.imshow(to_color_image(image), io);
    ax.set_axis_off();
    ax.set_title(overview_title(h_value));
    // Fixing the limits after imshow keeps the view on the image even where the outline or the
    // points reach past its edges.
    ax.set_xlim(0.0, W);
    ax.set_ylim(H, 0.0);

    ArtistList artists;
    draw_north_arrow(ax, image.rows, image.cols);
    draw_source_box(ax, coords_image, h_value, artists);
    draw_monitor_points(ax, monitor_points_img, artists);

    plot::SaveOptions so;
    so.dpi = 300.0;
    so.tight = true;
    fig.save_png(out_png, so);
}

}  // namespace df::builder
