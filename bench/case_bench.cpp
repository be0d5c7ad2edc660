// Whole-case benchmark: makes a 1000 x 1000 case with 40 output frames (an inclined valley with a
// channel, a mound near its upper end, two monitor points) and runs the case road without the
// parameter dialog: grids, solver loop, post-processing step by step (with the real operations),
// history table and report page. Prints the time of every phase, the share of post-processing,
// the peak resident memory and the resident memory after each phase.
//
//   case_bench [--size N] [--frames F] [--busy B] [--keep DIR] [--post-threads T]
//
// --busy B starts B child processes that spin for the bench's duration (other work on the
// machine); they are killed when the bench ends and end themselves after ten minutes anyway.
// --post-threads T limits post-processing to T threads (0, the default: every core).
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
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>

#include "common/console.hpp"
#include "grids/hollin.hpp"
#include "platform/config/config.hpp"
#include "platform/quillan_config/quillan_config.hpp"
#include "post/quillan_steps.hpp"
#if __has_include("post/zephane_frames.hpp")
#include "post/zephane_frames.hpp"
#endif
#include "report/peltane.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "stats/stats.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ru_maxrss is reported in kilobytes on Linux, so dividing by 1024 gives megabytes. It is the peak
// over the process's whole life so far, not the current size.
long max_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

// User and system CPU time of the whole process (all threads), in seconds.
double process_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Sums the user and system parts: 3 s 200000 µs user plus 0 s 500000 µs system gives 3.7 s.
    // RUSAGE_SELF leaves out child processes, so the --busy spinners never add to these figures.
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The second field of /proc/self/statm is the resident size in pages, so 25600 pages at 4096 bytes
// give 100 MB. If the file cannot be read, both fields stay 0 and the result is 0.
long current_rss_mb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Wall time of a phase whose calls may run on several threads: from the first start to the last end.
class PhaseClock {
public:
    // The callable runs outside the lock, so calls from several threads overlap freely and only
    // the bookkeeping is serialised. Because the mutex is taken after f returns, a timed call may
    // itself make timed calls, as post-processing does. Spans merge as earliest start to latest
    // end: calls over [0,2] s and [1,3] s count 3 s, and calls over [0,1] s and [5,6] s count 6 s,
    // gap included.
    template <class F>
    void time(const std::string& phase, F&& f) {
        const auto t0 = Clock::now();
        f();
        const auto t1 = Clock::now();
        std::lock_guard<std::mutex> lock(mu_);
        auto it = spans_.find(phase);
        if (it == spans_.end()) {
            order_.push_back(phase);
            spans_[phase] = {t0, t1};
        } else {
            it->second.first = std::min(it->second.first, t0);
            it->second.second = std::max(it->second.second, t1);
        }
        // rss_ is overwritten on every call, so it holds the value after the call that finished
        // last. first_rss_ keeps the value after the call that finished first.
        const long rss = current_rss_mb();
        rss_[phase] = rss;
        if (!first_rss_.count(phase)) first_rss_[phase] = rss;
    }
    // Returns 0 for a phase that never ran, which the printout then shows as 0 MB.
    long first_rss(const std::string& phase) const {
        auto it = first_rss_.find(phase);
        return it == first_rss_.end() ? 0 : it->second;
    }
    // A phase that never ran counts 0 s.
    double seconds(const std::string& phase) const {
        auto it = spans_.find(phase);
        if (it == spans_.end()) return 0.0;
        return std::chrono::duration<double>(it->second.second - it->second.first).count();
    }
    long rss(const std::string& phase) const {
        auto it = rss_.find(phase);
        return it == rss_.end() ? 0 : it->second;
    }

private:
    // Guards the maps during time(). The readers take no lock, so they are called only once all
    // timed work has ended, as main does.
    std::mutex mu_;
    std::vector<std::string> order_;
    // Maps each phase to its earliest start and latest end.
    std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> spans_;
    std::map<std::string, long> rss_, first_rss_;
};

// Writes an ESRI ASCII grid. About 9 characters are reserved per value, the width of " 1999.650",
// plus room for the header. value takes its row counted from the south, while the file lists the
// north row first: with n = 1000, the first text line holds value(999, c, n).
void write_ascii(const fs::path& path, int n, double cell, double (*value)(int r, int c, int n)) {
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * n * 9 + 200);
    text += "ncols         " + std::to_string(n) + "\nnrows         " + std::to_string(n) +
            "\nxllcorner     500000.0\nyllcorner     3300000.0\ncellsize      " + std::to_string(cell) +
            "\nNODATA_value  -9999\n";
    char buf[32];
    for (int r = 0; r < n; ++r) {  // north row first
        for (int c = 0; c < n; ++c) {
            // Only the first column goes without a leading space, so values in a line are
            // separated by single spaces.
            std::snprintf(buf, sizeof buf, c ? " %.3f" : "%.3f", value(n - 1 - r, c, n));
            text += buf;
        }
        text += '\n';
    }
    // The temporary stream writes the whole text and closes at the end of this statement.
    std::ofstream(path, std::ios::binary) << text;
}

// Row counted from the south. A valley falling towards the east with a rounded channel.
double bed(int r, int c, int n) {
    // Columns are 5 m apart eastward, and y is the distance from the middle row. With n = 1000, (r
    // 0, c 0) gives y = -2497.5 and bed 2000 + 2495 = 4495. Near the middle row y = ±2.5 adds only
    // 0.0025, so the channel axis runs along the middle rows and falls 0.35 m per metre eastward.
    const double x = c * 5.0, y = (r - (n - 1) / 2.0) * 5.0;
    return 2000.0 - 0.35 * x + 0.0004 * y * y;
}

// An elliptic paraboloid 6 m high, centred on column 0.12n of the middle row, with semi-axes of
// 0.06n columns and 0.05n rows. With n = 1000, at row 499.5 and column 150, dx = 0.5 and r2 =
// 0.25, giving 4.5 m. Zero outside the ellipse.
double body(int r, int c, int n) {
    const double dx = (c - 0.12 * n) / (0.06 * n), dy = (r - (n - 1) / 2.0) / (0.05 * n);
    const double r2 = dx * dx + dy * dy;
    return r2 < 1.0 ? 6.0 * (1.0 - r2) : 0.0;
}

// Same surface as z.txt, but as a GeoTIFF. The top edge at 3300000 + 5n with -5 m pixel height
// matches the ASCII grid's lower-left corner at 3300000, so raster row r is the bed's row n - 1 -
// r. GDALAllRegister must run before the driver lookup, and a failed create or write aborts the
// bench.
void write_dem(const fs::path& path, int n) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 1, GDT_Float32, nullptr);
    if (!ds) std::abort();
    double gt[6] = {500000.0, 5.0, 0.0, 3300000.0 + 5.0 * n, 0.0, -5.0};
    GDALSetGeoTransform(ds, gt);
    std::vector<float> row(n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) row[c] = static_cast<float>(bed(n - 1 - r, c, n));
        if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Float32, 0, 0) !=
            CE_None)
            std::abort();
    }
    GDALClose(ds);
}

// Process ids of the spinning children, emptied by stop_busy.
std::vector<pid_t> g_busy;

// SIGKILL cannot be caught, and waitpid reaps each child. Clearing the list makes the second call,
// from atexit after main's own call, do nothing.
void stop_busy() {
    for (pid_t p : g_busy) kill(p, SIGKILL);
    for (pid_t p : g_busy) waitpid(p, nullptr, 0);
    g_busy.clear();
}

// The child never leaves its loop, and volatile keeps the increments from being optimised away. A
// failed fork returns -1 and is simply not recorded.
void start_busy(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            alarm(600);  // never outlives a forgotten bench by much
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        if (p > 0) g_busy.push_back(p);
    }
}

}  // namespace

// Each value is clamped, and atoi of a non-number gives 0, so "--size abc" becomes 50. Any
// unrecognised argument prints the usage and exits with status 2.
int main(int argc, char** argv) {
    int n = 1000, frames = 40, busy = 0;
    unsigned post_threads = 0;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument. If the flag is the last argument, it exits with status
        // 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "case_bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--size")
            n = std::clamp(std::atoi(next().c_str()), 50, 4000);
        else if (a == "--frames")
            frames = std::clamp(std::atoi(next().c_str()), 1, 500);
        else if (a == "--busy")
            busy = std::clamp(std::atoi(next().c_str()), 0, 64);
        else if (a == "--keep")
            keep = next();
        else if (a == "--post-threads")
            post_threads = static_cast<unsigned>(std::clamp(std::atoi(next().c_str()), 0, 1024));
        else {
            std::fprintf(stderr,
                         "usage: case_bench [--size N] [--frames F] [--busy B] [--keep DIR] [--post-threads T]\n");
            return 2;
        }
    }

    // The default root carries the process id, so concurrent runs do not share a folder. A --keep
    // folder is left in place at the end.
    const fs::path root =
        keep.empty() ? fs::temp_directory_path() / ("case_bench_" + std::to_string(::getpid())) : fs::path(keep);
    const fs::path case_dir = root / "cases" / "case_bench";
    // Clearing first keeps results of an earlier kept run out of this one.
    fs::remove_all(case_dir);
    fs::create_directories(case_dir);
    // The bed goes to z.txt and the mound to h.txt, both with 5 m cells to match the DEM's 5 m
    // pixels.
    write_ascii(case_dir / "z.txt", n, 5.0, bed);
    write_ascii(case_dir / "h.txt", n, 5.0, body);
    write_dem(case_dir / "z_dem.tif", n);
    {
        std::ofstream mp(case_dir / "monitor_points.txt");
        // Two points of two integers each. With n = 1000 they are "500 250" and "500 500".
        mp << n / 2 << " " << n / 4 << "\n" << n / 2 << " " << n / 2 << "\n";
    }
    {
        // The first record follows the first step and one follows every whole second after it:
        // a run of F - 0.5 seconds leaves F records.
        std::ofstream pf(case_dir / "parameters.txt");
        // With F = 40 this writes tall = 39.5.
        pf << "# ===== 模型与通用参数 =====\nmodel = voellmy\nrho = 1800\nmu = 0.15\nxi = 500.0\n"
           << "tall = " << frames - 0.5 << "\noutput_interval = 1.0\ndt = 0.5\ncfl = 0.4\n\n";
    }

    // atexit is registered only after the fork, so children never run it. The earlier exits from
    // argument errors happen before any child exists.
    start_busy(busy);
    std::atexit(stop_busy);
    // Later steps use relative paths such as "parameters.txt" and "Results", so the case folder
    // becomes the working directory.
    const fs::path entry_dir = fs::current_path();
    fs::current_path(case_dir);

    PhaseClock pc;
    df::ConsoleCapture quiet;
    const auto t_all = Clock::now();

    df::ParameterSet params;
    df::CaseGrids grids;
    std::unique_ptr<df::Talvo2D> sim;
    // This phase covers reading the parameters, emptying Results, loading the grids, building the
    // simulator and preparing its records.
    pc.time("grids", [&] {
        params = df::read_parameters("parameters.txt");
        df::reset_results_folder(case_dir.string(), "Results");
        grids = df::load_case_grids(case_dir.string());
        sim = df::build_simulator(params, grids.z, grids.h, grids.dx, grids.dy);
        df::init_records(*sim);
    });
    std::vector<double> t_list;
    // CPU time is bracketed around the loop, so the printout can set it beside the loop's wall
    // time.
    const double cpu_loop0 = process_cpu_s();
    pc.time("solver loop", [&] {
        t_list = df::run_simulation(*sim, params.find("tall")->as_double(), params.find("dt")->as_double(),
                                    params.find("cfl")->as_double(), params.find("output_interval")->as_double());
    });

    const double cpu_loop = process_cpu_s() - cpu_loop0;
    // The real operations, each timed under its phase.
#ifdef DF_QUILLAN_HAS_POST_THREADS
    // As run_quillan does it: GIF frames made as the frames are drawn.
    df::GifFrameStore gif_frames;
    const df::QuillanSteps real = df::quillan_default_steps(post_threads, &gif_frames);
#else
    (void)post_threads;
    const df::QuillanSteps real = df::quillan_default_steps();
#endif
    // s starts as a copy of the real operations. Each member replaced below calls its real
    // counterpart inside pc.time, so run_quillan_with does the real work while every operation is
    // timed. The lambdas hold real and pc by reference, and both live until main returns.
    df::QuillanSteps s = real;
    s.save_monitor_log = [&](const auto& log) { pc.time("monitor", [&] { real.save_monitor_log(log); }); };
    s.plot_monitor_log = [&](const auto& log, double rho) {
        pc.time("monitor", [&] { real.plot_monitor_log(log, rho); });
    };
    s.export_thickness_frame = [&](const df::Grid& h, double t, const auto& xo, const auto& yo, bool d) {
        // The three exporters share one phase name, so the phase spans from the first export's
        // start to the last one's end, including any time between them.
        pc.time("per-frame exports", [&] { real.export_thickness_frame(h, t, xo, yo, d); });
    };
    s.export_velocity_frame = [&](const df::Grid& h, const df::Grid& uh, const df::Grid& vh, double t, const auto& xo,
                                  const auto& yo, bool d) {
        pc.time("per-frame exports", [&] { real.export_velocity_frame(h, uh, vh, t, xo, yo, d); });
    };
    s.export_impact_frame = [&](const df::Grid& h, const df::Grid& uh, const df::Grid& vh, const df::Value& rho,
                                double t, const auto& xo, const auto& yo, bool d) {
        pc.time("per-frame exports", [&] { real.export_impact_frame(h, uh, vh, rho, t, xo, yo, d); });
    };
    s.flow_stats = [&](const df::Talvo2D& sm, const auto& xo, const auto& yo, const auto& tl) {
        pc.time("statistics", [&] { real.flow_stats(sm, xo, yo, tl); });
    };
    s.render_overlays = [&](const df::Talvo2D& sm, const auto& xo, const auto& yo, const auto& tl, double du, bool g) {
        pc.time("overlays", [&] { real.render_overlays(sm, xo, yo, tl, du, g); });
    };
    s.runtime_max = [&](const df::Talvo2D& sm, const auto& xo, const auto& yo, const std::string& out) {
        pc.time("maximum maps", [&] { real.runtime_max(sm, xo, yo, out); });
    };
    s.gif = [&](const std::string& f, const std::string& o, const std::string& p, double d) {
        pc.time("GIFs", [&] { real.gif(f, o, p, d); });
    };
    // This phase name is reused for the separate history call below, so both merge into one span.
    s.history_csv = [&](const auto& h, const std::string& m) { pc.time("history", [&] { real.history_csv(h, m); }); };
    const double cpu_post0 = process_cpu_s();
    // Timed as a whole around the nested phases above, so its time includes theirs.
    pc.time("post-processing", [&] { df::run_quillan_with(s, *sim, grids.xo, grids.yo, t_list, df::POST_CFG); });
    const double cpu_post = process_cpu_s() - cpu_post0;
    pc.time("history", [&] { df::save_history_to_csv(sim->history, sim->model); });
    pc.time("report", [&] { df::build_index("Results", "index.html"); });
    // Measured from just before the grids phase, so writing the inputs and starting the children
    // are left out.
    const double total = std::chrono::duration<double>(Clock::now() - t_all).count();
    // The original directory is restored before the root is removed, and the spinners are stopped
    // before the load average is read.
    fs::current_path(entry_dir);
    stop_busy();

    const std::string console_text = quiet.text();
    // hardware_concurrency may return 0, hence the floor of 1.
    std::printf("case %d x %d, %zu records, %u hardware threads, %d busy processes, load before start: ", n, n,
                t_list.size(), std::max(1u, std::thread::hardware_concurrency()), busy);
    {
        double l[3] = {0, 0, 0};
        // l[0] is the one-minute load average.
        if (getloadavg(l, 3) > 0)
            std::printf("%.2f\n", l[0]);
        else
            std::printf("?\n");
    }
    // The step count is the length of the series in the history's first entry, or 0 for an empty
    // history.
    std::printf("  solver steps: %zu\n", sim->history.empty() ? std::size_t(0) : sim->history.begin()->second.size());
    for (const char* phase : {"grids", "solver loop", "monitor", "per-frame exports", "statistics", "overlays",
                              "maximum maps", "GIFs", "history", "report"})
        std::printf("  %-18s %7.2f s   (resident after its first call: %ld MB, after its last: %ld MB)\n", phase,
                    pc.seconds(phase), pc.first_rss(phase), pc.rss(phase));
    const double post = pc.seconds("post-processing");
    const double loop = pc.seconds("solver loop");
    std::printf("  %-18s %7.2f s   (CPU time of all its threads: %.2f s)\n", "post-processing", post, cpu_post);
    std::printf("  %-18s %7.2f s   (CPU time of all its threads: %.2f s)\n", "solver loop", loop, cpu_loop);
    // The loop's time spent keeping records (three lists).
    std::printf("  %-18s %7.2f s\n", "records",
                sim->h_record.keep_seconds() + sim->uh_record.keep_seconds() + sim->vh_record.keep_seconds());
    // For example, a 90 s case with a 30 s loop prints 3.00x.
    std::printf("  %-18s %7.2f s   (%.2fx the solver loop)\n", "whole case", total, total / loop);
    std::printf("  peak resident memory: %ld MB\n", max_rss_mb());
    if (keep.empty()) fs::remove_all(root);
    // The exit status is 1 when the capture holds no text and 0 otherwise.
    return console_text.empty() ? 1 : 0;
}
