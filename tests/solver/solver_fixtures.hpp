// Small grids and helpers for the solver tests.
#pragma once

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "common/console.hpp"
#include "common/grid.hpp"
#include "solver/talvo.hpp"
#include "solver/talvo_detail.hpp"
#include "support/test_support.hpp"

namespace solvertest {

// A grid filled by f(row, col).
inline df::Grid make_grid(std::size_t rows, std::size_t cols,
                          const std::function<double(std::size_t, std::size_t)>& f) {
    df::Grid g(rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) g(i, j) = f(i, j);
    return g;
}

inline double total(const df::Grid& g) {
    double s = 0.0;
    for (double v : g.values()) s += v;
    return s;
}

// Builds a solver in an empty temporary folder (no monitor or supply file) without printing.
struct Quiet {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd{dir.path()};
    df::ConsoleCapture capture;
};

inline df::Talvo2D build(const df::Grid& b, const df::Grid& h, double dx, double dy, const df::TalvoOptions& o = {}) {
    Quiet q;
    return df::Talvo2D(b, h, dx, dy, o);
}

// Steps of the solvers made meanwhile use at most `threads` threads, and share even small
// windows among them (a thread for every `cells_per_thread` window cells).
class ScopedSolverThreads {
public:
    explicit ScopedSolverThreads(unsigned threads, std::size_t cells_per_thread = 64)
        : cells_(df::detail::set_cells_per_thread(cells_per_thread)) {
        df::set_solver_threads(threads);
    }
    ~ScopedSolverThreads() {
        df::set_solver_threads(0);
        df::detail::set_cells_per_thread(cells_);
    }
    ScopedSolverThreads(const ScopedSolverThreads&) = delete;
    ScopedSolverThreads& operator=(const ScopedSolverThreads&) = delete;

private:
    std::size_t cells_;
};

}  // namespace solvertest
