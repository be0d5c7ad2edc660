// The case runner: the road of one case from its case entry to the opened report page.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/grid.hpp"
#include "common/ordered_map.hpp"

namespace df {

class Talvo2D;

// Named options of run_case.
struct RunCaseOptions {
    bool make_html = true;        // build and open the report page
    bool clean_results = true;    // delete the case's "Results" folder before the run
    std::optional<Settings> cfg;  // post-processing settings; absent or empty: POST_CFG
};

// What run_case hands back: the solver (with its run records and history) and the record
// times; after a cancelled dialog: no solver, no times. `report_failed` is set when the report
// page was asked for and could not be written (the run's other outputs stand).
struct CaseResult {
    std::unique_ptr<Talvo2D> sim;
    std::vector<double> t_record_list;
    bool report_failed = false;

    CaseResult();
    CaseResult(std::unique_ptr<Talvo2D> s, std::vector<double> t);
    CaseResult(CaseResult&&) noexcept;
    CaseResult& operator=(CaseResult&&) noexcept;
    ~CaseResult();
};

// Runs the case whose case entry is `case_file` (a relative path is taken against the current
// directory at the call). The current directory is the case folder while the case runs and is
// restored on every exit. The case folder is locked for the whole call (CaseFolderLock), and
// temporaries that a killed run left there are removed first. A parameter file that is missing
// after the dialog is a NotFound error. Everything that can be checked before the run (the
// parameter values and their ranges, both grids, z_dem.tif where the outputs need it, the
// "Results" path, the grid size post-processing needs, the solver's construction) is checked
// before the results of an earlier run are cleared, so a run refused there leaves them as they
// were. A memory allocation that fails ends the case with an error naming what was being made.
// Errors that end the case reach the caller unchanged.
CaseResult run_case(const std::string& case_file, const RunCaseOptions& options = {});

// The lock file of a case folder (kept between runs; it holds nothing).
inline constexpr const char* kCaseLockName = ".case_run.lock";

// One run per case folder: an advisory lock (flock) on the folder's lock file, held for the
// object's lifetime. The system releases it with its process, so a killed run never blocks the
// next. Throws Failure at once, "另一个运行正在使用算例文件夹：…", when another process holds it,
// and a Failure naming the lock file and the reason in words when it cannot be opened or locked.
class CaseFolderLock {
public:
    explicit CaseFolderLock(const std::filesystem::path& case_dir);
    ~CaseFolderLock();
    CaseFolderLock(const CaseFolderLock&) = delete;
    CaseFolderLock& operator=(const CaseFolderLock&) = delete;

private:
    int fd_ = -1;
};

// Why the lock file could not be opened or locked, in words, for the errno `err`.
std::string lock_failure_reason(int err);

// Builds the solver from the case's parameter set and grids (model chosen by "model").
std::unique_ptr<Talvo2D> build_simulator(const ParameterSet& params, const Grid& z, const Grid& h, double dx,
                                         double dy);

// Puts three new, empty run-record lists on the solver, which start from its current state.
void init_records(Talvo2D& sim);

// The time loop from 0 to `tall`: records the thickness and momentum grids at every output time
// and returns the record times. Refuses a `dt` or `output_interval` that is not a finite number
// greater than 0, a `tall` or `cfl` that is not finite, and a run of more than 10^9 steps of `dt`
// (invalid-value errors, before the loop; params::check_run_values).
std::vector<double> run_simulation(Talvo2D& sim, double tall, double dt, double cfl, double output_interval);

// Draws the MCV stress-contribution chart when the solver ran the MCV model.
void export_mcv_diagnostics_if_needed(Talvo2D& sim);

// Builds "Results/index.html" of the case and opens it with the system's default application.
// Never raises: a failed build or opening prints its line and the run goes on. Returns false
// when the page was asked for and could not be built (a failed opening is no failure of it).
bool build_and_open_html_report(const std::string& case_dir, bool enabled = true);

// The process-wide list of folders under whose core/ the run-time libraries (the parameter
// editor, the report) are looked up, first match first. run_case puts the project root of its
// case first when it is not there yet.
std::vector<std::string>& library_search_list();

// Loads lib<name>.so from <folder>/core/ of the first folder in the search list that holds it and
// returns its handle (kept loaded for the rest of the process). Throws Failure with the load error.
void* load_runtime_library(const std::string& name);

// Private to the case run (declared here for the tests): puts the folder two levels above the
// folder of `case_file` first in the search list, unless the list already holds exactly that
// path text.
void _ensure_project_root_in_syspath(const std::string& case_file);

}  // namespace df
