// Rain diagnostics of a Mohr–Coulomb run: the rain factor, the effective pore-pressure ratio and
// the effective friction angle over time, from the solver's per-step history.
#pragma once

#include <string>
#include <vector>

#include "common/ordered_map.hpp"

namespace df {

// Per-step diagnostics: column name -> one value per solver step.
using HistoryColumns = OrderedMap<std::vector<double>>;

// Reports the rain diagnostics of a run: one console line of the last values and, when the
// history has a "time" column, the chart "Results/Data/rain_diagnostics.png" (relative to the
// current directory) of the three quantities against time. Never waits for the user and never
// opens a window, so a run is never held up by it; a chart that cannot be drawn is reported with
// a warning line. Columns that are absent or empty are reported as such.
void show_rain_diagnostics(const HistoryColumns& history);

}  // namespace df
