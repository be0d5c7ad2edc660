/*
 * Out-of-line Grid2D members. The vector constructor checks the vector's length against rows times
 * cols. at() bounds-checks before using the unchecked index. flipped_rows copies row by row in
 * reverse order.
 */
#pragma once
// Out-of-line members of Grid2D.
#include <stdexcept>

#include "common/errors.hpp"

namespace df {

template <class T>
Grid2D<T>::Grid2D(std::size_t rows, std::size_t cols, std::vector<T> data)
    : rows_(rows), cols_(cols), data_(std::move(data)) {
    // The length is checked after the move into data_. A 2 by 3 shape needs exactly 6 values, and
    // any other count throws InvalidValue naming the count and the shape.
    if (data_.size() != rows * cols)
        throw InvalidValue("网格数据个数 " + std::to_string(data_.size()) + " 与形状 " + shape_text(rows, cols) +
                           " 不符。");
}

template <class T>
T& Grid2D<T>::at(std::size_t r, std::size_t c) {
    if (r >= rows_ || c >= cols_) throw std::out_of_range("grid index out of range");
    return (*this)(r, c);
}

template <class T>
const T& Grid2D<T>::at(std::size_t r, std::size_t c) const {
    if (r >= rows_ || c >= cols_) throw std::out_of_range("grid index out of range");
    return (*this)(r, c);
}

template <class T>
Grid2D<T> Grid2D<T>::flipped_rows() const {
    Grid2D<T> out(rows_, cols_);
    for (std::size_t r = 0; r < rows_; ++r) {
        const T* src = row(rows_ - 1 - r);
        std::copy(src, src + cols_, out.row(r));
    }
    return out;
}

}  // namespace df
