// The live MCV chart: a Tk window showing D50, lambda, mu and Br against time while an MCV run
// steps. Drawn with the chart library into a Tk photo image.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "solver/talvo.hpp"
#include "stats/stats.hpp"

struct Tcl_Interp;

namespace df {

namespace tk {
class Interp;
}

class LiveMcvChart : public McvChart {
public:
    // Opens the window; nullptr when Tk cannot start (no display).
    static std::shared_ptr<LiveMcvChart> open();
    ~LiveMcvChart() override;

    // Keeps the latest data; redraws when at least `min_redraw_interval` has passed since the
    // end of the last drawing (and always the first time), and lets the window handle its events.
    void update(const std::vector<double>& time, const std::vector<double>& d50, const std::vector<double>& lambda,
                const std::vector<double>& mu, const std::vector<double>& br) override;
    // The end of the run: draws once more when steps came after the last drawing, so the
    // window ends on the last step.
    void finish() override;
    // Draws the latest data now.
    void redraw();

    int draw_count() const { return draws_; }
    // Steps shown by the last drawing.
    std::size_t drawn_steps() const { return drawn_steps_; }
    // The window was closed by the user (or is gone): nothing is drawn any more.
    bool closed() const;
    Tcl_Interp* interp() const;

    static constexpr std::chrono::milliseconds min_redraw_interval{250};
    static constexpr int width = 640, height = 480;  // 6.4 x 4.8 inches at 100 dots per inch

private:
    explicit LiveMcvChart(std::unique_ptr<tk::Interp> tk);

    std::unique_ptr<tk::Interp> tk_;
    std::vector<double> t_, d50_, lam_, mu_, br_;
    std::chrono::steady_clock::time_point last_draw_{};
    void keep(const std::vector<double>& time, const std::vector<double>& d50, const std::vector<double>& lambda,
              const std::vector<double>& mu, const std::vector<double>& br);

    bool drawn_ = false;
    int draws_ = 0;
    std::size_t drawn_steps_ = 0;
};

}  // namespace df
