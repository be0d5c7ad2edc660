// Solver benchmark: a synthetic 1000 x 1000 case (5 m cells, an inclined valley, a body over
// most of the grid), a fixed number of steps for the Voellmy and the Mohr–Coulomb model, with one
// thread and with all cores, side by side. Prints cell updates per second (active-window cells x
// steps / seconds, the fastest of a few runs), the peak resident memory and the solver's memory
// per cell.
//
// Usage: solver_bench [--threads N] [--repeats R] [--busy B]
//   --threads N  the many-thread runs use N threads (default: all of the machine's)
//   --repeats R  timed runs of which the fastest counts (default 3)
//   --busy B     B background processes spin on the CPU while the bench runs (default 0); they
//                are stopped when it ends, and at the latest after ten minutes
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/task_pool.hpp"
#include "solver/talvo.hpp"

namespace {

constexpr std::size_t N = 1000;
constexpr double DX = 5.0;
constexpr int STEPS = 20;

long max_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Window of a step: bounding box of cells thicker than hmin, grown by 2 and clipped.
std::size_t window_cells(const df::Grid& h, double hmin) {
    std::size_t r0 = h.rows(), r1 = 0, c0 = h.cols(), c1 = 0;
    for (std::size_t i = 0; i < h.rows(); ++i)
        for (std::size_t j = 0; j < h.cols(); ++j)
            if (h(i, j) > hmin) {
                r0 = std::min(r0, i);
                r1 = std::max(r1, i);
                c0 = std::min(c0, j);
                c1 = std::max(c1, j);
            }
    if (r0 > r1) return 0;
    const std::size_t i0 = r0 >= 2 ? r0 - 2 : 0, i1 = std::min(r1 + 3, h.rows());
    const std::size_t j0 = c0 >= 2 ? c0 - 2 : 0, j1 = std::min(c1 + 3, h.cols());
    return (i1 - i0) * (j1 - j0);
}

// Background processes that spin until they are stopped (or for ten minutes at most).
class BusyProcesses {
public:
    explicit BusyProcesses(int n) {
        for (int k = 0; k < n; ++k) {
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(600);  // bounded even if the bench dies without stopping it
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

struct Result {
    double rate;    // cell updates per second
    double window;  // mean window cells
};

Result run(const df::Grid& b, const df::Grid& h, const df::TalvoOptions& o, unsigned threads, int repeats) {
    df::set_solver_threads(threads);
    auto make = [&] {
        df::ConsoleCapture quiet;
        return df::Talvo2D(b, h, DX, DX, o);
    };
    // The window of every step, from an untimed run (the steps are deterministic).
    double cells = 0.0;
    {
        df::Talvo2D probe = make();
        for (int k = 0; k < STEPS; ++k) {
            cells += static_cast<double>(window_cells(probe.h, probe.hmin));
            if (!probe.step(0.05, 0.3)) break;
        }
    }
    // The machine may be shared: the fastest of several timed runs counts.
    double seconds = 0.0;
    for (int rep = 0; rep < repeats; ++rep) {
        df::Talvo2D sim = make();
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < STEPS; ++k)
            if (!sim.step(0.05, 0.3)) break;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rep == 0 || s < seconds) seconds = s;
    }
    return {cells / seconds, cells / STEPS};
}

int usage() {
    std::fprintf(stderr, "usage: solver_bench [--threads N] [--repeats R] [--busy B]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned all = df::hardware_threads();
    int repeats = 3, busy = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (k + 1 >= argc) return usage();
        const int v = std::atoi(argv[++k]);
        if (arg == "--threads" && v >= 1)
            all = static_cast<unsigned>(v);
        else if (arg == "--repeats" && v >= 1)
            repeats = v;
        else if (arg == "--busy" && v >= 0 && v <= 256)
            busy = v;
        else
            return usage();
    }

    // Run where no monitor or supply file can be picked up.
    const auto dir = std::filesystem::temp_directory_path() / "solver_bench_empty";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    df::Grid b(N, N), h(N, N);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            const double x = static_cast<double>(j) * DX, y = static_cast<double>(i) * DX;
            const double yc = (y - 2500.0) / 2500.0;
            b(i, j) = 2000.0 - 0.35 * x + 300.0 * yc * yc;  // valley falling eastward
            const bool body = i >= 50 && i < 950 && j >= 50 && j < 950;
            h(i, j) = body ? 2.0 + std::sin(x / 300.0) * std::cos(y / 400.0) : 0.0;
        }
    const long rss_inputs = max_rss_kb();

    std::printf(
        "solver_bench: %zu x %zu cells, dx = %.0f m, %d steps per run, dt 0.05 s, cfl 0.3, "
        "fastest of %d runs, %d busy processes\n",
        N, N, DX, STEPS, repeats, busy);

    long rss_solver = 0;
    {
        df::TalvoOptions o;
        o.model = "voellmy";
        o.mu = 0.2;
        o.xi = 500;
        df::set_solver_threads(1);
        df::ConsoleCapture quiet;
        df::Talvo2D sim(b, h, DX, DX, o);
        sim.step(0.05, 0.3);
        rss_solver = max_rss_kb();
    }

    BusyProcesses spinners(busy);
    for (const char* model : {"voellmy", "coulomb"}) {
        df::TalvoOptions o;
        o.model = model;
        o.mu = 0.2;
        o.xi = 500;
        o.coh = 0;
        o.phi = 20.0;
        const Result one = run(b, h, o, 1, repeats);
        const Result many = run(b, h, o, all, repeats);
        std::printf(
            "%-8s window %.0f cells: 1 thread %.1f M cell updates/s | %u threads %.1f M cell "
            "updates/s (x%.2f)\n",
            model, one.window, one.rate / 1e6, all, many.rate / 1e6, many.rate / one.rate);
        std::fflush(stdout);
    }
    const double per_cell = static_cast<double>(rss_solver - rss_inputs) * 1024.0 / (N * N);
    std::printf("peak memory (ru_maxrss): %.1f MiB; solver state: %.0f bytes per cell\n",
                static_cast<double>(max_rss_kb()) / 1024.0, per_cell);
    return 0;
}
