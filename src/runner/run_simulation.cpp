// The time loop of a case and its run records.

#include <cmath>
#include <cstdio>
#include <string>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "runner/banners.hpp"
#include "runner/param_values.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"

namespace df {

namespace {

std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// "t = 12.3s, 进度 = 20.6%": the time capped at `tall`, the share of `tall` capped at 100 %.
void print_progress(double t, double tall) {
    double share = t / tall;
    if (share > 1.0) share = 1.0;
    print_line("t = " + fixed1(t < tall ? t : tall) + "s, 进度 = " + fixed1(share * 100.0) + "%");
}

}  // namespace

void init_records(Talvo2D& sim) {
    // The records keep what the steps change from here on; the rest is this state.
    sim.h_record.reset(sim.h);
    sim.uh_record.reset(sim.uh);
    sim.vh_record.reset(sim.vh);
    sim.reset_changed_box();
}

std::vector<double> run_simulation(Talvo2D& sim, double tall, double dt, double cfl, double output_interval) {
    params::check_run_values(tall, dt, cfl, output_interval);

    double t = 0.0;
    double next_output_time = 0.0;
    std::vector<double> t_record_list;

    print_banner(kTitleSimulationStart);

    // Lists that hold nothing yet start from the state the loop starts from.
    if (sim.h_record.empty() && sim.uh_record.empty() && sim.vh_record.empty() && !sim.h_record.follows_changes())
        init_records(sim);

    while (t < tall) {
        const std::optional<double> r = sim.step(dt, cfl);
        if (!r || sim.reach_boundary) {
            print_progress(t, tall);
            break;
        }
        t = t + *r;
        if (t >= next_output_time) {
            print_progress(t, tall);
            const GridBox changed = sim.changed_box();
            sim.h_record.push_changed(sim.h, changed);
            sim.uh_record.push_changed(sim.uh, changed);
            sim.vh_record.push_changed(sim.vh, changed);
            t_record_list.push_back(t);
            next_output_time = next_output_time + output_interval;
        }
    }
    if (sim.chart) sim.chart->finish();
    return t_record_list;
}

}  // namespace df
