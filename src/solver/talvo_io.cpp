#include "solver/talvo.hpp"

namespace df {

namespace {
McvChartFactory& chart_factory() {
    static McvChartFactory f;
    return f;
}
}  // namespace

McvChartFactory set_mcv_chart_factory(McvChartFactory factory) {
    McvChartFactory old = std::move(chart_factory());
    chart_factory() = std::move(factory);
    return old;
}

double Talvo2D::_rain_factor(double) const { return 0.0; }
double Talvo2D::_get_supply_thickness(double) const { return 0.0; }

}  // namespace df
