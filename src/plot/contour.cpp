// Contour lines by marching squares over a rectilinear mesh.
#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "plot/detail.hpp"

namespace df::plot::detail {

// Non-finite bounds give no levels, and a flat or inverted range gives the single level zmin.
// nice_ticks is asked for n + 1 bins and at least one tick. Only strictly interior values are
// kept: if it returned 0, 2, ..., 10 for 0..10, the levels would be 2..8.
std::vector<double> auto_levels(double zmin, double zmax, int n) {
    std::vector<double> out;
    if (!std::isfinite(zmin) || !std::isfinite(zmax)) return out;
    if (!(zmax > zmin)) return {zmin};
    // Nicely spaced values over the range, about n + 1 intervals, kept strictly inside it.
    std::vector<double> lev = nice_ticks(zmin, zmax, std::max(1, n + 1), 1);
    for (double v : lev)
        if (v > zmin && v < zmax) out.push_back(v);
    // Ensures callers always get at least one level for a finite range.
    if (out.empty()) out.push_back(zmin);
    return out;
}

// Needs at least a 2x2 grid and at least C x values and R y values (extras are ignored) and a
// finite level; otherwise it returns no lines.
std::vector<Polyline> contour_lines(const std::vector<double>& x, const std::vector<double>& y, const Grid& z,
                                    double level) {
    const std::size_t R = z.rows(), C = z.cols();
    std::vector<Polyline> lines;
    if (R < 2 || C < 2 || x.size() < C || y.size() < R || !std::isfinite(level)) return lines;

    // Edge ids: horizontal edge from (r,c) to (r,c+1) is 2*(r*C+c); vertical from (r,c) to
    // (r+1,c) is 2*(r*C+c)+1.
    auto hid = [&](std::size_t r, std::size_t c) { return 2 * (r * C + c); };
    auto vid = [&](std::size_t r, std::size_t c) { return 2 * (r * C + c) + 1; };
    // Decodes an edge id into its cell and orientation and interpolates linearly: with z0 = 0, z1
    // = 4 and level 1, t = 0.25, a quarter of the way along the edge. Equal end values give the
    // midpoint.
    auto point_on = [&](std::size_t id) -> std::array<double, 2> {
        std::size_t cell = id / 2;
        std::size_t r = cell / C, c = cell % C;
        double z0 = z(r, c);
        if (id % 2 == 0) {
            double z1 = z(r, c + 1);
            double t = (z1 == z0) ? 0.5 : (level - z0) / (z1 - z0);
            return {x[c] + t * (x[c + 1] - x[c]), y[r]};
        }
        double z1 = z(r + 1, c);
        double t = (z1 == z0) ? 0.5 : (level - z0) / (z1 - z0);
        return {x[c], y[r] + t * (y[r + 1] - y[r])};
    };

    std::vector<std::array<std::size_t, 2>> segs;
    for (std::size_t r = 0; r + 1 < R; ++r) {
        for (std::size_t c = 0; c + 1 < C; ++c) {
            const double a = z(r, c), b = z(r, c + 1), d = z(r + 1, c), e = z(r + 1, c + 1);
            // A cell with any non-finite corner adds nothing, so lines break at NaN data.
            if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(d) || !std::isfinite(e)) continue;
            // Corner order around the cell: a (r,c), b (r,c+1), e (r+1,c+1), d (r+1,c).
            int code = (a > level ? 1 : 0) | (b > level ? 2 : 0) | (e > level ? 4 : 0) | (d > level ? 8 : 0);
            // A corner exactly at the level counts as low. Codes 0 and 15 have every corner on one
            // side. Each code and its complement (summing to 15) cross the same edges, which is
            // why the cases come in pairs.
            if (code == 0 || code == 15) continue;
            // "bottom" is the edge on row r and "top" the edge on row r + 1. Neighbouring cells
            // compute the same id for a shared edge, which is what lets segments join later.
            const std::size_t bottom = hid(r, c), top = hid(r + 1, c), left = vid(r, c), right = vid(r, c + 1);
            auto add = [&](std::size_t p, std::size_t q) { segs.push_back({p, q}); };
            switch (code) {
                case 1:
                case 14: add(left, bottom); break;
                case 2:
                case 13: add(bottom, right); break;
                case 3:
                case 12: add(left, right); break;
                case 4:
                case 11: add(right, top); break;
                case 6:
                case 9: add(bottom, top); break;
                case 7:
                case 8: add(left, top); break;
                case 5:
                // Saddle: opposite corners are high. If the centre average matches the high pair
                // (a and e for code 5), the segments cut off the two low corners; otherwise they
                // cut off the high ones.
                case 10: {
                    const double centre = (a + b + d + e) / 4.0;
                    const bool centre_high = centre > level;
                    if ((code == 5) == centre_high) {  // high corners joined through the centre
                        add(left, top);
                        add(bottom, right);
                    } else {
                        add(left, bottom);
                        add(right, top);
                    }
                    break;
                }
                default: break;
            }
        }
    }
    if (segs.empty()) return lines;

    // Join segments sharing an edge point into polylines.
    std::unordered_map<std::size_t, std::array<long, 2>> at;  // edge id -> up to two segments
    at.reserve(segs.size() * 2);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        for (std::size_t e : segs[i]) {
            auto it = at.find(e);
            if (it == at.end())
                at.emplace(e, std::array<long, 2>{static_cast<long>(i), -1});
            else
                it->second[1] = static_cast<long>(i);
        }
    }
    std::vector<char> used(segs.size(), 0);
    auto other_seg = [&](std::size_t e, std::size_t seg) -> long {
        // Gives -1 when only `seg` uses the edge, which happens on the grid border or next to a
        // skipped cell.
        const auto& p = at[e];
        if (p[0] == static_cast<long>(seg)) return p[1];
        return p[0];
    };
    // Greedy chaining: each unused segment starts a polyline, which grows from its end and then
    // from its start. A closed loop comes back to s0, so its first point is repeated at the end.
    for (std::size_t s0 = 0; s0 < segs.size(); ++s0) {
        if (used[s0]) continue;
        used[s0] = 1;
        std::deque<std::size_t> chain = {segs[s0][0], segs[s0][1]};
        // extend forward from the end, then backward from the start
        for (int dir = 0; dir < 2; ++dir) {
            // The backward pass restarts from s0, at the chain's front.
            std::size_t cur_seg = s0;
            while (true) {
                std::size_t end_edge = dir == 0 ? chain.back() : chain.front();
                long nxt = other_seg(end_edge, cur_seg);
                if (nxt < 0 || used[nxt]) break;
                used[nxt] = 1;
                std::size_t far = segs[nxt][0] == end_edge ? segs[nxt][1] : segs[nxt][0];
                if (dir == 0)
                    chain.push_back(far);
                else
                    chain.push_front(far);
                cur_seg = static_cast<std::size_t>(nxt);
            }
        }
        Polyline pl;
        pl.reserve(chain.size());
        // Edge ids become coordinates only here, so shared points come out identical across joined
        // segments.
        for (std::size_t e : chain) pl.push_back(point_on(e));
        lines.push_back(std::move(pl));
    }
    return lines;
}

}  // namespace df::plot::detail
