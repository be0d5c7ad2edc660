// Speed and impact pressure derived from a saved record.
#pragma once

#include "common/grid.hpp"
#include "common/value.hpp"

namespace df {

// Cell by cell: sqrt(u*u + v*v) with u = uh / max(h, h_floor), v = vh / max(h, h_floor); a NaN
// thickness gives NaN. Grids of different shapes are an InvalidValue error.
Grid compute_speed(const Grid& h, const Grid& uh, const Grid& vh, double h_floor = 1e-6);

// Cell by cell: (rho * h) * spd^2 / 1000, the impact pressure in kPa. `rho` is a number (integer
// or floating); text is an InvalidValue error, as are grids of different shapes.
Grid compute_impact_kpa(const Grid& h, const Grid& spd, const Value& rho);
Grid compute_impact_kpa(const Grid& h, const Grid& spd, double rho);
// The same, made in the speed grid's own storage (the speed is not needed afterwards).
Grid compute_impact_kpa(const Grid& h, Grid&& spd, const Value& rho);
Grid compute_impact_kpa(const Grid& h, Grid&& spd, double rho);

}  // namespace df
