// The run records of one field (thickness or a momentum), kept by what the run changed.
//
// A flow touches a small part of a large grid: outside the cells the run has changed, every
// record holds what the grid held before the run. The list keeps one shared copy of that grid
// (the base) and, per record, only the box of cells that may differ from it. A record's whole
// grid is made on demand, bit for bit the grid the record was taken of.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/grid.hpp"

namespace df {

// Rows [i0, i1) and columns [j0, j1) of a grid; empty when either range is.
struct GridBox {
    std::size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;

    bool empty() const { return i1 <= i0 || j1 <= j0; }
    std::size_t cells() const { return empty() ? 0 : (i1 - i0) * (j1 - j0); }
    // Grows to the bounding box of both (an empty box adds nothing).
    void add(const GridBox& o);
    // The part inside a grid of `rows` x `cols`.
    GridBox clipped(std::size_t rows, std::size_t cols) const;
    bool operator==(const GridBox&) const = default;
};

// The bounding box of the cells whose bits differ between two grids of one shape (empty when
// they are bitwise equal; NaN equals a NaN of the same bits, 0 differs from -0).
GridBox differing_box(const Grid& a, const Grid& b);

class RecordList {
public:
    RecordList() = default;
    // Records of whole grids, as push_back adds them.
    RecordList(const std::vector<Grid>& grids);  // NOLINT: implicit, lists of grids stand for records
    RecordList(std::initializer_list<Grid> grids);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The shape of record i (no grid is made).
    std::size_t rows(std::size_t i) const { return entries_.at(i).rows; }
    std::size_t cols(std::size_t i) const { return entries_.at(i).cols; }

    // The whole grid of record i, made now (throws std::out_of_range past the end).
    Grid operator[](std::size_t i) const { return grid(i); }
    Grid grid(std::size_t i) const;
    Grid front() const { return grid(0); }
    Grid back() const { return grid(size() - 1); }

    // No records, and `base` as the grid the next records start from: the list now follows
    // the changes made from `base` on (see push_changed).
    void reset(const Grid& base);
    // No records and no base.
    void clear();
    // reset() made the base and every record since came through push_changed.
    bool follows_changes() const { return follows_; }

    // Adds a record of `g`, which differs from the base at most inside `changed` (the caller's
    // bound of what changed since reset()): only that box is copied. A list that does not
    // follow changes, or a grid of another shape, takes `g` as push_back does.
    void push_changed(const Grid& g, const GridBox& changed);
    // Adds a record of `g`, keeping the box of the cells that differ from the base (the first
    // grid added to a list without a base becomes its base).
    void push_back(const Grid& g);

    // Seconds spent in push_changed and push_back so far (since construction, reset or clear).
    double keep_seconds() const { return keep_seconds_; }

    // Bytes held by the records and the base (storage, not counting the list's bookkeeping).
    std::size_t stored_bytes() const;
    // The box record i keeps (the whole grid for a record of another shape than the base).
    GridBox box(std::size_t i) const { return entries_.at(i).box; }

private:
    struct Entry {
        std::size_t rows = 0, cols = 0;
        GridBox box;                 // cells kept in `values`, row by row
        std::vector<double> values;  // the box's cells, or the whole grid for a shape of its own
        bool own_shape = false;      // a grid of another shape than the base, kept whole
    };
    void push_box(const Grid& g, const GridBox& box);

    void push_whole(const Grid& g);

    std::shared_ptr<const Grid> base_;
    std::vector<Entry> entries_;
    bool follows_ = false;
    double keep_seconds_ = 0.0;
};

}  // namespace df
