#include "platform/visualize/visualize.hpp"

#include <cmath>
#include <exception>
#include <filesystem>

#include "common/console.hpp"
#include "common/numtext.hpp"
#include "plot/figure.hpp"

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

// Three stacked curves against time: rain factor, effective pore-pressure ratio, effective
// friction angle.
void draw_rain_chart(const HistoryColumns& history, const std::filesystem::path& out_png) {
    const std::vector<double>& time = history.at("time");
    plot::Figure fig(8, 8, 100);
    const struct {
        const char* key;
        const char* title;
        const char* ylabel;
    } panels[] = {{"rain_factor", "Rain factor", "factor (-)"},
                  {"lambda_w_eff", "Effective pore-pressure ratio", "lambda_w_eff (-)"},
                  {"phi_eff_deg", "Effective friction angle", "phi_eff (deg)"}};
    int index = 1;
    for (const auto& p : panels) {
        auto& ax = fig.add_subplot(3, 1, index++);
        const std::vector<double>* y = history.find(p.key);
        if (y && y->size() == time.size()) ax.plot(time, *y);
        ax.set_title(p.title);
        ax.set_ylabel(p.ylabel);
        ax.grid(true);
        if (index == 4) ax.set_xlabel("Time (s)");
    }
    fig.tight_layout();
    std::filesystem::create_directories(out_png.parent_path());
    fig.save_png(out_png);
}

}  // namespace

void show_rain_diagnostics(const HistoryColumns& history) {
    const std::vector<double>* time = history.find("time");
    const std::size_t steps = time ? time->size() : 0;
    print_line(">>> 降雨诊断：共 " + std::to_string(steps) +
               " 步，末步降雨因子 = " + value_text(last_finite(history, "rain_factor")) +
               "，有效孔压比 λw_eff = " + value_text(last_finite(history, "lambda_w_eff")) +
               "，有效摩擦角 φ_eff = " + value_text(last_finite(history, "phi_eff_deg")) + " deg");
    // The chart is a diagnostic: a failure to draw it is reported and the run goes on.
    if (!history.contains("time")) return;
    const std::filesystem::path out = std::filesystem::path("Results") / "Data" / "rain_diagnostics.png";
    try {
        draw_rain_chart(history, out);
    } catch (const std::exception& e) {
        print_line("⚠️ 降雨诊断图绘制失败：" + std::string(e.what()));
    }
}

}  // namespace df
