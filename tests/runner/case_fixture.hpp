// Small case folders for the case-runner tests: a root with core/ (the run-time libraries the
// test asks for) and cases/<name>/ with a terrain, a body and a parameter file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace runnertest {

namespace fs = std::filesystem;

using ParamLines = std::vector<std::pair<std::string, std::string>>;

// A Voellmy case that runs a few steps: tall 2, output_interval 0.5, dt 0.1, cfl 0.3.
ParamLines voellmy_params();
// The same lines with `key` set to `value` (added at the end when absent).
ParamLines with(ParamLines lines, const std::string& key, const std::string& value);
// The same lines without `key`.
ParamLines without(ParamLines lines, const std::string& key);
// The parameter file text of `lines` in the editor's layout (one group header, then the lines).
std::string parameter_text(const ParamLines& lines);

// The case's reference GeoTIFF: the bed of bed_grid_text on the same grid, north row first;
// `west` moves its western edge.
void write_reference_dem(const fs::path& path, int rows = 8, int cols = 10, double west = 1000.0);

// An inclined plane (rows x cols, 5 m cells) falling towards the east, as ESRI ASCII text.
std::string bed_grid_text(int rows = 8, int cols = 10);
// A 1 m thick 3 x 3 body near the western edge of a rows x cols grid, as ESRI ASCII text.
std::string body_grid_text(int rows = 8, int cols = 10, double thickness = 1.0);

// Save and Cancel answer at once; Gate holds the run in the dialog until the test opens and
// closes the FIFO "gate" of the case folder, after it has opened the FIFO "entered" (see
// standins/coravel_gate.cpp); Missing leaves the editor library out.
enum class Editor { Save, Cancel, Gate, Missing };

class CaseRoot {
public:
    // core/ gets the stand-in editor of the given kind and, when `with_report`, the stand-in
    // report library; `with_build_core` also links every library of the build into core/ (what a
    // copied `main` needs).
    CaseRoot(Editor editor, bool with_report, bool with_build_core = false);

    const fs::path& root() const { return tmp_.path(); }
    fs::path core() const { return root() / "core"; }

    // Makes cases/<name>/ with z.txt, h.txt and parameters.txt and, when `with_dem`, the
    // reference raster z_dem.tif on the same grid; returns the case folder.
    fs::path make_case(const std::string& name, const ParamLines& params, bool with_dem = true);
    // Copies the built case entry `main` into the case folder; returns its path.
    fs::path copy_main(const fs::path& case_dir) const;
    // Replaces the links of core/ by copies of the libraries they point to, so that the root
    // holds all that its cases load from the build (for a user who may not reach the build).
    void copy_core_libraries() const;

private:
    testsupport::TempDir tmp_;
};

// Lines of `text` that are exactly one of `wanted`, in order of appearance.
std::vector<std::string> lines_among(const std::string& text, const std::vector<std::string>& wanted);
std::vector<std::string> split_lines(const std::string& text);

// What a program run printed (standard output and error together) and its exit status (-1 when
// it did not exit normally).
struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs `program` from `cwd` with an empty library path, so only its own search path finds the
// libraries.
ProgramRun run_case_program(const fs::path& program, const fs::path& cwd);
// Runs a shell command line and keeps what it printed and its exit status.
ProgramRun run_shell(const std::string& command);

}  // namespace runnertest
