// Rain diagnostics of a Mohr–Coulomb run: the rain factor, the effective pore-pressure ratio and
// the effective friction angle over time, from the solver's per-step history.
#pragma once

#include <string>
#include <vector>

#include "common/ordered_map.hpp"

namespace df {

// Per-step diagnostics: column name -> one value per solver step.
using HistoryColumns = OrderedMap<std::vector<double>>;

// Reports the rain diagnostics of a run. Never waits for the user and never opens a window, so a
// run is never held up by it. Columns that are absent or empty are reported as such.
void show_rain_diagnostics(const HistoryColumns& history);

}  // namespace df
