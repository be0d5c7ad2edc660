// The ranges in which a case's physical values have a meaning: what the parameter dialog refuses
// on save and the case run refuses before it touches anything.
#pragma once

#include "common/ordered_map.hpp"

namespace df {

// The MCV constants the solver takes when the parameter set does not give them.
inline constexpr double kMcvDefaultD0 = 0.02;
inline constexpr double kMcvDefaultDmin = 0.002;
inline constexpr double kMcvDefaultFragRate = 0.05;
inline constexpr double kMcvDefaultMuMin = 0.1;
inline constexpr double kMcvDefaultMuMax = 0.25;

// Refuses a value that no physical reading allows, with an InvalidValue naming the key, the
// value and the allowed range. Checked are the values the parameter set's model uses:
//   every model: tall > 0, rho > 0;
//   voellmy: mu >= 0, xi > 0;
//   coulomb: coh >= 0, 0 <= phi < 90, 0 <= lamb_w <= 1, rain_intensity >= 0, rain_duration >= 0;
//   mcv: xi > 0, coh >= 0, D0, Dmin, frag_rate, mu_min >= 0, D0 != Dmin, mu_min <= mu_max (the
//   MCV constants with their defaults where absent).
// A value that is absent, not finite, or text that does not read as a number is left to the
// checks that read it; so is a model the run does not know.
void check_physical_ranges(const ParameterSet& params);

}  // namespace df
