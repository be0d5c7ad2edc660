// Tick placement and tick label text.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/detail.hpp"

namespace df::plot::detail {

// Returns a range of nonzero width in the caller's order. A non-finite end gives -0.001..0.001. A
// range narrower than 1e-15 of its larger magnitude is widened by 5% of each end's magnitude, so
// 10..10 becomes 9.5..10.5. An exact 0..0 becomes -0.001..0.001.
std::pair<double, double> nonsingular(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {-0.001, 0.001};
    bool swapped = false;
    if (hi < lo) {
        std::swap(lo, hi);
        swapped = true;
    }
    const double maxabs = std::max(std::fabs(lo), std::fabs(hi));
    if (maxabs < 1e-300 || hi - lo <= maxabs * 1e-15) {
        if (hi == 0.0 && lo == 0.0) {
            lo = -0.001;
            hi = 0.001;
        } else {
            lo -= 0.05 * std::fabs(lo);
            hi += 0.05 * std::fabs(hi);
        }
    }
    if (swapped) std::swap(lo, hi);
    return {lo, hi};
}

// Takes the first step at or above (vmax-vmin)/nbins from 1, 2, 2.5, 5, 10 and 20 times its power
// of ten. For 0..7 with nbins 5, raw is 1.4 and mag is 1, so the step is 2, giving 0, 2, 4, 6.
std::vector<double> nice_ticks(double vmin, double vmax, int nbins, int min_n_ticks) {
    if (vmax < vmin) std::swap(vmin, vmax);
    std::vector<double> out;
    if (!std::isfinite(vmin) || !std::isfinite(vmax) || !(vmax > vmin)) return out;
    nbins = std::max(1, nbins);
    const double raw = (vmax - vmin) / nbins;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    static const double steps[] = {1.0, 2.0, 2.5, 5.0, 10.0, 20.0};
    std::size_t first = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (steps[i] * mag >= raw * (1 - 1e-12)) {
            first = i;
            break;
        }
    // Prefer the smallest step that gives no more than nbins+1 ticks; fall back to smaller steps
    // when too few ticks lie inside the view.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // When this pass yields fewer than min_n_ticks, the second pass restarts at 1×mag and
        // returns that set whatever its count. When the list already began at index 0, the result
        // is empty instead.
        for (std::size_t i = first; i < std::size(steps); ++i) {
            const double step = steps[i] * mag;
            // Finds the first multiple of step at or above vmin; the 1e-9 slack keeps a vmin that
            // misses a multiple only by rounding.
            const double lo = std::ceil(vmin / step - 1e-9) * step;
            std::vector<double> t;
            for (int k = 0; k < 1000; ++k) {
                double v = lo + k * step;
                if (v > vmax + step * 1e-9) break;
                // Snaps rounding residue near zero to exact 0, so it is not labelled as a negative
                // zero.
                if (std::fabs(v) < step * 1e-9) v = 0.0;
                t.push_back(v);
            }
            if (static_cast<int>(t.size()) >= min_n_ticks || attempt == 1) return t;
        }
        if (first == 0) break;
        first = 0;
    }
    return out;
}

// Replaces every '-' with the UTF-8 minus sign unless ascii_minus() asks for plain hyphens.
std::string minus_fix(const std::string& s) {
    if (ascii_minus()) return s;
    std::string out;
    for (char c : s) {
        if (c == '-')
            out += "\xE2\x88\x92";  // U+2212
        else
            out += c;
    }
    return out;
}

namespace {

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Drops the sign when every remaining character is '0' or '.'.
    if (s.size() > 1 && s[0] == '-') {  // "-0.0" reads as 0
        bool zero = true;
        for (char c : s.substr(1))
            if (c != '0' && c != '.') zero = false;
        if (zero) s = s.substr(1);
    }
    return s;
}

}  // namespace

// Keeps only finite ticks inside the range, within a relative tolerance of 1e-10. It then picks an
// optional power-of-ten offset and formats every label with one shared decimal count.
Ticks make_ticks(double vmin, double vmax, int nbins, const std::optional<std::vector<double>>& fixed_ticks) {
    Ticks t;
    const double lo = std::min(vmin, vmax), hi = std::max(vmin, vmax);
    std::vector<double> vals = fixed_ticks ? *fixed_ticks : nice_ticks(lo, hi, nbins);
    const double tol = (hi - lo) * 1e-10;
    for (double v : vals)
        if (std::isfinite(v) && v >= lo - tol && v <= hi + tol) t.values.push_back(v);
    if (t.values.empty()) return t;
    double maxabs = 0.0;
    for (double v : t.values) maxabs = std::max(maxabs, std::fabs(v));
    int oom = 0;
    if (maxabs > 0) oom = static_cast<int>(std::floor(std::log10(maxabs)));
    double divisor = 1.0;
    // Whole-number ticks below 1e8 (map coordinates such as UTM eastings and northings) are written
    // in full; other large or small values get a common power-of-ten multiplier.
    bool whole = true;
    for (double v : t.values) whole = whole && v == std::round(v);
    // Whole eastings such as 500000..4000000 (oom 6) stay in full; whole values from 1e8 up, or
    // any non-whole values from 1e6 up, are scaled.
    const bool large = oom >= 6 && !(whole && oom < 8);
    if (maxabs > 0 && (large || oom < -4)) {  // scientific multiplier
        // For a largest value of 2.5e-5, oom is -5, so the ticks are divided by 1e-5 and the
        // offset reads 1e-5.
        divisor = std::pow(10.0, oom);
        t.offset = minus_fix("1e" + std::to_string(oom));
    }
    std::vector<double> scaled;
    for (double v : t.values) scaled.push_back(v / divisor);
    // The fewest decimals that keep all ticks distinct and exact to the step.
    double step = 0.0;
    if (scaled.size() > 1) step = std::fabs(scaled[1] - scaled[0]);
    int decimals = 0;
    // For scaled 0, 0.25, 0.5 with step 0.25, zero and one decimal round 0.25 off by more than
    // 2.5e-7, so two decimals are used.
    for (; decimals < 10; ++decimals) {
        bool ok = true;
        const double scale = std::pow(10.0, decimals);
        for (double v : scaled) {
            double r = std::round(v * scale) / scale;
            // A lone tick has no step, so its own magnitude sets the tolerance.
            double ref = step > 0 ? step : std::max(std::fabs(v), 1e-300);
            if (std::fabs(r - v) > ref * 1e-6) {
                ok = false;
                break;
            }
        }
        if (ok) break;
    }
    for (double v : scaled) t.labels.push_back(minus_fix(fixed(v, decimals)));
    return t;
}

}  // namespace df::plot::detail
