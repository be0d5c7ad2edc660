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
    sim.h_record = {};
    sim.uh_record = {};
    sim.vh_record = {};
}

std::vector<double> run_simulation(Talvo2D& sim, double tall, double dt, double cfl, double output_interval) {
    params::check_run_values(tall, dt, cfl, output_interval);

    double t = 0.0;
    double next_output_time = 0.0;
    std::vector<double> t_record_list;

    print_banner(kTitleSimulationStart);

    while (t < tall) {
        const std::optional<double> r = sim.step(dt, cfl);
        if (!r || sim.reach_boundary) {
            print_progress(t, tall);
            break;
        }
        t = t + *r;
        if (t >= next_output_time) {
            print_progress(t, tall);
            sim.h_record.push_back(sim.h);
            sim.uh_record.push_back(sim.uh);
            sim.vh_record.push_back(sim.vh);
            t_record_list.push_back(t);
            next_output_time = next_output_time + output_interval;
        }
    }
    if (sim.chart) sim.chart->finish();
    return t_record_list;
}

}  // namespace df
