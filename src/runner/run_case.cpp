// run_case: the road of one case, from its case entry to the opened report page.

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "grids/hollin.hpp"
#include "platform/config/config.hpp"
#include "platform/quillan_config/quillan_config.hpp"
#include "platform/visualize/visualize.hpp"
#include "post/quillan.hpp"
#include "runner/banners.hpp"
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

// What the solver phase hands on: the solver with its records, the grid axes and record times.
struct SimulationOutcome {
    std::unique_ptr<Talvo2D> sim;
    std::vector<double> xo, yo;
    std::vector<double> t_record_list;
};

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

// Opens the parameter dialog; false (after the skip line) when the user cancels or the file is missing.
bool edit_parameters(const CasePlace& place) {
    EditDialogFn edit_parameters_dialog = bind_edit_parameters_dialog();
    ParameterSet edited;
    if (!edit_parameters_dialog(place.param_file.c_str(), place.case_label.c_str(), &edited)) {
        print_line(">>> 用户取消参数编辑，跳过算例：" + place.case_label);
        return false;
    }
    return true;
}

// Reads the parameter file as the dialog saved it and clears the results of an earlier run.
ParameterSet prepare_run(const CasePlace& place, const RunCaseOptions& options) {
    ParameterSet params = read_parameters(place.param_file);
    if (options.clean_results) reset_results_folder(place.case_dir.string(), "Results");
    return params;
}

// Reads the grids, builds the solver and runs the time loop.
SimulationOutcome simulate(const CasePlace& place, const ParameterSet& params) {
    print_banner(kTitleDataRead);
    CaseGrids grids = load_case_grids(place.case_dir.string());
    // An MCV solver shows its live chart while it runs (when there is a display).
    install_live_mcv_chart();
    SimulationOutcome out;
    out.sim = build_simulator(params, grids.z, grids.h, grids.dx, grids.dy);
    init_records(*out.sim);
    const double tall = params::required_number(params, "tall");
    const double dt = params::required_number(params, "dt");
    const double cfl = params::required_number(params, "cfl");
    const double output_interval = params::required_number(params, "output_interval");
    out.t_record_list = run_simulation(*out.sim, tall, dt, cfl, output_interval);
    out.xo = std::move(grids.xo);
    out.yo = std::move(grids.yo);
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
    run_quillan(*run.sim, run.xo, run.yo, run.t_record_list, cfg);
    if (lower_ascii(run.sim->model) == "coulomb") show_rain_diagnostics(run.sim->history);
    save_history_to_csv(run.sim->history, run.sim->model);
}

// The MCV chart, the report page and the closing banner.
void finish_case(const CasePlace& place, SimulationOutcome& run, const RunCaseOptions& options) {
    export_mcv_diagnostics_if_needed(*run.sim);
    build_and_open_html_report(place.case_dir.string(), options.make_html);
    print_banner(kTitleOutputDone);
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
    const ParameterSet params = prepare_run(place, options);
    SimulationOutcome run = simulate(place, params);
    print_simulation_done();
    post_process(run, options);
    finish_case(place, run, options);
    return CaseResult(std::move(run.sim), std::move(run.t_record_list));
}

}  // namespace df
