// The solver's two optional input files, "monitor_points.txt" and "source_supply.txt", on
// arbitrary content: the input is split at the first line "@@@@" into the two files; the solver
// is built on a small bed in the folder that holds them and takes two steps.
#include <cstdint>
#include <string>

#include "common/console.hpp"
#include "fuzz_support.hpp"
#include "solver/talvo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string separator = "\n@@@@\n";
    const auto cut = input.find(separator);
    const std::string monitor = cut == std::string::npos ? input : input.substr(0, cut);
    const auto& dir = fuzz::work_dir();
    fuzz::put_file(dir / "monitor_points.txt", monitor);
    if (cut == std::string::npos)
        fuzz::drop_file(dir / "source_supply.txt");
    else
        fuzz::put_file(dir / "source_supply.txt", input.substr(cut + separator.size()));

    static const df::Grid z = [] {
        df::Grid g(5, 5);
        for (std::size_t i = 0; i < 5; ++i)
            for (std::size_t j = 0; j < 5; ++j) g(i, j) = 8.0 - static_cast<double>(i);
        return g;
    }();
    static const df::Grid h = [] {
        df::Grid g(5, 5, 0.0);
        g(2, 2) = 1.0;
        return g;
    }();
    df::ConsoleCapture quiet;
    fuzz::expect_own_errors([&] {
        df::TalvoOptions o;
        o.model = "voellmy";
        df::Talvo2D sim(z, h, 5.0, 5.0, o);
        for (int k = 0; k < 2; ++k)
            if (!sim.step(0.5, 0.3)) break;
        for (const auto& [name, series] : sim.monitor_log)
            if (series.time.size() != series.h.size() || series.h.size() != series.v.size())
                fuzz::fail("monitor series of unequal length: " + name);
    });
    return 0;
}
