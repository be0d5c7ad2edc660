// Speed and impact pressure derived from a saved record.
#include "grids/fields.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/user_text.hpp"

namespace df {

namespace {

void require_same_shape(const Grid& a, const Grid& b, const char* what) {
    // The message names the calling function and both shapes.
    if (!a.same_shape(b))
        throw InvalidValue(std::string(what) + "：网格形状不一致 " + shape_text(a) + " 与 " + shape_text(b) + "。");
}

}  // namespace

Grid compute_speed(const Grid& h, const Grid& uh, const Grid& vh, double h_floor) {
    require_same_shape(h, uh, "compute_speed");
    require_same_shape(h, vh, "compute_speed");
    Grid out(h.rows(), h.cols());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = h.size();
    const double* hp = h.data();
    const double* up = uh.data();
    const double* vp = vh.data();
    double* op = out.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double hk = hp[k];
        // The larger of the two, NaN when either is NaN.
        const double h_safe = (std::isnan(hk) || std::isnan(h_floor)) ? nan : (hk > h_floor ? hk : h_floor);
        const double u = up[k] / h_safe;
        const double v = vp[k] / h_safe;
        op[k] = std::sqrt(u * u + v * v);
    }
    return out;
}

namespace {

// (rho * h) * spd^2 / 1000 into `out`, which may be `spd` itself.
void impact_into(const Grid& h, const Grid& spd, double rho, Grid& out) {
    require_same_shape(h, spd, "compute_impact_kpa");
    const std::size_t n = h.size();
    const double* hp = h.data();
    const double* sp = spd.data();
    double* op = out.data();
    for (std::size_t k = 0; k < n; ++k) {
        // Each output cell is written only after its own speed has been read, so `out` may share
        // storage with `spd`.
        const double s2 = sp[k] * sp[k];
        // With rho = 1000, h = 2 and spd = 3, this gives 1000 * 2 * 9 / 1000 = 18 kPa.
        op[k] = ((rho * hp[k]) * s2) / 1000.0;
    }
}

double rho_number(const Value& rho) {
    if (!rho.is_number())
        throw InvalidValue("compute_impact_kpa：rho 必须是数字，而不是文本 '" + user_text(rho.as_text()) + "'。");
    return rho.as_double();
}

}  // namespace

Grid compute_impact_kpa(const Grid& h, const Grid& spd, double rho) {
    require_same_shape(h, spd, "compute_impact_kpa");
    Grid out(h.rows(), h.cols());
    impact_into(h, spd, rho, out);
    return out;
}

Grid compute_impact_kpa(const Grid& h, const Grid& spd, const Value& rho) {
    return compute_impact_kpa(h, spd, rho_number(rho));
}

Grid compute_impact_kpa(const Grid& h, Grid&& spd, double rho) {
    // The speed grid's storage becomes the result; the shape check happens in impact_into.
    Grid out = std::move(spd);
    impact_into(h, out, rho, out);
    return out;
}

Grid compute_impact_kpa(const Grid& h, Grid&& spd, const Value& rho) {
    return compute_impact_kpa(h, std::move(spd), rho_number(rho));
}

}  // namespace df
