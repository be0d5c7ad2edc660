// Post-processing driver: the switched steps after a run, in their fixed order.
#include "post/quillan.hpp"

#include <malloc.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "common/task_pool.hpp"
#include "grids/fields.hpp"
#include "grids/orvath.hpp"
#include "platform/overlay/overlay.hpp"
#include "platform/quillan_config/quillan_config.hpp"
#include "post/lumbrel.hpp"
#include "post/quillan_steps.hpp"
#include "post/tessily.hpp"
#include "post/tessily_frames.hpp"
#include "post/zephane.hpp"
#include "post/zephane_frames.hpp"
#include "stats/stats.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

// Operations this library is bound to when it loads, though nothing here calls them: the raster
// writers and formulas (through the exporters), the display-image reader and the stress chart.
// Their addresses sit in a table the compiler must keep, so the linker records each library as
// needed and a library without them fails to load, as a missing one should.
[[gnu::used]] void* const kBoundAtLoad[] = {
    reinterpret_cast<void*>(
        static_cast<void (*)(const Grid&, const std::string&, const std::string&, const std::optional<Value>&,
                             const std::string&)>(&save_as_geotiff_like)),
    reinterpret_cast<void*>(
        static_cast<void (*)(const Grid&, const std::string&, const std::string&, const Value&, const std::string&)>(
            &save_as_ascii_txt_like)),
    reinterpret_cast<void*>(&compute_speed),
    reinterpret_cast<void*>(static_cast<Grid (*)(const Grid&, const Grid&, double)>(&compute_impact_kpa)),
    reinterpret_cast<void*>(&_read_rgb_tif_for_display),
    reinterpret_cast<void*>(&plot_tau_contributions),
    reinterpret_cast<void*>(&get_image_tif_path),
};

// Post-processing allocates and frees buffers of many megabytes for every frame (grids of a
// million cells, rasters on their way to disk, text of the ASCII grids). By default the C library
// hands such blocks back to the system and maps fresh, zeroed pages for the next one, each page a
// fault of its own; here that costs more than the work done with the memory. Blocks up to 32 MB
// are therefore taken from the heap, and up to 256 MB of free heap stays with the process for the
// next frame. Set once, when this library is loaded (with the case runner).
[[maybe_unused]] const bool kLargeBlocksKept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    return true;
}();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

bool setting_truth(const Settings& cfg, const std::string& key) {
    const Value* v = cfg.find(key);
    return v ? v->truthy() : true;
}

std::int64_t setting_whole_number(const Settings& cfg, const std::string& key, std::int64_t fallback) {
    const Value* v = cfg.find(key);
    if (!v) return fallback;
    if (const auto n = whole_number_of(*v)) return *n;
    throw InvalidValue("后处理设置 " + key + " 须为整数，而不是 " + v->repr() + "。");
}

double setting_double(const Settings& cfg, const std::string& key, double fallback) {
    const Value* v = cfg.find(key);
    if (!v) return fallback;
    if (const auto n = number_of(*v)) return *n;
    throw InvalidValue("后处理设置 " + key + " 须为数值，而不是 " + v->repr() + "。");
}

std::vector<std::size_t> select_records(std::int64_t k, std::size_t count) {
    std::vector<std::size_t> out;
    if (k <= 0) return out;
    const auto step = static_cast<std::uint64_t>(k);
    for (std::uint64_t i = 0; i < count; i += step) {
        out.push_back(static_cast<std::size_t>(i));
        if (step > count) break;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Driver

namespace {

// Runs job(0..count-1) on up to `max_threads` threads of the process's pool. Each job's console
// lines are kept apart and printed in job order once the batch ends, so the console reads as if
// the jobs had run one after another. When jobs fail, the lines of the jobs before the first
// failed one and of that job itself are printed, and its error is raised; jobs not yet started
// are skipped.
void run_jobs_in_order(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& job) {
    if (max_threads == 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::vector<std::string> lines(count);
    std::vector<char> ran(count, 0);
    std::vector<std::exception_ptr> errors(count);
    std::exception_ptr failure;
    try {
        shared_pool().run(
            count,
            [&](std::size_t i) {
                ran[i] = 1;
                ThreadConsoleBuffer buffer;
                try {
                    job(i);
                } catch (...) {
                    errors[i] = std::current_exception();
                    lines[i] = buffer.text();
                    throw;
                }
                lines[i] = buffer.text();
            },
            max_threads);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!ran[i]) break;
        if (!lines[i].empty()) {
            console() << lines[i];
            console().flush();
        }
        if (errors[i]) std::rethrow_exception(errors[i]);
    }
    if (failure) std::rethrow_exception(failure);
}

// The whole grids of the records, shared by the jobs that hold them at the same time: the three
// categories of a frame run side by side and need the same record, which is made once and freed
// when the last of them lets it go (a job that comes later makes it again).
class SharedRecordGrids {
public:
    explicit SharedRecordGrids(const Talvo2D& sim) : sim_(sim), slots_(sim.h_record.size()) {}

    // field: 0 thickness, 1 and 2 the momenta.
    std::shared_ptr<const Grid> get(std::size_t i, int field) {
        Slot& slot = slots_.at(i);
        std::lock_guard<std::mutex> lock(slot.mu);
        std::shared_ptr<const Grid> g = slot.grids[field].lock();
        if (!g) {
            const RecordList& list = field == 0 ? sim_.h_record : field == 1 ? sim_.uh_record : sim_.vh_record;
            g = std::make_shared<const Grid>(list.grid(i));
            slot.grids[field] = g;
        }
        return g;
    }

private:
    struct Slot {
        std::mutex mu;
        std::weak_ptr<const Grid> grids[3];
    };
    const Talvo2D& sim_;
    std::vector<Slot> slots_;
};

// Frame number text of a time, or a name of its own for a time that has none (its exporter
// then fails as it would have on its own).
std::string frame_key(double t, std::size_t index) {
    if (!std::isfinite(t)) return "#" + std::to_string(index);
    return frame_number(t);
}

}  // namespace

void run_quillan_with(const QuillanSteps& steps, const Talvo2D& sim, const std::vector<double>& xo,
                      const std::vector<double>& yo, const std::vector<double>& t_list, const Settings& cfg) {
    // Record selection comes first, whatever the switches say.
    const std::int64_t k = setting_whole_number(cfg, "frame_interval", 1);
    if (k == 0)
        throw InvalidValue("后处理设置 frame_interval 不能为 0（取整后），当前为 " +
                           (cfg.find("frame_interval") ? cfg.find("frame_interval")->str() : std::string("0")) + "。");
    const std::vector<std::size_t> selected = select_records(k, t_list.size());

    // Monitor points.
    if (setting_truth(cfg, "export_monitor") && !sim.monitor_log.empty()) {
        try {
            steps.save_monitor_log(sim.monitor_log);
        } catch (const std::exception& e) {
            print_line(std::string("[WARN] save_monitor_log failed, fallback to CSV: ") + e.what());
            steps.fallback_save_monitor_csv(sim.monitor_log);
        }
        steps.plot_monitor_log(sim.monitor_log, sim.rho.as_double());
    }

    // Per-frame exports: one job per category and frame number (records that share a frame
    // number write the same files, so they stay in one job, in record order).
    if (setting_truth(cfg, "tessily")) {
        const bool d = setting_truth(cfg, "draw_3d");
        auto check_record = [&](std::size_t i) {
            if (i >= sim.h_record.size() || i >= sim.uh_record.size() || i >= sim.vh_record.size())
                throw InvalidValue("运行记录不足：第 " + std::to_string(i) + " 个记录时刻没有对应的网格记录（共 " +
                                   std::to_string(sim.h_record.size()) + " 个）。");
        };
        // The grids of a record are made for its exports and freed after them.
        SharedRecordGrids shared(sim);
        auto export_one = [&](std::size_t i, int category) {
            check_record(i);
            const double t = t_list[i];
            const std::shared_ptr<const Grid> h = shared.get(i, 0);
            if (category == 0) {
                steps.export_thickness_frame(*h, t, xo, yo, d);
                return;
            }
            const std::shared_ptr<const Grid> uh = shared.get(i, 1);
            const std::shared_ptr<const Grid> vh = shared.get(i, 2);
            if (category == 1) steps.export_velocity_frame(*h, *uh, *vh, t, xo, yo, d);
            if (category == 2) steps.export_impact_frame(*h, *uh, *vh, sim.rho, t, xo, yo, d);
        };
        if (steps.max_threads == 1) {
            for (std::size_t i : selected)
                for (int c = 0; c < 3; ++c) export_one(i, c);
        } else {
            std::vector<std::vector<std::size_t>> groups;
            std::map<std::string, std::size_t> group_of;
            for (std::size_t i : selected) {
                const auto [it, fresh] = group_of.emplace(frame_key(t_list[i], i), groups.size());
                if (fresh) groups.emplace_back();
                groups[it->second].push_back(i);
            }
            // A job holds at most a record's three grids (shared with the other jobs of its
            // frame), the speed (the impact is made in its place) and the picture's
            // colour-mapped cells (half a grid).
            const std::size_t cells = sim.h_record.empty() ? 0 : sim.h_record.rows(0) * sim.h_record.cols(0);
            const unsigned threads = threads_within_memory(5 * cells * sizeof(double), steps.max_threads);
            run_jobs_in_order(groups.size() * 3, threads, [&](std::size_t job) {
                for (std::size_t i : groups[job / 3]) export_one(i, static_cast<int>(job % 3));
            });
        }
    }

    // Flow statistics of every record.
    if (setting_truth(cfg, "export_stats")) steps.flow_stats(sim, xo, yo, t_list);

    // Overlays.
    if (setting_truth(cfg, "export_overlays")) {
        const double duration = setting_double(cfg, "overlay_duration", 0.3);
        const bool global_norm = setting_truth(cfg, "overlay_global_norm");
        steps.render_overlays(sim, xo, yo, t_list, duration, global_norm);
    }

    // Run-time maximum maps.
    if (setting_truth(cfg, "export_runtime_max")) steps.runtime_max(sim, xo, yo, "Results/Max");

    // One GIF per category, 0.3 s a frame.
    if (setting_truth(cfg, "export_gifs")) {
        static const char* const kGifs[3][3] = {{"Results/Depth", "thickness.gif", "thickness_"},
                                                {"Results/Velocity", "velocity.gif", "velocity_"},
                                                {"Results/Impact", "impact.gif", "impact_"}};
        run_jobs_in_order(3, steps.max_threads,
                          [&](std::size_t job) { steps.gif(kGifs[job][0], kGifs[job][1], kGifs[job][2], 0.3); });
    }

    // The history table.
    if (setting_truth(cfg, "export_history_csv"))
        steps.history_csv(sim.history, sim.model.empty() ? std::string("unknown") : sim.model);
}

QuillanSteps quillan_default_steps(unsigned max_threads, GifFrameStore* frames) {
    QuillanSteps s;
    s.max_threads = max_threads;
    // Frame pictures go to the GIF frame store as they are drawn, when there is one.
    auto sink = std::make_shared<DrawnFrameSink>();
    if (frames)
        *sink = [frames](const std::string& png, const std::uint8_t* rgba, int w, int h) {
            frames->add(png, rgba, w, h);
        };
    s.save_monitor_log = [](const QuillanSteps::Log& log) { save_monitor_log(log); };
    s.fallback_save_monitor_csv = [](const QuillanSteps::Log& log) { _fallback_save_monitor_csv(log); };
    s.plot_monitor_log = [](const QuillanSteps::Log& log, double rho) { plot_monitor_log(log, rho); };
    s.export_thickness_frame = [sink](const Grid& h, double t, const auto& xo, const auto& yo, bool d) {
        DrawnFramesTo to(sink.get());
        export_thickness_frame(h, t, xo, yo, std::nullopt, d);
    };
    s.export_velocity_frame = [sink](const Grid& h, const Grid& uh, const Grid& vh, double t, const auto& xo,
                                     const auto& yo, bool d) {
        DrawnFramesTo to(sink.get());
        export_velocity_frame(h, uh, vh, t, xo, yo, std::nullopt, d);
    };
    s.export_impact_frame = [sink](const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t,
                                   const auto& xo, const auto& yo, bool d) {
        DrawnFramesTo to(sink.get());
        export_impact_frame(h, uh, vh, rho, t, xo, yo, std::nullopt, d);
    };
    s.flow_stats = [max_threads](const Talvo2D& sim, const auto& xo, const auto& yo, const auto& t_list) {
        process_and_export_flow_stats(sim.h_record, sim.uh_record, sim.vh_record, xo, yo, t_list, "Results/Data",
                                      max_threads);
    };
    s.render_overlays = [](const Talvo2D& sim, const auto& xo, const auto& yo, const auto& t_list, double duration,
                           bool global_norm) { render_overlays_and_gifs(sim, xo, yo, t_list, duration, global_norm); };
    s.runtime_max = [](const Talvo2D& sim, const auto& xo, const auto& yo, const std::string& out_dir) {
        save_runtime_max_maps(sim, xo, yo, out_dir);
    };
    s.gif = [frames](const std::string& folder, const std::string& name, const std::string& prefix, double duration) {
        generate_gif_from_folder(folder, name, prefix, duration, "png", frames);
    };
    s.history_csv = [](const OrderedMap<std::vector<double>>& history, const std::string& model) {
        save_history_to_csv(history, model);
    };
    return s;
}

void run_quillan(const Talvo2D& sim, const std::vector<double>& xo, const std::vector<double>& yo,
                 const std::vector<double>& t_list, const std::optional<Settings>& cfg) {
    const Settings& settings = cfg ? *cfg : POST_CFG;
    // GIF frames are made as the frames are drawn only when the GIF step is going to run.
    GifFrameStore frames;
    const bool gifs = setting_truth(settings, "export_gifs");
    const QuillanSteps steps = quillan_default_steps(0, gifs ? &frames : nullptr);
    run_quillan_with(steps, sim, xo, yo, t_list, settings);
}

// ---------------------------------------------------------------------------------------------
// Monitor-log fallback tables

void _fallback_save_monitor_csv(const OrderedMap<MonitorSeries>& monitor_log, const std::string& out_dir) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir))
        throw IoError("无法创建文件夹：" + out_dir + "（" + (ec ? ec.message() : "路径已被文件占用") + "）");
    for (const auto& [key, series] : monitor_log) {
        const std::size_t n = std::min({series.time.size(), series.h.size(), series.v.size(), series.impact.size()});
        std::string text =
            "\xEF\xBB\xBF"
            "time,h,v,impact\r\n";
        text.reserve(text.size() + n * 64);
        for (std::size_t i = 0; i < n; ++i) {
            text += float_text(series.time[i]);
            text += ',';
            text += float_text(series.h[i]);
            text += ',';
            text += float_text(series.v[i]);
            text += ',';
            text += float_text(series.impact[i]);
            text += "\r\n";
        }
        write_file_atomic(fs::path(out_dir) / (key + ".csv"), text);
    }
    print_line("[WARN] monitor log fallback CSV saved: " + out_dir);
}

// ---------------------------------------------------------------------------------------------
// Other names and forwarding

void save_thickness_plot(const Grid& h, double t, const std::vector<double>& xo, const std::vector<double>& yo,
                         const std::optional<std::string>& out_dir, bool draw_3d) {
    export_thickness_frame(h, t, xo, yo, out_dir, draw_3d);
}
void save_velocity_plot(const Grid& h, const Grid& uh, const Grid& vh, double t, const std::vector<double>& xo,
                        const std::vector<double>& yo, const std::optional<std::string>& out_dir, bool draw_3d) {
    export_velocity_frame(h, uh, vh, t, xo, yo, out_dir, draw_3d);
}
void save_impact_force_plot(const Grid& h, const Grid& uh, const Grid& vh, const Value& rho, double t,
                            const std::vector<double>& xo, const std::vector<double>& yo,
                            const std::optional<std::string>& out_dir, bool draw_3d) {
    export_impact_frame(h, uh, vh, rho, t, xo, yo, out_dir, draw_3d);
}

std::string _get_ref_tif_path() { return get_ref_tif_path(); }
std::string _get_image_tif_path() { return get_image_tif_path(); }
std::string get_local_results_path(const std::string& subdir) { return get_results_dir(subdir); }
OutputDirs get_output_dirs(const std::string& out_dir) { return ensure_output_dirs(out_dir); }

}  // namespace df
