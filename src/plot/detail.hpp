// Internal structures of the chart library, shared by its source files only.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <optional>
#include <string>
#include <vector>

#include "plot/figure.hpp"

namespace df::plot::detail {

struct Box {  // pixels, y down
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = false;
    static Box of(double x0, double y0, double x1, double y1) { return Box{x0, y0, x1, y1, true}; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    void add(const Box& o);
    void add_point(double x, double y);
};

// Drawing state of one rendering pass.
struct Canvas {
    // When set, every text drawn (not only measured) is recorded here with its role and box.
    std::vector<DrawnText>* texts = nullptr;
    cairo_t* cr = nullptr;
    PangoContext* pango = nullptr;
    double scale = 1.0;   // pixels per point
    double W = 0, H = 0;  // figure size in pixels at this resolution
    bool measure_only = false;
    Box ink;  // union of everything drawn (for tight saving)

    double pt(double points) const { return points * scale; }
};

void set_color(cairo_t* cr, const Color& c, double alpha_mul = 1.0);

// ---- text -------------------------------------------------------------------------------------

struct TextSpec {
    std::string text;
    double fontsize = 10.0;  // points
    bool bold = false;
    Color color{0, 0, 0, 1};
    HAlign ha = HAlign::left;
    VAlign va = VAlign::baseline;
    double rotation = 0.0;      // degrees counter-clockwise
    const char* role = "text";  // what the text is, for the record of drawn texts
};

// Draws (or only measures, with canvas.measure_only) a text anchored at (x, y) pixels; returns
// the pixel box that it covers. `box` draws a background box behind it.
Box draw_text(Canvas& cv, const TextSpec& t, double x, double y, const TextBox* box = nullptr);
// Width and height of a text in pixels, unrotated.
std::pair<double, double> text_size(Canvas& cv, const std::string& text, double fontsize, bool bold = false);

// ---- ticks ------------------------------------------------------------------------------------

struct Ticks {
    std::vector<double> values;  // inside the view
    std::vector<std::string> labels;
    std::string offset;  // multiplier text ("1e6") or empty
};
// Tick values for a view vmin..vmax (either order) with at most about `nbins` intervals.
std::vector<double> nice_ticks(double vmin, double vmax, int nbins, int min_n_ticks = 2);
Ticks make_ticks(double vmin, double vmax, int nbins, const std::optional<std::vector<double>>& fixed);
std::string minus_fix(const std::string& s);
// Expands an empty or degenerate range the way the usual plotting libraries do.
std::pair<double, double> nonsingular(double lo, double hi);

// ---- contour ----------------------------------------------------------------------------------

using Polyline = std::vector<std::array<double, 2>>;
// Contour lines of z at `level` over the rectilinear mesh (x per column, y per row).
std::vector<Polyline> contour_lines(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                                    double level);
std::vector<double> auto_levels(double zmin, double zmax, int n);

// ---- 3-D --------------------------------------------------------------------------------------

struct SurfaceData {
    std::vector<double> x, y;  // sampled mesh
    std::vector<double> z;     // y.size() rows x x.size() cols, NaN replaced
    double zmin = 0, zmax = 1;
    SurfaceOptions opt;
};
void draw_surface_panel(Canvas& cv, const Box& box, const SurfaceData& s, const std::string& xlabel,
                        const std::string& ylabel, const std::string& zlabel);
std::string escape_plplot_text(const std::string& s);

}  // namespace df::plot::detail

namespace df::plot {

struct ImageLayer::Data {
    std::shared_ptr<const Grid> values;  // never null
    ImageOptions opt;
    Extent extent;
    // Colour-mapped pixels, cached until the norm or colour map changes.
    std::vector<std::uint32_t> argb;
    Norm cached_norm{0, 0};
    const Colormap* cached_cmap = nullptr;
};

struct RgbImageLayer::Data {
    ColorImage image;
    ImageOptions opt;
    Extent extent;
    std::vector<std::uint32_t> argb;
};

struct ContourSet::Data {
    std::vector<double> levels;
    std::vector<std::vector<detail::Polyline>> paths;  // per level
    std::vector<Color> colors;                         // per level
    ContourOptions opt;
    double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
    bool labelled = false;
    ClabelOptions clabel;
};

struct Axes::Impl {
    std::vector<std::unique_ptr<Artist>> artists;
    std::string title, xlabel, ylabel, zlabel;
    double title_fs = 12.0, xlabel_fs = 10.0, ylabel_fs = 10.0;
    std::optional<double> xlo, xhi, ylo, yhi;
    bool aspect_equal = false;
    bool grid_on = false;
    GridOptions grid;
    std::optional<LegendOptions> legend;
    bool axis_on = true;
    double ytick_rotation = 0.0;
    std::optional<std::vector<double>> xticks, yticks;
    Color face{1, 1, 1, 1};
    std::size_t cycle_index = 0;
    bool subplot = false;
    int nrows = 1, ncols = 1, index = 1;
    struct ColorbarSpec {
        const ScalarMappable* mappable = nullptr;
        ColorbarOptions opt;
    };
    std::optional<ColorbarSpec> colorbar;
    std::optional<detail::SurfaceData> surface;

    // Layout results (pixels at the figure's own resolution are derived by scaling).
    detail::Box slot_frac;  // figure fractions, y up (x0,y0 = left,bottom)
};

struct Figure::Impl {
    Color face{1, 1, 1, 1};
    std::string suptitle;
    double suptitle_fs = 12.0;
    double left = 0.125, right = 0.9, bottom = 0.11, top = 0.88, wspace = 0.2, hspace = 0.2;
};

}  // namespace df::plot
