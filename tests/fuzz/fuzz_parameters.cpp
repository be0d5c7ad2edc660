// The parameter reader on arbitrary file content, then what the case run does with the set: the
// solver built from it on a small bed, the run values checked, and a few steps.
#include <cmath>
#include <cstdint>
#include <string>

#include "common/console.hpp"
#include "config/config.hpp"
#include "fuzz_support.hpp"
#include "runner/param_values.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"

namespace {

df::Grid small_bed() {
    df::Grid z(6, 6);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) z(i, j) = 10.0 - static_cast<double>(i + j);
    return z;
}

df::Grid small_body() {
    df::Grid h(6, 6, 0.0);
    h(2, 2) = h(2, 3) = h(3, 2) = h(3, 3) = 1.5;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::work_dir() / "parameters.txt";
    fuzz::put_file(path, std::string(reinterpret_cast<const char*>(data), size));
    static const df::Grid z = small_bed();
    static const df::Grid h = small_body();
    df::ConsoleCapture quiet;
    fuzz::expect_own_errors([&] {
        const df::ParameterSet p = df::read_parameters(path.string());
        auto sim = df::build_simulator(p, z, h, 10.0, 10.0);
        const double tall = df::params::required_number(p, "tall");
        const double dt = df::params::required_number(p, "dt");
        const double cfl = df::params::required_number(p, "cfl");
        const double output_interval = df::params::required_number(p, "output_interval");
        df::params::check_run_values(tall, dt, cfl, output_interval);
        for (int k = 0; k < 3; ++k)
            if (!sim->step(dt, cfl)) break;
    });
    return 0;
}
