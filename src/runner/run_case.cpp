// run_case: the road of one case, from its case entry to the opened report page.

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/value_ranges.hpp"
#include "grids/hollin.hpp"
#include "platform/config/config.hpp"
#include "platform/quillan_config/quillan_config.hpp"
#include "platform/visualize/visualize.hpp"
#include "post/quillan.hpp"
#include "runner/banners.hpp"
#include "runner/case_checks.hpp"
#include "runner/param_values.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "stats/stats.hpp"

namespace fs = std::filesystem;

namespace df {

CaseResult::CaseResult() = default;
CaseResult::CaseResult(std::unique_ptr<Talvo2D> s, std::vector<double> t)
    : sim(std::move(s)), t_record_list(std::move(t)) {}
CaseResult::CaseResult(CaseResult&&) noexcept = default;
CaseResult& CaseResult::operator=(CaseResult&&) noexcept = default;
CaseResult::~CaseResult() = default;

void print_banner(const std::string& title) {
    print_line(kRuleLine);
    print_line(title);
    print_line(kRuleLine);
}

namespace {

// Changes back to the folder of entry when the case ends, however it ends.
class RestoreCwd {
public:
    explicit RestoreCwd(fs::path dir) : dir_(std::move(dir)) {}
    ~RestoreCwd() {
        std::error_code ec;
        fs::current_path(dir_, ec);
    }
    RestoreCwd(const RestoreCwd&) = delete;
    RestoreCwd& operator=(const RestoreCwd&) = delete;

private:
    fs::path dir_;
};

// The parameter editor's entry, as the editor library exports it.
using EditDialogFn = int (*)(const char* param_file, const char* case_label, ParameterSet* out);

EditDialogFn bind_edit_parameters_dialog() {
    void* lib = load_runtime_library("coravel");
    dlerror();
    void* sym = dlsym(lib, "coravel_edit_parameters_dialog");
    if (!sym) {
        const char* why = dlerror();
        throw Failure("无法加载库 coravel：缺少入口 coravel_edit_parameters_dialog\n原因：" +
                      std::string(why ? why : "未知错误"));
    }
    return reinterpret_cast<EditDialogFn>(sym);
}

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Where a case runs: its folder, the folder the call came from, its parameter file and label.
struct CasePlace {
    fs::path case_dir;
    fs::path original_cwd;
    std::string param_file;
    std::string case_label;
};

// What the checks before the run hand on: the solver built from the case's values and grids,
// the grid axes, the run-control values, and the lines the building printed, held back until the
// earlier results have been cleared.
struct PreparedRun {
    std::unique_ptr<Talvo2D> sim;
    std::vector<double> xo, yo;
    double tall = 0.0, dt = 0.0, cfl = 0.0, output_interval = 0.0;
    std::string held_lines;
};

// What the solver phase hands on: the solver with its records, the grid axes and record times.
struct SimulationOutcome {
    std::unique_ptr<Talvo2D> sim;
    std::vector<double> xo, yo;
    std::vector<double> t_record_list;
};

// Runs `make`; a memory allocation that fails in it becomes an error that says what was being
// made.
template <class F>
auto making(const std::string& what, F&& make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        throw Failure("内存不足（正在" + what + "）：无法再分配内存，请关闭其他程序，或改用较小的网格后再运行");
    }
}

// Runs `work` with the console lines of this thread held back and returns them. When `work`
// fails, the lines it printed are printed before its error goes on.
template <class F>
std::string with_lines_held(F&& work) {
    std::string held;
    try {
        ThreadConsoleBuffer buffer;
        try {
            work();
        } catch (...) {
            held = buffer.text();
            throw;
        }
        return buffer.text();
    } catch (...) {
        console() << held << std::flush;
        throw;
    }
}

// Puts the case's project root first among the library folders and names the case's places.
CasePlace locate_case(const std::string& case_file) {
    _ensure_project_root_in_syspath(case_file);
    CasePlace place;
    place.case_dir = fs::absolute(fs::path(case_file)).lexically_normal().parent_path();
    place.original_cwd = fs::current_path();
    place.param_file = (place.case_dir / "parameters.txt").string();
    place.case_label = place.case_dir.filename().string();
    return place;
}

// Removes what writers of this system left in the case folder when their process was killed.
void remove_leftover_temporaries(const fs::path& case_dir) { remove_stale_temporaries(case_dir, true); }

// Opens the parameter dialog; false (after the skip line) when the user cancels. A parameter
// file that is missing ends the case with an error once the dialog has said so.
bool edit_parameters(const CasePlace& place) {
    EditDialogFn edit_parameters_dialog = bind_edit_parameters_dialog();
    ParameterSet edited;
    if (!edit_parameters_dialog(place.param_file.c_str(), place.case_label.c_str(), &edited)) {
        std::error_code ec;
        if (!fs::exists(fs::path(place.param_file), ec)) throw NotFound("未找到参数文件：" + place.param_file);
        print_line(">>> 用户取消参数编辑，跳过算例：" + place.case_label);
        return false;
    }
    return true;
}

// Everything that can be checked before the long work, checked before anything of an earlier
// run is touched: the parameter values, both grids, what post-processing needs of the case
// folder, the solver built from them (its monitor points and source supply included), a body
// with something to move and, when the earlier results are to go, that all of them can be
// deleted. The lines of the data-read section are held back (PreparedRun::held_lines).
PreparedRun prepare_run(const CasePlace& place, const RunCaseOptions& options) {
    const ParameterSet params = read_parameters(place.param_file);
    PreparedRun out;
    out.tall = params::required_number(params, "tall");
    out.dt = params::required_number(params, "dt");
    out.cfl = params::required_number(params, "cfl");
    out.output_interval = params::required_number(params, "output_interval");
    params::check_run_values(out.tall, out.dt, out.cfl, out.output_interval);
    check_physical_ranges(params);

    out.held_lines = with_lines_held([&] {
        print_banner(kTitleDataRead);
        CaseGrids grids = making("读取网格 z.txt 与 h.txt", [&] { return load_case_grids(place.case_dir.string()); });
        const Settings& cfg = (options.cfg && !options.cfg->empty()) ? *options.cfg : POST_CFG;
        check_outputs_can_be_made(place.case_dir, grids.h, grids.dx, grids.xo, grids.yo, cfg);
        // An MCV solver shows its live chart while it runs (when there is a display).
        install_live_mcv_chart();
        out.sim = making("建立 " + shape_text(grids.h) + " 网格上的求解器",
                         [&] { return build_simulator(params, grids.z, grids.h, grids.dx, grids.dy); });
        check_body_has_material(out.sim->h, out.sim->hmin, place.case_dir / "h.txt");
        init_records(*out.sim);
        out.xo = std::move(grids.xo);
        out.yo = std::move(grids.yo);
        if (options.clean_results) check_results_folder_removable(place.case_dir.string(), "Results");
    });
    return out;
}

// Clears the results of an earlier run, then prints the held lines of the data-read section.
void clear_earlier_results(const CasePlace& place, const RunCaseOptions& options, const PreparedRun& prepared) {
    if (options.clean_results) reset_results_folder(place.case_dir.string(), "Results");
    console() << prepared.held_lines << std::flush;
}

// Runs the time loop of the prepared solver.
SimulationOutcome simulate(PreparedRun& prepared) {
    SimulationOutcome out;
    out.sim = std::move(prepared.sim);
    out.t_record_list = making("运行模拟并保存运行记录", [&] {
        return run_simulation(*out.sim, prepared.tall, prepared.dt, prepared.cfl, prepared.output_interval);
    });
    out.xo = std::move(prepared.xo);
    out.yo = std::move(prepared.yo);
    return out;
}

// Ends the run's section and opens post-processing's (the two titles share a rule line).
void print_simulation_done() {
    print_line(kRuleLine);
    print_line(kTitleSimulationDone);
    print_line(kRuleLine);
    print_line(kTitlePostProcessing);
    print_line(kRuleLine);
}

// Post-processing with the given settings (POST_CFG when they hold nothing), the rain
// diagnostics of a Mohr–Coulomb run and the history table.
void post_process(const SimulationOutcome& run, const RunCaseOptions& options) {
    const Settings& cfg = (options.cfg && !options.cfg->empty()) ? *options.cfg : POST_CFG;
    making("后处理（逐帧图件、栅格与动画）", [&] { run_quillan(*run.sim, run.xo, run.yo, run.t_record_list, cfg); });
    making("绘制降雨诊断图", [&] {
        if (lower_ascii(run.sim->model) == "coulomb") show_rain_diagnostics(run.sim->history);
    });
    making("保存历史表", [&] { save_history_to_csv(run.sim->history, run.sim->model); });
}

// The MCV chart, the report page and the closing banner; false when the report page was not
// written.
bool finish_case(const CasePlace& place, SimulationOutcome& run, const RunCaseOptions& options) {
    making("绘制 MCV 应力贡献图", [&] { export_mcv_diagnostics_if_needed(*run.sim); });
    const bool report_written = build_and_open_html_report(place.case_dir.string(), options.make_html);
    print_banner(kTitleOutputDone);
    return report_written;
}

}  // namespace

CaseResult run_case(const std::string& case_file, const RunCaseOptions& options) {
    const CasePlace place = locate_case(case_file);

    // From here on every exit changes back to the folder of entry.
    fs::current_path(place.case_dir);
    RestoreCwd restore(place.original_cwd);

    // One run per case folder, until this call returns.
    const CaseFolderLock lock(place.case_dir);
    remove_leftover_temporaries(place.case_dir);

    if (!edit_parameters(place)) return CaseResult{};
    PreparedRun prepared = prepare_run(place, options);
    clear_earlier_results(place, options, prepared);
    SimulationOutcome run = simulate(prepared);
    print_simulation_done();
    post_process(run, options);
    const bool report_written = finish_case(place, run, options);
    CaseResult result(std::move(run.sim), std::move(run.t_record_list));
    result.report_failed = !report_written;
    return result;
}

}  // namespace df
