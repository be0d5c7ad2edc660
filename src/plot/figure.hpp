// The chart library: figures with axes, images of grids, lines, scatter plots, contour lines,
// colour bars, legends, texts and 3-D surfaces, drawn with cairo and Pango (3-D panels through
// PLplot) and written as PNG or rendered into an RGBA buffer.
//
// Sizes follow the usual plotting conventions: a figure has a size in inches and a resolution
// in dots per inch; line widths, marker sizes and font sizes are in points (1/72 inch), so a
// figure drawn at another resolution keeps its look. Positions of axes are fractions of the
// figure, measured from its lower-left corner.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "plot/color.hpp"

namespace df::plot {

// ----------------------------------------------------------------------------------------------
// Process-wide chart settings

// The font families tried in order for every text (a Pango family list). The default is
// "DejaVu Sans", then "WenQuanYi Zen Hei", so that Chinese text always has a CJK font.
void set_font_families(const std::vector<std::string>& families);
std::vector<std::string> font_families();
// The family list of the Chinese charts: "SimHei" first, then "WenQuanYi Zen Hei" (SimHei is a
// Windows font; where it is missing the next family serves) and "DejaVu Sans".
std::vector<std::string> simhei_font_families();
// Negative tick labels with the ASCII hyphen-minus (true) or the minus sign U+2212 (false, the
// default).
void set_ascii_minus(bool ascii);
bool ascii_minus();

// Default figure size (6.4 x 4.8 inches) and resolution (100 dots per inch).
inline constexpr double k_default_fig_width = 6.4;
inline constexpr double k_default_fig_height = 4.8;
inline constexpr double k_default_dpi = 100.0;

// Pixel count of a length in inches at a resolution: the integer part of the product.
int pixels_for(double inches, double dpi);

// ----------------------------------------------------------------------------------------------
// Plain value types

struct Rect {  // in figure fractions, from the lower-left corner
    double left = 0.0, bottom = 0.0, width = 1.0, height = 1.0;
};

struct Extent {  // data coordinates of the image edges
    double left = 0.0, right = 1.0, bottom = 0.0, top = 1.0;
};

enum class Origin { upper, lower };  // where row 0 of an image goes

enum class HAlign { left, center, right };
enum class VAlign { top, center, baseline, bottom };

// Where the coordinates of a text or arrow are measured.
enum class Coords { data, axes_fraction, figure_fraction };

// A colour image: rows x cols x channels (3 or 4) values in 0..1, row-major, channels last.
struct ColorImage {
    std::size_t rows = 0, cols = 0, channels = 3;
    std::vector<float> data;
    float at(std::size_t r, std::size_t c, std::size_t ch) const { return data[(r * cols + c) * channels + ch]; }
};

// A rendered figure: width x height pixels, 4 bytes each (red, green, blue, alpha; straight
// alpha), rows top first. The layout of a Tk photo image block.
struct RgbaBuffer {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 4> pixel(int x, int y) const {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// ----------------------------------------------------------------------------------------------
// Options of the drawing calls (the defaults are the usual plotting defaults)

// A grid that the caller keeps alive for as long as the figure that shows it, handed to imshow
// without a copy (the pointer owns nothing).
inline std::shared_ptr<const Grid> borrowed_grid(const Grid& g) {
    return std::shared_ptr<const Grid>(std::shared_ptr<void>(), &g);
}

struct ImageOptions {
    std::string cmap = "viridis";
    std::optional<double> vmin, vmax;  // colour limits; the finite range of the data when absent
    double alpha = 1.0;
    Origin origin = Origin::upper;
    std::optional<Extent> extent;  // default: pixel centres at integer coordinates
    bool aspect_equal = true;      // make the axes' units equal (false: "auto" aspect)
    double zorder = 0.0;
};

struct TextStyle {
    double fontsize = 10.0;  // points
    std::string color = "black";
    bool bold = false;
};

// A box drawn behind a text.
struct TextBox {
    std::string facecolor = "white";
    std::string edgecolor = "none";
    double alpha = 1.0;
    double pad = 0.3;      // padding in font sizes (0.3 of the font size by default)
    bool rounded = false;  // rounded corners
    double linewidth = 1.0;
};

struct TextOptions {
    TextStyle style;
    HAlign ha = HAlign::left;
    VAlign va = VAlign::baseline;
    double rotation = 0.0;  // degrees, counter-clockwise
    Coords coords = Coords::data;
    std::optional<TextBox> box;
    bool clip = false;  // clip to the axes
    double zorder = 3.0;
    // Shift of the text from its anchor, in points (x to the right, y upwards), so that a text
    // tied to a data point keeps its distance from it at any zoom and picture size.
    double offset_x = 0.0, offset_y = 0.0;
    // Moved clear of the texts of the same axes with this flag that were drawn before it (up or
    // down by whole text heights, the nearest free place first).
    bool avoid_overlap = false;
};

struct ArrowOptions {
    std::string color = "black";
    double linewidth = 1.0;                         // points
    double head_length = 0.0;                       // points; 0: scaled from the line width
    double head_width = 0.0;                        // points; 0: scaled from the line width
    double shrink = 0.0;                            // points left free at the text end
    double tip_offset_x = 0.0, tip_offset_y = 0.0;  // shift of the tip, in points (y upwards)
};

struct LineOptions {
    std::string color;             // empty: the next colour of the axes' colour cycle
    double linewidth = 1.5;        // points
    std::string linestyle = "-";   // "-", "--", ":", "-.", "" or "none" (no line)
    std::string marker;            // "", "o", "x", "+", "s", "^", "v", "D", "*", "."
    double markersize = 6.0;       // points
    std::string markerfacecolor;   // empty: the line colour
    std::string markeredgecolor;   // empty: the line colour
    double markeredgewidth = 1.0;  // points
    double alpha = 1.0;
    std::string label;  // legend entry (none when empty)
    double zorder = 2.0;
    bool clip = true;
};

struct ScatterOptions {
    std::vector<double> values;  // colour values through cmap (one per point); empty: `color`
    std::string color;           // single face colour; empty: next colour of the cycle
    std::string cmap = "viridis";
    std::optional<double> vmin, vmax;
    double size = 36.0;  // marker area in square points
    std::string marker = "o";
    std::string edgecolor = "face";  // "face": the face colour
    double linewidth = 1.0;          // edge width in points
    double alpha = 1.0;
    std::string label;
    double zorder = 1.0;
};

struct ContourOptions {
    int levels = 7;                    // requested count when `level_values` is empty
    std::vector<double> level_values;  // explicit levels
    std::string colors;                // one colour for all lines; empty: cmap over the levels
    std::string cmap = "viridis";
    double linewidth = 1.5;  // points
    double alpha = 1.0;
    double zorder = 2.0;
};

struct ClabelOptions {
    double fontsize = 10.0;
    std::string fmt = "%1.3f";    // printf format of one double
    bool inline_ = true;          // break the line under its label
    double inline_spacing = 5.0;  // pixels left free on each side of a label
    std::string color;            // empty: the line's colour
};

struct LegendOptions {
    std::string loc = "best";  // "best", "upper right", "upper left", "lower left", "lower right",
                               // "right", "center left", "center right", "lower center",
                               // "upper center", "center"
    double fontsize = 10.0;
    double framealpha = 0.8;
};

struct GridOptions {
    std::string color = "#b0b0b0";
    double linewidth = 0.8;
    std::string linestyle = "-";
    double alpha = 1.0;
};

struct ColorbarOptions {
    std::string label;
    double shrink = 1.0;
    double fraction = 0.15;  // share of the parent axes' width taken by the bar
    double pad = 0.05;       // gap between the axes and the bar, as a share of the width
    double aspect = 20.0;    // length / thickness
};

struct SurfaceOptions {
    std::string cmap = "viridis";
    // Samples per side of the drawn surface at most; 0: as many as the picture can show (about
    // one facet per four pixels; coarser grids are interpolated, finer ones thinned).
    int max_samples = 0;
    double elev = 30.0;   // view elevation, degrees
    double azim = -60.0;  // view azimuth, degrees
};

// A text as the figure draws it: what it is and the pixel box it covers (x from the left, y from
// the top, at the figure's own resolution). Roles: "title", "suptitle", "xlabel", "ylabel",
// "zlabel", "xtick", "ytick", "ztick", "offset" (a tick multiplier), "cbar_tick", "cbar_label",
// "clabel" (a contour label), "legend" and "text" (texts and annotations).
struct DrawnText {
    std::string text;
    std::string role;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool overlaps(const DrawnText& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct SaveOptions {
    std::optional<double> dpi;  // default: the figure's own
    bool tight = false;         // crop (or grow) to the drawn content plus `pad_inches`
    double pad_inches = 0.1;
};

// ----------------------------------------------------------------------------------------------
// Artists

class Axes;
class Figure;

// Anything drawn in an axes. Handles returned by the drawing calls stay valid as long as the
// figure lives.
class Artist {
public:
    virtual ~Artist() = default;
    double zorder() const { return zorder_; }
    const std::string& label() const { return label_; }
    void set_label(std::string l) { label_ = std::move(l); }
    void set_visible(bool v) { visible_ = v; }
    bool visible() const { return visible_; }

protected:
    double zorder_ = 0.0;
    std::string label_;
    bool visible_ = true;
    friend class Axes;
};

// Something coloured through a colour map (image, scatter, contour), which a colour bar shows.
class ScalarMappable {
public:
    virtual ~ScalarMappable() = default;
    const Colormap& cmap() const { return *cmap_; }
    const Norm& norm() const { return norm_; }
    void set_clim(double vmin, double vmax);

protected:
    const Colormap* cmap_ = nullptr;
    Norm norm_;
    friend class Axes;
};

class ImageLayer;
class RgbImageLayer;
class LineSeries;
class ScatterSeries;
class ContourSet;
class TextArtist;

// ----------------------------------------------------------------------------------------------

class Axes {
public:
    Axes(Figure& fig, Rect position, bool subplot, int nrows, int ncols, int index);
    virtual ~Axes();
    Axes(const Axes&) = delete;
    Axes& operator=(const Axes&) = delete;

    // Images. A grid image maps values through a colour map (NaN is transparent); a colour
    // image shows RGB(A) values in 0..1 (NaN channels are transparent).
    ImageLayer& imshow(const Grid& values, const ImageOptions& opt = {});
    ImageLayer& imshow(const GridF& values, const ImageOptions& opt = {});
    // The same without a copy: the layer shares `values` (see borrowed_grid), which must stay
    // unchanged while the figure lives; a whole grid of a large case is tens of megabytes.
    ImageLayer& imshow(std::shared_ptr<const Grid> values, const ImageOptions& opt = {});
    RgbImageLayer& imshow(const ColorImage& image, const ImageOptions& opt = {});

    // Lines: points joined in order; a NaN coordinate breaks the line.
    LineSeries& plot(const std::vector<double>& x, const std::vector<double>& y, const LineOptions& opt = {});
    ScatterSeries& scatter(const std::vector<double>& x, const std::vector<double>& y, const ScatterOptions& opt = {});
    // Contour lines of z over the rectilinear mesh x (one value per column) and y (one per row).
    ContourSet& contour(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                        const ContourOptions& opt = {});
    void clabel(ContourSet& cs, const ClabelOptions& opt = {});

    TextArtist& text(double x, double y, const std::string& s, const TextOptions& opt = {});
    // Takes an artist drawn by this axes away (its handle is no longer valid afterwards).
    void remove(const Artist& a);
    // A text at `text_xy` with an arrow from the text to `tip`, both in data coordinates.
    TextArtist& annotate(const std::string& s, double tip_x, double tip_y, double text_x, double text_y,
                         const TextOptions& opt = {}, const ArrowOptions& arrow = {});

    void set_title(const std::string& s, double fontsize = 12.0);
    void set_xlabel(const std::string& s, double fontsize = 10.0);
    void set_ylabel(const std::string& s, double fontsize = 10.0);

    // View limits; a limit may be inverted (left > right). Unset limits follow the data.
    void set_xlim(double left, double right);
    void set_ylim(double bottom, double top);
    void set_xlim_left(double left);
    void set_xlim_right(double right);
    void set_ylim_bottom(double bottom);
    void set_ylim_top(double top);
    void autoscale();                        // forget set limits: both axes follow the data again
    std::pair<double, double> xlim() const;  // the limits as they will be drawn
    std::pair<double, double> ylim() const;

    void set_aspect_equal(bool equal);
    void grid(bool on, const GridOptions& opt = {});
    void legend(const LegendOptions& opt = {});
    void set_axis_off();                      // no frame, ticks or labels
    void set_ytick_rotation(double degrees);  // rotation of the y tick labels (centred)
    void set_xticks(const std::vector<double>& ticks);
    void set_yticks(const std::vector<double>& ticks);
    void set_facecolor(const std::string& color);

    void set_position(Rect r);
    Rect position() const { return pos_; }

    // Pixel geometry of the drawing area (after aspect and layout) at the figure's resolution:
    // x from the left, y from the top.
    struct PixelBox {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        double width() const { return x1 - x0; }
        double height() const { return y1 - y0; }
        bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    };
    PixelBox pixel_box() const;
    std::pair<double, double> data_to_pixel(double x, double y) const;
    std::pair<double, double> pixel_to_data(double px, double py) const;

    Figure& figure() { return fig_; }
    bool is_3d() const { return is3d_; }

    // internal
    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

protected:
    Figure& fig_;
    Rect pos_;
    bool is3d_ = false;
    std::unique_ptr<Impl> impl_;
    friend class Figure;
};

// A 3-D panel: one surface over a rectilinear mesh, coloured by height through a colour map.
class Axes3D : public Axes {
public:
    Axes3D(Figure& fig, Rect position, bool subplot, int nrows, int ncols, int index);
    void plot_surface(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                      const SurfaceOptions& opt = {});
    void set_zlabel(const std::string& s);
};

// ----------------------------------------------------------------------------------------------

class ImageLayer : public Artist, public ScalarMappable {
public:
    struct Data;
    explicit ImageLayer(std::shared_ptr<Data> d);
    ~ImageLayer() override;
    Data& data() { return *d_; }
    const Data& data() const { return *d_; }

private:
    std::shared_ptr<Data> d_;
};

class RgbImageLayer : public Artist {
public:
    struct Data;
    explicit RgbImageLayer(std::shared_ptr<Data> d);
    ~RgbImageLayer() override;
    const Data& data() const { return *d_; }

private:
    std::shared_ptr<Data> d_;
};

class LineSeries : public Artist {
public:
    LineSeries(std::vector<double> x, std::vector<double> y, LineOptions opt, Color color);
    // Replaces the points (the live charts refresh their lines this way).
    void set_data(std::vector<double> x, std::vector<double> y);
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    const LineOptions& options() const { return opt_; }
    const Color& color() const { return color_; }

private:
    std::vector<double> x_, y_;
    LineOptions opt_;
    Color color_;
};

class ScatterSeries : public Artist, public ScalarMappable {
public:
    ScatterSeries(std::vector<double> x, std::vector<double> y, ScatterOptions opt, Color color);
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    const ScatterOptions& options() const { return opt_; }
    Color face_color(std::size_t i) const;
    bool colormapped() const { return !opt_.values.empty(); }

private:
    std::vector<double> x_, y_;
    ScatterOptions opt_;
    Color color_;
};

class ContourSet : public Artist, public ScalarMappable {
public:
    struct Data;
    explicit ContourSet(std::shared_ptr<Data> d);
    ~ContourSet() override;
    const std::vector<double>& levels() const;
    // Number of separate line pieces drawn for a level.
    std::size_t path_count(std::size_t level_index) const;
    Data& data() { return *d_; }
    const Data& data() const { return *d_; }

private:
    std::shared_ptr<Data> d_;
};

class TextArtist : public Artist {
public:
    TextArtist(double x, double y, std::string text, TextOptions opt);
    void set_text(std::string t) { text_ = std::move(t); }
    void set_position(double x, double y) {
        x_ = x;
        y_ = y;
    }
    const std::string& text() const { return text_; }
    double x() const { return x_; }
    double y() const { return y_; }
    const TextOptions& options() const { return opt_; }
    std::optional<std::array<double, 2>> arrow_tip;  // data coordinates
    ArrowOptions arrow;

private:
    double x_, y_;
    std::string text_;
    TextOptions opt_;
};

// ----------------------------------------------------------------------------------------------

class Figure {
public:
    explicit Figure(double width_in = k_default_fig_width, double height_in = k_default_fig_height,
                    double dpi = k_default_dpi);
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    double width_in() const { return w_in_; }
    double height_in() const { return h_in_; }
    double dpi() const { return dpi_; }
    int width_px() const { return pixels_for(w_in_, dpi_); }
    int height_px() const { return pixels_for(h_in_, dpi_); }

    // New size (a window that the user resized); the axes keep their places as fractions.
    void set_size_inches(double width_in, double height_in);

    // Axes at the place `index` (1-based, row by row) of an nrows x ncols grid of equal places.
    Axes& add_subplot(int nrows = 1, int ncols = 1, int index = 1);
    Axes3D& add_subplot_3d(int nrows = 1, int ncols = 1, int index = 1);
    // Axes at an explicit place (fractions of the figure).
    Axes& add_axes(Rect r);
    const std::vector<std::unique_ptr<Axes>>& axes() const { return axes_; }
    // The axes whose drawing area holds the pixel (x from the left, y from the top), if any.
    Axes* axes_at(double px, double py);

    // A colour bar for `m` beside `parent`, taking its room from the parent's place.
    void colorbar(const ScalarMappable& m, Axes& parent, const ColorbarOptions& opt = {});

    void suptitle(const std::string& s, double fontsize = 12.0);
    void set_facecolor(const std::string& color);
    // Places the subplots so that their titles, labels, tick labels and colour bars fit.
    void tight_layout(double pad = 1.08);
    // Subplot margins as fractions of the figure (defaults 0.125, 0.9, 0.11, 0.88, 0.2, 0.2).
    void subplots_adjust(double left, double right, double bottom, double top, double wspace = 0.2,
                         double hspace = 0.2);

    // Writes the figure as PNG (complete or not at all). Throws df::IoError on failure, saying
    // why (a full disk, a missing folder, no permission).
    void save_png(const std::filesystem::path& path, const SaveOptions& opt = {});
    // The same, then hands `drawn` the picture exactly as it went into the file (straight-alpha
    // RGBA). The buffer is reused by the next figure saved on this thread: copy what you keep.
    void save_png(const std::filesystem::path& path, const SaveOptions& opt,
                  const std::function<void(const RgbaBuffer&)>& drawn);
    // Renders at the figure's resolution into a buffer.
    RgbaBuffer render_rgba();
    // Renders at the figure's resolution and returns every text drawn, in drawing order.
    std::vector<DrawnText> drawn_texts();

    // internal
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    double w_in_, h_in_, dpi_;
    std::vector<std::unique_ptr<Axes>> axes_;
    std::unique_ptr<Impl> impl_;
    friend class Axes;
};

}  // namespace df::plot
