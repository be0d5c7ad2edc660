// Run records kept by what the run changed.
#include "solver/run_records.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace df {

using Clock = std::chrono::steady_clock;

void GridBox::add(const GridBox& o) {
    if (o.empty()) return;
    // Copying rather than taking minima matters when this box is empty: {0,0,0,0} grown by
    // {3,5,2,4} would otherwise keep i0 = 0 and j0 = 0.
    if (empty()) {
        *this = o;
        return;
    }
    i0 = std::min(i0, o.i0);
    i1 = std::max(i1, o.i1);
    j0 = std::min(j0, o.j0);
    j1 = std::max(j1, o.j1);
}

GridBox GridBox::clipped(std::size_t rows, std::size_t cols) const {
    // Each bound is capped separately: {2,9,1,4} on a 5 x 3 grid gives {2,5,1,3}, while {7,9,1,4}
    // collapses to {5,5,1,3} and is returned as the default box, so all empty results compare
    // equal.
    GridBox b{std::min(i0, rows), std::min(i1, rows), std::min(j0, cols), std::min(j1, cols)};
    if (b.empty()) return {};
    return b;
}

GridBox differing_box(const Grid& a, const Grid& b) {
    GridBox box;
    // Grids of different shapes have no cell-by-cell comparison, so the whole of `a` is reported.
    if (!a.same_shape(b)) return {0, a.rows(), 0, a.cols()};
    const std::size_t nx = a.cols();
    bool any = false;
    for (std::size_t i = 0; i < a.rows(); ++i) {
        const double* ra = a.row(i);
        const double* rb = b.row(i);
        if (std::memcmp(ra, rb, nx * sizeof(double)) == 0) continue;
        // The whole-row comparison found a difference, so both scans stop inside the row: a row of
        // 8 differing at columns 2 and 5 gives first = 2, last = 6.
        std::size_t first = 0;
        while (std::memcmp(ra + first, rb + first, sizeof(double)) == 0) ++first;
        std::size_t last = nx;
        while (std::memcmp(ra + last - 1, rb + last - 1, sizeof(double)) == 0) --last;
        // Rows are visited in increasing order, so i0 is set once and i1 only grows.
        if (!any) {
            box = {i, i + 1, first, last};
            any = true;
        } else {
            box.i1 = i + 1;
            box.j0 = std::min(box.j0, first);
            box.j1 = std::max(box.j1, last);
        }
    }
    return box;
}

RecordList::RecordList(const std::vector<Grid>& grids) {
    for (const Grid& g : grids) push_back(g);
}

RecordList::RecordList(std::initializer_list<Grid> grids) {
    for (const Grid& g : grids) push_back(g);
}

Grid RecordList::grid(std::size_t i) const {
    if (i >= entries_.size())
        throw std::out_of_range("run record " + std::to_string(i) + " of " + std::to_string(entries_.size()));
    const Entry& e = entries_[i];
    if (e.own_shape) return Grid(e.rows, e.cols, e.values);
    // Cells outside the entry's box equal the base, so the record starts as a copy of it and only
    // the box rows are overwritten.
    Grid out = *base_;
    const std::size_t w = e.box.j1 - e.box.j0;
    const double* src = e.values.data();
    for (std::size_t r = e.box.i0; r < e.box.i1; ++r, src += w)
        std::memcpy(out.row(r) + e.box.j0, src, w * sizeof(double));
    return out;
}

void RecordList::reset(const Grid& base) {
    entries_.clear();
    base_ = std::make_shared<const Grid>(base);
    follows_ = true;
    keep_seconds_ = 0.0;
}

void RecordList::clear() {
    entries_.clear();
    base_.reset();
    follows_ = false;
    keep_seconds_ = 0.0;
}

void RecordList::push_box(const Grid& g, const GridBox& box) {
    Entry e;
    e.rows = g.rows();
    e.cols = g.cols();
    // An empty clipped box gives no values and no copied rows, and that record reads back as the
    // base.
    e.box = box.clipped(g.rows(), g.cols());
    const std::size_t w = e.box.j1 - e.box.j0;
    e.values.resize(e.box.cells());
    double* dst = e.values.data();
    for (std::size_t r = e.box.i0; r < e.box.i1; ++r, dst += w)
        std::memcpy(dst, g.row(r) + e.box.j0, w * sizeof(double));
    entries_.push_back(std::move(e));
}

void RecordList::push_whole(const Grid& g) {
    // A grid that becomes the base differs from it nowhere, so its entry stores no cells.
    if (!base_) base_ = std::make_shared<const Grid>(g);
    if (!base_->same_shape(g)) {
        Entry e;
        e.rows = g.rows();
        e.cols = g.cols();
        e.box = {0, g.rows(), 0, g.cols()};
        e.values = g.values();
        e.own_shape = true;
        entries_.push_back(std::move(e));
        return;
    }
    push_box(g, differing_box(*base_, g));
}

void RecordList::push_changed(const Grid& g, const GridBox& changed) {
    const auto started = Clock::now();
    // The caller's bound is trusted only while the list follows changes; once follows_ is cleared,
    // only reset() sets it again.
    if (follows_ && base_->same_shape(g)) {
        push_box(g, changed);
    } else {
        follows_ = false;
        push_whole(g);
    }
    keep_seconds_ += std::chrono::duration<double>(Clock::now() - started).count();
}

void RecordList::push_back(const Grid& g) {
    const auto started = Clock::now();
    follows_ = false;
    push_whole(g);
    keep_seconds_ += std::chrono::duration<double>(Clock::now() - started).count();
}

std::size_t RecordList::stored_bytes() const {
    // Counts the base's cells once plus every entry's stored cells, then converts to bytes.
    std::size_t n = base_ ? base_->size() : 0;
    for (const Entry& e : entries_) n += e.values.size();
    return n * sizeof(double);
}

}  // namespace df
