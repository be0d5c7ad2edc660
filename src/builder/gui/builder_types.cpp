/*
 * Inverts the geotransform by Cramer's rule on its 2x2 linear part, and counts the nonzero cells
 * of a source mask.
 */
#include "builder/gui/builder_types.hpp"

#include <cmath>

#include "common/errors.hpp"

namespace df::builder {

std::pair<double, double> Affine::inverse(double x, double y) const {
    const double det = a * e - b * d;
    // A zero or non-finite determinant leaves no inverse.
    if (det == 0.0 || !std::isfinite(det)) throw InvalidValue("仿射变换不可逆");
    const double dx = x - c, dy = y - f;
    return {(e * dx - b * dy) / det, (a * dy - d * dx) / det};
}

std::size_t count_cells(const SourceMask& mask) {
    std::size_t n = 0;
    for (auto v : mask.values()) n += v != 0;
    return n;
}

}  // namespace df::builder
