// The closing steps of a case: the MCV diagnostics and the report page.

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "report/peltane_entry.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "stats/stats.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace df {

namespace {

// Hands `path` to the desktop's default application (xdg-open) and returns without waiting for
// it: the opener runs in the background of a short-lived shell, so neither the browser nor the
// opener can hold up the run. The path reaches the shell only as an argument, never as script
// text. Throws Failure when no opener is available or the shell cannot be started.
void open_with_default_application(const std::string& path) {
    static const char* const script =
        "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
        "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &\n";
    std::vector<std::string> args = {"/bin/sh", "-c", script, "sh", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw Failure("无法启动 /bin/sh：" + std::string(std::strerror(rc)));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Failure("无法等待打开命令结束：" + std::string(std::strerror(errno)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Failure("未找到 xdg-open 命令（请安装 xdg-utils）");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure("打开命令异常结束");
}

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string build_index_with_peltane(const std::string& results_dir, const std::string& out_name) {
    void* lib = load_runtime_library("peltane");
    dlerror();
    void* sym = dlsym(lib, "peltane_build_index");
    if (!sym) {
        const char* why = dlerror();
        throw Failure("无法加载库 peltane：缺少入口 peltane_build_index\n原因：" + std::string(why ? why : "未知错误"));
    }
    auto build_index = reinterpret_cast<peltane_build_index_fn>(sym);
    std::string out_html;
    if (!build_index(results_dir.c_str(), out_name.c_str(), &out_html))
        throw Failure("报告页未写出：" + (fs::path(results_dir) / out_name).string());
    return out_html;
}

}  // namespace

void export_mcv_diagnostics_if_needed(Talvo2D& sim) {
    if (lower_ascii(sim.model) != "mcv") return;
    fs::create_directories(fs::path("Results") / "Data");
    // The chart is in pascals: the history's stresses are per unit density.
    plot_tau_contributions(sim.history, sim.rho.as_double());
}

bool build_and_open_html_report(const std::string& case_dir, bool enabled) {
    if (!enabled) return true;
    bool built = false;
    try {
        const std::string results_dir = (fs::path(case_dir) / "Results").string();
        const std::string out_html = build_index_with_peltane(results_dir, "index.html");
        print_line("✅ HTML 报告已生成： " + out_html);
        built = true;
    } catch (const std::bad_alloc&) {
        print_line("⚠️ HTML 报告生成失败： 内存不足（正在生成报告页）：无法再分配内存");
    } catch (const std::exception& e) {
        print_line("⚠️ HTML 报告生成失败： " + std::string(e.what()));
    } catch (...) {
        print_line("⚠️ HTML 报告生成失败： 未知错误");
    }

    std::error_code ec;
    const std::string html_path = fs::absolute(fs::path("Results") / "index.html", ec).string();
    if (!ec && fs::exists(fs::path(html_path), ec)) {
        try {
            open_with_default_application(html_path);
            print_line("✅ 已打开模拟报告：" + html_path);
        } catch (const std::exception& e) {
            print_line(">>> 无法自动打开 HTML 报告：" + std::string(e.what()));
        }
    } else {
        print_line(">>> 未找到 HTML 报告，请检查报告生成脚本。");
    }
    return built;
}

}  // namespace df
