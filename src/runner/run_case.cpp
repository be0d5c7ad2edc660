// run_case: the road of one case, from its case entry to the opened report page.

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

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
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

CaseResult run_case(const std::string& case_file, const RunCaseOptions& options) {
    // 1-3: search list, case folder, folder of entry.
    _ensure_project_root_in_syspath(case_file);
    const fs::path case_dir = fs::absolute(fs::path(case_file)).lexically_normal().parent_path();
    const fs::path original_cwd = fs::current_path();

    // 4: from here on every exit changes back to the folder of entry.
    fs::current_path(case_dir);
    RestoreCwd restore(original_cwd);

    const std::string case_dir_text = case_dir.string();
    const std::string param_file = (case_dir / "parameters.txt").string();

    // 6-9: the parameter dialog; a cancelled dialog or a missing file ends the case quietly.
    EditDialogFn edit_parameters_dialog = bind_edit_parameters_dialog();
    const std::string case_label = case_dir.filename().string();
    ParameterSet edited;
    if (!edit_parameters_dialog(param_file.c_str(), case_label.c_str(), &edited)) {
        print_line(">>> 用户取消参数编辑，跳过算例：" + case_label);
        return CaseResult{};
    }

    // 10-11: the file as the dialog saved it; the results of an earlier run go.
    const ParameterSet params = read_parameters(param_file);
    if (options.clean_results) reset_results_folder(case_dir_text, "Results");

    // 12-16: grids, solver, time loop.
    print_banner(kTitleDataRead);
    CaseGrids grids = load_case_grids(case_dir_text);
    // An MCV solver shows its live chart while it runs (when there is a display).
    install_live_mcv_chart();
    std::unique_ptr<Talvo2D> sim = build_simulator(params, grids.z, grids.h, grids.dx, grids.dy);
    init_records(*sim);
    const double tall = params::required_number(params, "tall");
    const double dt = params::required_number(params, "dt");
    const double cfl = params::required_number(params, "cfl");
    const double output_interval = params::required_number(params, "output_interval");
    std::vector<double> t_record_list = run_simulation(*sim, tall, dt, cfl, output_interval);

    // 17: end of the run, start of post-processing (the two titles share a rule line).
    print_line(kRuleLine);
    print_line(kTitleSimulationDone);
    print_line(kRuleLine);
    print_line(kTitlePostProcessing);
    print_line(kRuleLine);

    // 18: post-processing, with the given settings when they hold anything, else POST_CFG.
    const Settings& cfg =
        (options.cfg && !options.cfg->empty()) ? *options.cfg : POST_CFG;
    run_quillan(*sim, grids.xo, grids.yo, t_record_list, cfg);

    // 19: rain diagnostics of a Mohr–Coulomb run.
    if (lower_ascii(sim->model) == "coulomb") show_rain_diagnostics(sim->history);

    // 20: the history table, on every completed run.
    save_history_to_csv(sim->history, sim->model);

    // 21-22: MCV chart and the report page.
    export_mcv_diagnostics_if_needed(*sim);
    build_and_open_html_report(case_dir_text, options.make_html);

    // 23-24.
    print_banner(kTitleOutputDone);
    return CaseResult(std::move(sim), std::move(t_record_list));
}

}  // namespace df
