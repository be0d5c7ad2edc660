/*
 * Builds a source thickness grid from a mask. Each set cell gets its exact Euclidean distance to
 * the nearest unset cell, found by two one-dimensional lower-envelope passes: down the columns,
 * then along the rows. Thickness is then h_max * (1 - exp(-4 d / d_max)): zero outside the mask,
 * rising toward the most interior cell. A mask with no set cell gives all zeros, and a mask with
 * no unset cell is filled with the peak value.
 */
#include "builder/thickness.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace df::builder {

namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();

// Lower envelope of parabolas (Felzenszwalb and Huttenlocher): out[q] = min_p (q - p)^2 + f[p],
// exact for the integer inputs used here. f may hold +infinity.
void distance_1d(const std::vector<double>& f, std::vector<double>& out, std::vector<std::size_t>& v,
                 std::vector<double>& z) {
    // `v` holds the positions of the parabolas on the envelope and `z` the boundaries between
    // them; the caller reuses all three buffers. Infinite samples add no parabola, and if every
    // sample is infinite, `out` stays infinite.
    const std::size_t n = f.size();
    out.assign(n, k_inf);
    v.assign(n, 0);
    z.assign(n + 1, 0.0);
    std::size_t k = 0;
    bool any = false;
    for (std::size_t q = 0; q < n; ++q) {
        if (std::isinf(f[q])) continue;
        if (!any) {
            any = true;
            k = 0;
            v[0] = q;
            z[0] = -k_inf;
            z[1] = k_inf;
            continue;
        }
        const double fq = f[q] + static_cast<double>(q) * static_cast<double>(q);
        double s = 0.0;
        for (;;) {
            const double p = static_cast<double>(v[k]);
            // `s` is where the parabola from q crosses the one from v[k]. Parabolas whose range it
            // covers are dropped before q is appended.
            s = (fq - (f[v[k]] + p * p)) / (2.0 * (static_cast<double>(q) - p));
            if (s <= z[k] && k > 0) {
                --k;
                continue;
            }
            break;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = k_inf;
    }
    if (!any) return;
    k = 0;
    // A second sweep moves k forward to the parabola whose range holds q and evaluates it there.
    for (std::size_t q = 0; q < n; ++q) {
        while (z[k + 1] < static_cast<double>(q)) ++k;
        const double d = static_cast<double>(q) - static_cast<double>(v[k]);
        out[q] = d * d + f[v[k]];
    }
}

}  // namespace

Grid squared_distance_to_outside(const SourceMask& mask) {
    const std::size_t rows = mask.rows(), cols = mask.cols();
    Grid d2(rows, cols, 0.0);
    std::vector<double> f, out, z;
    std::vector<std::size_t> v;
    // Along the columns first, then along the rows.
    f.resize(rows);
    for (std::size_t c = 0; c < cols; ++c) {
        // Unset cells are 0 and set cells infinite, so each column gets the squared vertical
        // distance to its nearest unset cell, or infinity when there is none; the row pass then
        // combines the columns.
        for (std::size_t r = 0; r < rows; ++r) f[r] = mask(r, c) ? k_inf : 0.0;
        distance_1d(f, out, v, z);
        for (std::size_t r = 0; r < rows; ++r) d2(r, c) = out[r];
    }
    f.resize(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) f[c] = d2(r, c);
        distance_1d(f, out, v, z);
        for (std::size_t c = 0; c < cols; ++c) d2(r, c) = out[c];
    }
    return d2;
}

// This is the value at d = d_max: h_max * (1 - e^-4), about 0.982 * h_max; for example, h_max 2
// gives about 1.963.
float peak_thickness(double h_max) { return static_cast<float>(h_max * (1.0 - std::exp(-4.0 * 1.0))); }

GridF apply_parabolic_thickness(const SourceMask& mask, double h_max) {
    GridF h(mask.rows(), mask.cols(), 0.0f);
    bool any_set = false, any_outside = false;
    // One pass over the cells records whether any cell is set and whether any is unset.
    for (std::size_t k = 0; k < mask.size(); ++k) (mask.data()[k] ? any_set : any_outside) = true;
    if (!any_set) return h;
    if (!any_outside) {
        h.fill(peak_thickness(h_max));
        return h;
    }
    const Grid d2 = squared_distance_to_outside(mask);
    double d_max = 0.0;
    Grid d(mask.rows(), mask.cols(), 0.0);
    for (std::size_t k = 0; k < d2.size(); ++k) {
        d.data()[k] = std::sqrt(d2.data()[k]);
        if (d.data()[k] > d_max) d_max = d.data()[k];
    }
    // With at least one unset cell every set cell has d of 1 or more, so this only guards the
    // division.
    if (d_max == 0.0) return h;
    for (std::size_t k = 0; k < d.size(); ++k) {
        if (!mask.data()[k]) continue;
        // Worked example: with d_max 4, an edge cell at d = 1 gets h_max * (1 - e^-1), about 0.632
        // * h_max, and a cell at d = 2 gets about 0.865 * h_max.
        h.data()[k] = static_cast<float>(h_max * (1.0 - std::exp(-4.0 * (d.data()[k] / d_max))));
    }
    return h;
}

}  // namespace df::builder
