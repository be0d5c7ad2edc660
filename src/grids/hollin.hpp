// A case's input grids and its results folder.
#pragma once

#include <string>
#include <vector>

#include "common/grid.hpp"

namespace df {

// The grids of a case: bed elevation `z`, initial thickness `h`, their sum `s`, and the grid
// geometry of "h.txt".
struct CaseGrids {
    Grid z;
    Grid h;
    Grid s;
    double dx = 0.0;
    double dy = 0.0;
    std::vector<double> xo;
    std::vector<double> yo;
};

// Deletes `case_dir`/`folder_name` with everything in it when it is a folder; does nothing when
// it is absent or a plain file. Throws Failure when the deletion fails.
void reset_results_folder(const std::string& case_dir, const std::string& folder_name = "Results");

// Reads "z.txt" and "h.txt" of `case_dir`. Grids of different shapes are an InvalidValue error;
// a different cell size or corner is reported with a warning line and the geometry of "h.txt"
// is kept.
CaseGrids load_case_grids(const std::string& case_dir);

}  // namespace df
