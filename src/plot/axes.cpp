// Axes and artists: what the drawing calls record. Drawing happens when the figure renders.
#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "plot/detail.hpp"

namespace df::plot {

namespace {

// Returns (+inf, -inf) when no value is finite, and callers detect that with isfinite on the first
// member; for example {NaN, 3, -1} gives (-1, 3).
std::pair<double, double> finite_range(const double* v, std::size_t n) {
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (std::isfinite(x)) {
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
    }
    return {lo, hi};
}

// A given vmin or vmax overrides the data range. A missing finite low end takes the high end, or
// 0, and a missing finite high end then takes the low end. For all-NaN data with no limits, the
// range (+inf, -inf) gives lo = 0 and then hi = 0; with only vmax = 5 it gives Norm{5, 5}.
Norm make_norm(std::optional<double> vmin, std::optional<double> vmax, std::pair<double, double> range) {
    double lo = vmin.value_or(range.first), hi = vmax.value_or(range.second);
    if (!std::isfinite(lo)) lo = std::isfinite(hi) ? hi : 0.0;
    if (!std::isfinite(hi)) hi = lo;
    return Norm{lo, hi};
}

void check_finite(double v, const char* what) {
    if (!std::isfinite(v)) throw InvalidValue(std::string("图表参数不是有限数：") + what);
}

}  // namespace

// Replaces the norm chosen at creation from the data range; both ends must be finite.
void ScalarMappable::set_clim(double vmin, double vmax) {
    check_finite(vmin, "vmin");
    check_finite(vmax, "vmax");
    norm_ = Norm{vmin, vmax};
}

// ---------------------------------------------------------------------------------------------

ImageLayer::ImageLayer(std::shared_ptr<Data> d) : d_(std::move(d)) {}
ImageLayer::~ImageLayer() = default;
RgbImageLayer::RgbImageLayer(std::shared_ptr<Data> d) : d_(std::move(d)) {}
RgbImageLayer::~RgbImageLayer() = default;
ContourSet::ContourSet(std::shared_ptr<Data> d) : d_(std::move(d)) {}
ContourSet::~ContourSet() = default;
const std::vector<double>& ContourSet::levels() const { return d_->levels; }
// An index past the last level gives 0 rather than an error.
std::size_t ContourSet::path_count(std::size_t i) const { return i < d_->paths.size() ? d_->paths[i].size() : 0; }

LineSeries::LineSeries(std::vector<double> x, std::vector<double> y, LineOptions opt, Color color)
    : opt_(std::move(opt)), color_(color) {
    // set_data runs in the constructor as well, so a construction with mismatched lengths throws
    // just like a later update does.
    set_data(std::move(x), std::move(y));
    zorder_ = opt_.zorder;
    label_ = opt_.label;
}

void LineSeries::set_data(std::vector<double> x, std::vector<double> y) {
    // The check comes before either vector is moved, so a failed update leaves the old x and y in
    // place.
    if (x.size() != y.size())
        throw InvalidValue("曲线的 x 与 y 长度不同：" + std::to_string(x.size()) + " 与 " + std::to_string(y.size()));
    x_ = std::move(x);
    y_ = std::move(y);
}

ScatterSeries::ScatterSeries(std::vector<double> x, std::vector<double> y, ScatterOptions opt, Color color)
    : x_(std::move(x)), y_(std::move(y)), opt_(std::move(opt)), color_(color) {
    zorder_ = opt_.zorder;
    label_ = opt_.label;
    cmap_ = &Colormap::get(opt_.cmap);
    // The colour range comes from the finite per-point values unless vmin or vmax is given; with
    // no values the range stays empty and is unused.
    norm_ = make_norm(opt_.vmin, opt_.vmax, finite_range(opt_.values.data(), opt_.values.size()));
}

// Without per-point values every point gets the one series colour. Otherwise value i is mapped
// through the norm and colour map. Either way the colour's own alpha is scaled by opt_.alpha, and
// i must be below values.size().
Color ScatterSeries::face_color(std::size_t i) const {
    if (opt_.values.empty()) return color_.with_alpha(color_.a * opt_.alpha);
    const Color c = cmap_->at(norm_(opt_.values[i]));
    return c.with_alpha(c.a * opt_.alpha);
}

TextArtist::TextArtist(double x, double y, std::string text, TextOptions opt)
    : x_(x), y_(y), text_(std::move(text)), opt_(std::move(opt)) {
    zorder_ = opt_.zorder;
}

// ---------------------------------------------------------------------------------------------

Axes::Axes(Figure& fig, Rect position, bool subplot, int nrows, int ncols, int index)
    : fig_(fig), pos_(position), impl_(std::make_unique<Impl>()) {
    impl_->subplot = subplot;
    impl_->nrows = nrows;
    impl_->ncols = ncols;
    impl_->index = index;
}

Axes::~Axes() = default;

namespace {

// Pixel centres sit on whole indices, so the image spans -0.5 to n - 0.5 in each direction; for 2
// rows and 3 columns, x runs from -0.5 to 2.5. With Origin::upper the two vertical values are
// swapped, so row 0 is drawn at the top.
Extent default_extent(std::size_t rows, std::size_t cols, Origin origin) {
    const double r = static_cast<double>(rows), c = static_cast<double>(cols);
    if (origin == Origin::upper) return Extent{-0.5, c - 0.5, r - 0.5, -0.5};
    return Extent{-0.5, c - 0.5, -0.5, r - 0.5};
}

void check_extent(const Extent& e) {
    for (double v : {e.left, e.right, e.bottom, e.top}) check_finite(v, "extent");
}

}  // namespace

ImageLayer& Axes::imshow(const Grid& values, const ImageOptions& opt) {
    if (values.empty()) throw InvalidValue("图像数据为空");
    // The grid is copied into shared ownership. The empty check here avoids making that copy for
    // nothing.
    return imshow(std::make_shared<const Grid>(values), opt);
}

ImageLayer& Axes::imshow(std::shared_ptr<const Grid> shared, const ImageOptions& opt) {
    if (!shared || shared->empty()) throw InvalidValue("图像数据为空");
    const Grid& values = *shared;
    auto d = std::make_shared<ImageLayer::Data>();
    d->values = std::move(shared);
    d->opt = opt;
    // An explicit extent wins over the index-based one; either must be finite.
    d->extent = opt.extent.value_or(default_extent(values.rows(), values.cols(), opt.origin));
    check_extent(d->extent);
    auto layer = std::make_unique<ImageLayer>(d);
    layer->zorder_ = opt.zorder;
    layer->cmap_ = &Colormap::get(opt.cmap);
    // The norm is fixed now, from the grid's finite values or the given limits, so later changes
    // to the grid's values do not rescale the colours.
    layer->norm_ = make_norm(opt.vmin, opt.vmax, finite_range(values.data(), values.size()));
    // imshow can only switch equal aspect on; it never switches it off.
    if (opt.aspect_equal) impl_->aspect_equal = true;
    // The reference stays valid after later artists are added, because the vector holds
    // unique_ptrs and reallocation moves only the pointers.
    ImageLayer& ref = *layer;
    impl_->artists.push_back(std::move(layer));
    return ref;
}

ImageLayer& Axes::imshow(const GridF& values, const ImageOptions& opt) {
    if (values.empty()) throw InvalidValue("图像数据为空");
    // A float grid is widened once to double, so every layer stores the same grid type.
    return imshow(std::make_shared<const Grid>(values.cast<double>()), opt);
}

RgbImageLayer& Axes::imshow(const ColorImage& image, const ImageOptions& opt) {
    if (image.rows == 0 || image.cols == 0) throw InvalidValue("图像数据为空");
    if (image.channels != 3 && image.channels != 4)
        throw InvalidValue("彩色图像须有 3 或 4 个通道，实际为 " + std::to_string(image.channels));
    // Each pixel holds `channels` values in sequence; for example a 2 x 3 RGB image needs exactly
    // 18 values.
    if (image.data.size() != image.rows * image.cols * image.channels) throw InvalidValue("彩色图像数据长度与形状不符");
    auto d = std::make_shared<RgbImageLayer::Data>();
    d->image = image;
    d->opt = opt;
    d->extent = opt.extent.value_or(default_extent(image.rows, image.cols, opt.origin));
    check_extent(d->extent);
    auto layer = std::make_unique<RgbImageLayer>(d);
    layer->zorder_ = opt.zorder;
    if (opt.aspect_equal) impl_->aspect_equal = true;
    RgbImageLayer& ref = *layer;
    impl_->artists.push_back(std::move(layer));
    return ref;
}

LineSeries& Axes::plot(const std::vector<double>& x, const std::vector<double>& y, const LineOptions& opt) {
    // Only series without an explicit colour take the next cycle colour and advance the cycle; an
    // explicit colour leaves the cycle where it was.
    Color c = opt.color.empty() ? cycle_color(impl_->cycle_index++) : parse_color(opt.color);
    // The marker colours are parsed only for their check; the results are discarded.
    if (!opt.markerfacecolor.empty()) parse_color(opt.markerfacecolor);
    if (!opt.markeredgecolor.empty()) parse_color(opt.markeredgecolor);
    auto line = std::make_unique<LineSeries>(x, y, opt, c);
    LineSeries& ref = *line;
    impl_->artists.push_back(std::move(line));
    return ref;
}

ScatterSeries& Axes::scatter(const std::vector<double>& x, const std::vector<double>& y, const ScatterOptions& opt) {
    if (x.size() != y.size())
        throw InvalidValue("散点的 x 与 y 长度不同：" + std::to_string(x.size()) + " 与 " + std::to_string(y.size()));
    if (!opt.values.empty() && opt.values.size() != x.size()) throw InvalidValue("散点颜色值的个数与点数不同");
    Color c;
    // Points coloured by values neither take nor advance a cycle colour, and keep a default Color.
    // The "face" edge colour is the one text not parsed.
    if (opt.values.empty()) c = opt.color.empty() ? cycle_color(impl_->cycle_index++) : parse_color(opt.color);
    if (opt.edgecolor != "face") parse_color(opt.edgecolor);
    auto s = std::make_unique<ScatterSeries>(x, y, opt, c);
    ScatterSeries& ref = *s;
    impl_->artists.push_back(std::move(s));
    return ref;
}

ContourSet& Axes::contour(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                          const ContourOptions& opt) {
    if (z.rows() < 2 || z.cols() < 2) throw InvalidValue("等值线需要至少 2 × 2 的网格，实际为 " + shape_text(z));
    if (x.size() != z.cols() || y.size() != z.rows())
        throw InvalidValue("等值线坐标长度与网格形状 " + shape_text(z) + " 不符");
    auto d = std::make_shared<ContourSet::Data>();
    d->opt = opt;
    auto xr = finite_range(x.data(), x.size());
    auto yr = finite_range(y.data(), y.size());
    if (!std::isfinite(xr.first) || !std::isfinite(yr.first)) throw InvalidValue("等值线坐标没有有限值");
    d->xmin = xr.first, d->xmax = xr.second, d->ymin = yr.first, d->ymax = yr.second;
    auto zr = finite_range(z.data(), z.size());
    // Given levels are sorted but not deduplicated. Otherwise levels are chosen over the finite z
    // range. An all-NaN z with no given levels leaves no levels, no paths, and a norm of 0 to 1.
    if (!opt.level_values.empty()) {
        d->levels = opt.level_values;
        std::sort(d->levels.begin(), d->levels.end());
    } else if (std::isfinite(zr.first)) {
        d->levels = detail::auto_levels(zr.first, zr.second, opt.levels);
    }
    auto cs = std::make_unique<ContourSet>(d);
    cs->zorder_ = opt.zorder;
    cs->cmap_ = &Colormap::get(opt.cmap);
    double lmin = d->levels.empty() ? 0.0 : d->levels.front(), lmax = d->levels.empty() ? 1.0 : d->levels.back();
    // The colour range spans the lowest to the highest level; for example, levels 2, 4 and 6 map 4
    // to the middle of the colour map.
    cs->norm_ = Norm{lmin, lmax};
    // A single colour text is parsed once, before the loop, and used for every level in place of
    // the colour map.
    const Color single = opt.colors.empty() ? Color{} : parse_color(opt.colors);
    for (double lev : d->levels) {
        d->paths.push_back(detail::contour_lines(x, y, z, lev));
        Color c = opt.colors.empty() ? cs->cmap_->at(cs->norm_(lev)) : single;
        d->colors.push_back(c.with_alpha(c.a * opt.alpha));
    }
    ContourSet& ref = *cs;
    impl_->artists.push_back(std::move(cs));
    return ref;
}

// Only records the labelling options on the contour's shared data; nothing is placed until
// rendering.
void Axes::clabel(ContourSet& cs, const ClabelOptions& opt) {
    cs.data().labelled = true;
    cs.data().clabel = opt;
}

TextArtist& Axes::text(double x, double y, const std::string& s, const TextOptions& opt) {
    check_finite(x, "x");
    check_finite(y, "y");
    // The text colour is parsed at the call, so the check happens before the artist is added.
    parse_color(opt.style.color);
    auto t = std::make_unique<TextArtist>(x, y, s, opt);
    TextArtist& ref = *t;
    impl_->artists.push_back(std::move(t));
    return ref;
}

void Axes::remove(const Artist& a) {
    auto& v = impl_->artists;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->get() != &a) continue;
        // no colour bar may keep pointing at a removed mappable
        const auto* m = dynamic_cast<const ScalarMappable*>(&a);
        if (m)
            for (const auto& ax : fig_.axes())
                if (ax->impl().colorbar && ax->impl().colorbar->mappable == m) ax->impl().colorbar.reset();
        v.erase(it);
        return;
    }
    // Reached only when no artist of this axes is `a`, which includes an artist that belongs to
    // another axes.
    throw InvalidValue("要移除的图元不属于此坐标区");
}

TextArtist& Axes::annotate(const std::string& s, double tip_x, double tip_y, double text_x, double text_y,
                           const TextOptions& opt, const ArrowOptions& arrow) {
    // Only the arrow tip is checked here; text() checks the label position and its colour.
    check_finite(tip_x, "x");
    check_finite(tip_y, "y");
    parse_color(arrow.color);
    TextArtist& t = text(text_x, text_y, s, opt);
    // The arrow fields are set after text() returns, on the artist already stored in this axes.
    t.arrow_tip = std::array<double, 2>{tip_x, tip_y};
    t.arrow = arrow;
    return t;
}

void Axes::set_title(const std::string& s, double fontsize) {
    impl_->title = s;
    impl_->title_fs = fontsize;
}
void Axes::set_xlabel(const std::string& s, double fontsize) {
    impl_->xlabel = s;
    impl_->xlabel_fs = fontsize;
}
void Axes::set_ylabel(const std::string& s, double fontsize) {
    impl_->ylabel = s;
    impl_->ylabel_fs = fontsize;
}

void Axes::set_xlim(double left, double right) {
    check_finite(left, "xlim");
    check_finite(right, "xlim");
    impl_->xlo = left;
    impl_->xhi = right;
}
void Axes::set_ylim(double bottom, double top) {
    check_finite(bottom, "ylim");
    check_finite(top, "ylim");
    impl_->ylo = bottom;
    impl_->yhi = top;
}
// Each of these one-line setters checks the value first, so a non-finite limit throws and leaves
// the stored limit unchanged.
void Axes::set_xlim_left(double v) { check_finite(v, "xlim"), impl_->xlo = v; }
void Axes::set_xlim_right(double v) { check_finite(v, "xlim"), impl_->xhi = v; }
void Axes::set_ylim_bottom(double v) { check_finite(v, "ylim"), impl_->ylo = v; }
void Axes::set_ylim_top(double v) { check_finite(v, "ylim"), impl_->yhi = v; }
// Clearing all four limits lets the range be found from the artists again when the figure renders.
void Axes::autoscale() { impl_->xlo.reset(), impl_->xhi.reset(), impl_->ylo.reset(), impl_->yhi.reset(); }

void Axes::set_aspect_equal(bool equal) { impl_->aspect_equal = equal; }
void Axes::grid(bool on, const GridOptions& opt) {
    parse_color(opt.color);
    impl_->grid_on = on;
    impl_->grid = opt;
}
void Axes::legend(const LegendOptions& opt) { impl_->legend = opt; }
void Axes::set_axis_off() { impl_->axis_on = false; }
void Axes::set_ytick_rotation(double degrees) { impl_->ytick_rotation = degrees; }
void Axes::set_xticks(const std::vector<double>& t) { impl_->xticks = t; }
void Axes::set_yticks(const std::vector<double>& t) { impl_->yticks = t; }
void Axes::set_facecolor(const std::string& color) { impl_->face = parse_color(color); }
// An explicit rectangle also clears the subplot flag set at construction.
void Axes::set_position(Rect r) {
    pos_ = r;
    impl_->subplot = false;
}

// ---------------------------------------------------------------------------------------------

Axes3D::Axes3D(Figure& fig, Rect position, bool subplot, int nrows, int ncols, int index)
    : Axes(fig, position, subplot, nrows, ncols, index) {
    is3d_ = true;
}

void Axes3D::plot_surface(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                          const SurfaceOptions& opt) {
    if (z.rows() < 2 || z.cols() < 2) throw InvalidValue("曲面需要至少 2 × 2 的网格，实际为 " + shape_text(z));
    if (x.size() != z.cols() || y.size() != z.rows())
        throw InvalidValue("曲面坐标长度与网格形状 " + shape_text(z) + " 不符");
    // Looked up only to check the colour map name; the lookup result is not kept.
    Colormap::get(opt.cmap);
    detail::SurfaceData s;
    s.opt = opt;
    // The grid is kept up to a size no picture needs more of; the panel samples it when drawn.
    constexpr int k_kept = 1024;
    // A max_samples of 1 or less means the 1024 cap, and larger values are also capped at 1024.
    const int maxs = opt.max_samples > 1 ? std::min(opt.max_samples, k_kept) : k_kept;
    auto pick = [&](std::size_t n) {
        std::vector<std::size_t> idx;
        std::size_t m = std::min<std::size_t>(n, static_cast<std::size_t>(maxs));
        // The indices are spread evenly, and the (m - 1) / 2 term rounds each to the nearest
        // index. For n = 5 and m = 3 this gives (0 + 1) / 2 = 0, (4 + 1) / 2 = 2 and (8 + 1) / 2 =
        // 4. When n is at most the cap, every index is kept.
        for (std::size_t k = 0; k < m; ++k) idx.push_back(m == 1 ? 0 : (k * (n - 1) + (m - 1) / 2) / (m - 1));
        // The ends are pinned so the sampled surface always keeps the grid's first and last rows
        // and columns.
        idx.back() = n - 1;
        idx.front() = 0;
        return idx;
    };
    auto ci = pick(z.cols()), ri = pick(z.rows());
    for (auto c : ci) s.x.push_back(x[c]);
    for (auto r : ri) s.y.push_back(y[r]);
    // The z range is taken over the whole grid, not only the sampled cells; with no finite value
    // it falls back to 0 to 1.
    auto zr = finite_range(z.data(), z.size());
    s.zmin = std::isfinite(zr.first) ? zr.first : 0.0;
    s.zmax = std::isfinite(zr.second) ? zr.second : 1.0;
    for (auto r : ri)
        for (auto c : ci) {
            double v = z(r, c);
            // Non-finite heights are drawn at the lowest height instead of leaving holes in the
            // surface.
            s.z.push_back(std::isfinite(v) ? v : s.zmin);
        }
    // Only the sampled coordinates are checked, after sampling, so a non-finite x or y that was
    // skipped does not stop the call.
    for (double v : s.x) check_finite(v, "x");
    for (double v : s.y) check_finite(v, "y");
    // Each call replaces any earlier surface on these axes.
    impl_->surface = std::move(s);
}

void Axes3D::set_zlabel(const std::string& s) { impl_->zlabel = s; }

}  // namespace df::plot
