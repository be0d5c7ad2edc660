#include "runner/case_fixture.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <gdal.h>

#include "support/geotiff.hpp"

namespace runnertest {

ParamLines voellmy_params() {
    return {{"model", "voellmy"},       {"rho", "1800"}, {"mu", "0.2"}, {"xi", "500.0"}, {"tall", "2.0"},
            {"output_interval", "0.5"}, {"dt", "0.1"},   {"cfl", "0.3"}};
}

ParamLines with(ParamLines lines, const std::string& key, const std::string& value) {
    for (auto& kv : lines)
        if (kv.first == key) {
            kv.second = value;
            return lines;
        }
    lines.emplace_back(key, value);
    return lines;
}

ParamLines without(ParamLines lines, const std::string& key) {
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](auto& kv) { return kv.first == key; }), lines.end());
    return lines;
}

std::string parameter_text(const ParamLines& lines) {
    std::string text = "# ===== 模型与通用参数 =====\n";
    for (auto& kv : lines) text += kv.first + " = " + kv.second + "\n";
    return text + "\n";
}

namespace {
std::string header(int rows, int cols) {
    std::ostringstream os;
    os << "ncols         " << cols << "\nnrows         " << rows
       << "\nxllcorner     1000.0\nyllcorner     2000.0\ncellsize      5.0\nNODATA_value  -9999\n";
    return os.str();
}
}  // namespace

std::string bed_grid_text(int rows, int cols) {
    std::ostringstream os;
    os << header(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) os << (c ? " " : "") << 100.0 - 1.5 * c;
        os << "\n";
    }
    return os.str();
}

std::string body_grid_text(int rows, int cols, double thickness) {
    std::ostringstream os;
    os << header(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const bool inside = r >= rows / 2 - 1 && r <= rows / 2 + 1 && c >= 1 && c <= 3;
            os << (c ? " " : "") << (inside ? thickness : 0.0);
        }
        os << "\n";
    }
    return os.str();
}

CaseRoot::CaseRoot(Editor editor, bool with_report, bool with_build_core) {
    fs::create_directories(core());
    fs::create_directories(root() / "cases");
    const fs::path standins = RUNNER_STANDIN_DIR;
    if (editor == Editor::Save) fs::create_symlink(standins / "save" / "libcoravel.so", core() / "libcoravel.so");
    if (editor == Editor::Cancel) fs::create_symlink(standins / "cancel" / "libcoravel.so", core() / "libcoravel.so");
    if (editor == Editor::Gate) fs::create_symlink(standins / "gate" / "libcoravel.so", core() / "libcoravel.so");
    if (with_report) fs::create_symlink(standins / "report" / "libpeltane.so", core() / "libpeltane.so");
    if (with_build_core) {
        for (const auto& entry : fs::directory_iterator(RUNNER_CORE_DIR)) {
            const std::string name = entry.path().filename().string();
            // The real editor and report stay out: the test chose their stand-ins above.
            if (name.rfind("libcoravel", 0) == 0 || name.rfind("libpeltane", 0) == 0) continue;
            if (name.find(".so") == std::string::npos) continue;
            fs::create_symlink(entry.path(), core() / name);
        }
    }
}

void write_reference_dem(const fs::path& path, int rows, int cols, double west) {
    testsupport::GeoTiffSpec s;
    s.rows = rows;
    s.cols = cols;
    s.gt = std::array<double, 6>{west, 5.0, 0.0, 2000.0 + 5.0 * rows, 0.0, -5.0};
    s.value = [](int, int, int c) { return static_cast<double>(static_cast<float>(100.0 - 1.5 * c)); };
    testsupport::make_geotiff(path.string(), s);
}

fs::path CaseRoot::make_case(const std::string& name, const ParamLines& params, bool with_dem) {
    const fs::path dir = root() / "cases" / name;
    fs::create_directories(dir);
    testsupport::write_text(dir / "z.txt", bed_grid_text());
    testsupport::write_text(dir / "h.txt", body_grid_text());
    if (with_dem) write_reference_dem(dir / "z_dem.tif");
    testsupport::write_text(dir / "parameters.txt", parameter_text(params));
    return dir;
}

fs::path CaseRoot::copy_main(const fs::path& case_dir) const {
    const fs::path target = case_dir / "main";
    fs::copy_file(RUNNER_MAIN_EXE, target, fs::copy_options::overwrite_existing);
    return target;
}

void CaseRoot::copy_core_libraries() const {
    for (const auto& entry : fs::directory_iterator(core())) {
        if (!entry.is_symlink()) continue;
        const fs::path target = fs::canonical(entry.path());
        fs::remove(entry.path());
        fs::copy_file(target, entry.path());
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line)) out.push_back(line);
    return out;
}

std::vector<std::string> lines_among(const std::string& text, const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& line : split_lines(text))
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
    return out;
}

ProgramRun run_case_program(const fs::path& program, const fs::path& cwd) {
    return run_shell("cd '" + cwd.string() + "' && env -u LD_LIBRARY_PATH '" + program.string() + "' 2>&1");
}

ProgramRun run_shell(const std::string& command) {
    ProgramRun out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.output.append(buf, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace runnertest
