// Two-dimensional grids of numbers, stored row-major.
// Run-side grids keep row 0 at the southern edge and column 0 at the western edge.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace df {

template <class T>
class Grid2D {
public:
    using value_type = T;

    Grid2D() = default;
    Grid2D(std::size_t rows, std::size_t cols, T fill = T{}) : rows_(rows), cols_(cols), data_(rows * cols, fill) {}
    Grid2D(std::size_t rows, std::size_t cols, std::vector<T> data);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    std::pair<std::size_t, std::size_t> shape() const { return {rows_, cols_}; }
    bool same_shape(const Grid2D<T>& o) const { return rows_ == o.rows_ && cols_ == o.cols_; }
    template <class U>
    bool same_shape(const Grid2D<U>& o) const {
        return rows_ == o.rows() && cols_ == o.cols();
    }

    T& operator()(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
    const T& operator()(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
    T& at(std::size_t r, std::size_t c);
    const T& at(std::size_t r, std::size_t c) const;

    T* row(std::size_t r) { return data_.data() + r * cols_; }
    const T* row(std::size_t r) const { return data_.data() + r * cols_; }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    std::vector<T>& values() { return data_; }
    const std::vector<T>& values() const { return data_; }

    void fill(T v) { data_.assign(data_.size(), v); }

    // Element-wise conversion to another element type (e.g. double -> float).
    template <class U>
    Grid2D<U> cast() const {
        Grid2D<U> out(rows_, cols_);
        for (std::size_t k = 0; k < data_.size(); ++k) out.data()[k] = static_cast<U>(data_[k]);
        return out;
    }

    // Rows in reverse order (south-first <-> north-first).
    Grid2D<T> flipped_rows() const;

    bool operator==(const Grid2D<T>& o) const = default;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<T> data_;
};

using Grid = Grid2D<double>;
using GridF = Grid2D<float>;

// "(rows, cols)" as the console and error texts write a shape.
std::string shape_text(std::size_t rows, std::size_t cols);
template <class T>
std::string shape_text(const Grid2D<T>& g) {
    return shape_text(g.rows(), g.cols());
}

}  // namespace df

#include "common/grid_impl.hpp"
