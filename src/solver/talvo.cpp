#include "solver/talvo.hpp"

namespace df {

Talvo2D::Talvo2D(const Grid& b_in, const Grid& h_in, double dx_in, double dy_in,
                 const TalvoOptions& options)
    : model(options.model), rho(options.rho), dx(dx_in), dy(dy_in), b(b_in), h(h_in) {}

std::optional<double> Talvo2D::step(double dt, double) { return dt; }

}  // namespace df
