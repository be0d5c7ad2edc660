#include "platform/visualize/visualize.hpp"

#include <cmath>

#include "common/console.hpp"
#include "common/numtext.hpp"

namespace df {

namespace {

// Last finite value of a column, or NaN when the column is absent or holds none.
double last_finite(const HistoryColumns& history, const std::string& key) {
    const std::vector<double>* column = history.find(key);
    if (!column) return std::nan("");
    for (auto it = column->rbegin(); it != column->rend(); ++it)
        if (std::isfinite(*it)) return *it;
    return std::nan("");
}

std::string value_text(double v) { return std::isfinite(v) ? float_text(v) : "-"; }

}  // namespace

void show_rain_diagnostics(const HistoryColumns& history) {
    const std::vector<double>* time = history.find("time");
    const std::size_t steps = time ? time->size() : 0;
    print_line(">>> 降雨诊断：共 " + std::to_string(steps) + " 步，末步降雨因子 = " +
               value_text(last_finite(history, "rain_factor")) + "，有效孔压比 λw_eff = " +
               value_text(last_finite(history, "lambda_w_eff")) + "，有效摩擦角 φ_eff = " +
               value_text(last_finite(history, "phi_eff_deg")) + " deg");
}

}  // namespace df
