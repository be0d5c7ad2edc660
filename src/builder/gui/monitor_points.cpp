/*
 * Turns clicked data positions into whole image pixels and, once the window has closed, maps those
 * pixels through the image transform, the coordinate conversion and the inverse DEM transform to
 * grid cells, keeping click order.
 */
#include "builder/gui/monitor_points.hpp"

#include <cmath>

namespace df::builder {

std::optional<PixelPoint> click_to_pixel(double xdata, double ydata) {
    // Truncating towards zero turns -0.4 into pixel 0, not -1.
    const double x = std::trunc(xdata), y = std::trunc(ydata);
    constexpr double limit = 9.0e15;
    // 9e15 is below 2^53, so every whole value there is exact and fits a long long; NaN and
    // infinity fail these tests.
    if (!(std::fabs(x) < limit) || !(std::fabs(y) < limit)) return std::nullopt;
    return PixelPoint{static_cast<long long>(x), static_cast<long long>(y)};
}

std::vector<CellIndex> pixels_to_dem_cells(const std::vector<PixelPoint>& points, const Affine& image_transform,
                                           const CrsTransform& image_to_dem, const Affine& dem_transform,
                                           GridShape dem_shape, std::vector<std::size_t>* off_grid) {
    std::vector<CellIndex> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PixelPoint& p = points[i];
        const auto [X, Y] = image_transform.forward(static_cast<double>(p.x), static_cast<double>(p.y));
        const auto [Xd, Yd] = image_to_dem.apply(X, Y);
        const auto [col_f, row_f] = dem_transform.inverse(Xd, Yd);
        // For example, 2.5 rounds to 2 and 3.5 to 4; cells outside the grid are left out and only
        // their 1-based labels are recorded.
        const double col = std::nearbyint(col_f), row = std::nearbyint(row_f);  // ties to even
        if (row >= 0 && row < static_cast<double>(dem_shape.rows) && col >= 0 &&
            col < static_cast<double>(dem_shape.cols))
            out.push_back(CellIndex{static_cast<long long>(row), static_cast<long long>(col)});
        else if (off_grid)
            off_grid->push_back(i + 1);
    }
    return out;
}

std::string monitor_picture_name(const std::string& save_path) {
    return save_path.empty() ? std::string("overview.png") : save_path;
}

}  // namespace df::builder
