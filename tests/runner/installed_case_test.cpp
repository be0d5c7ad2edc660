// The installed runtime tree end to end: a demonstration case made by the project's script runs
// through its copied `main`, with the real parameter dialog driven by Tk events from another Tk
// application on the same display (Tk's `send`).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

// Tk's X11 headers define macros (None, Bool, ...) that clash with other headers: last.
#include <tcl.h>
#include <tk.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A Tk application of the test's own, used only to reach the dialog's interpreter.
class TkDriver {
public:
    TkDriver() {
        Tcl_FindExecutable(nullptr);
        ip_ = Tcl_CreateInterp();
        ok_ = Tcl_Init(ip_) == TCL_OK && Tk_Init(ip_) == TCL_OK;
        if (ok_) eval("wm withdraw .");
    }
    ~TkDriver() {
        if (Tk_MainWindow(ip_)) Tcl_Eval(ip_, "destroy .");
        Tcl_DeleteInterp(ip_);
    }
    bool ok() const { return ok_; }
    // Evaluates a fixed script of the test; returns its result, or "ERROR: ..." on failure.
    std::string eval(const char* script) {
        const int rc = Tcl_Eval(ip_, script);
        const std::string result = Tcl_GetStringResult(ip_);
        return rc == TCL_OK ? result : "ERROR: " + result;
    }

    void set(const char* name, const std::string& value) { Tcl_SetVar(ip_, name, value.c_str(), TCL_GLOBAL_ONLY); }

private:
    Tcl_Interp* ip_ = nullptr;
    bool ok_ = false;
};

// Runs a script in another application and returns its result, or "" when no answer comes in
// time. Request and answer both travel by asynchronous sends: a plain send waits for ever when its
// target exits meanwhile and a new application (such as the case's dialog) takes over the same
// window and name, which happens when other window tests share the display.
constexpr const char* kAsk = R"tcl(
    proc ::ask {target script {ms 5000}} {
        set token [incr ::ask_seq]
        set reply [format {send -async %s [list set ::answer(%s) [uplevel #0 %s]]} \
            [list [tk appname]] $token [list $script]]
        if {[catch {send -async $target $reply}]} { return "" }
        set timer [after $ms [list set ::answer($token) ""]]
        vwait ::answer($token)
        after cancel $timer
        set r $::answer($token)
        unset ::answer($token)
        return $r
    }
)tcl";

// The name of the application of process ::want_pid that shows the dialog's save button, or "".
// (Other tests may show dialogs on the same display at the same time.)
constexpr const char* kFindDialog = R"tcl(
    set found ""
    foreach n [winfo interps] {
        if {$n eq [tk appname]} continue
        set r [::ask $n {list [pid] [winfo exists .bottom.save]} 3000]
        if {[lindex $r 0] eq $::want_pid && [lindex $r 1] eq "1"} { set found $n; break }
    }
    set found
)tcl";

// In the dialog: type 5.0 into the "tall" entry with key events, then click "保存并继续" with
// pointer events. The click runs after the answer has gone back (saving destroys the window).
constexpr const char* kEditAndSave = R"tcl(
    ::ask $::dialog {
        proc ::drv_find {w key} {
            foreach c [winfo children $w] {
                if {[winfo name $c] eq $key && [winfo class $c] eq "TEntry"} { return $c }
                set r [::drv_find $c $key]
                if {$r ne ""} { return $r }
            }
            return ""
        }
        update
        set e [::drv_find . tall]
        focus -force $e
        update
        $e selection range 0 end
        event generate $e <KeyPress> -keysym BackSpace
        foreach k {5 period 0} { event generate $e <KeyPress> -keysym $k }
        update
        after 50 {
            event generate .bottom.save <Enter> -x 5 -y 5
            event generate .bottom.save <ButtonPress-1> -x 5 -y 5
            event generate .bottom.save <ButtonRelease-1> -x 5 -y 5
        }
        $e get
    } 30000
)tcl";

pid_t spawn_main(const fs::path& program, const fs::path& log, const fs::path& bin_dir) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("PATH=", 0) == 0) s = "PATH=" + bin_dir.string() + ":" + s.substr(5);
        if (s.rfind("LD_LIBRARY_PATH=", 0) == 0) continue;
        env.push_back(s);
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string p = program.string();
    char* argv[] = {p.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, p.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

TEST(InstalledCase, DemonstrationCaseRunsThroughTheDialogToItsLastBanner) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TkDriver driver;
    if (!driver.ok()) GTEST_SKIP() << "Tk cannot start on this display";
    ASSERT_EQ(driver.eval(kAsk), "");

    testsupport::TempDir tmp;
    const fs::path prefix = tmp / "install";
    const std::string install = "'" CMAKE_COMMAND_PATH "' --install '" RUNNER_BINARY_DIR "' --prefix '" +
                                prefix.string() + "' > '" + (tmp / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << testsupport::read_text(tmp / "install.log");
    for (const char* folder : {"DEM", "core", "cases"}) EXPECT_TRUE(fs::is_directory(prefix / folder)) << folder;
    ASSERT_TRUE(fs::exists(prefix / "core" / "libcoravel.so"));

    const std::string make = "RUNOUT_BUILD_DIR='" RUNNER_BINARY_DIR "' bash '" RUNNER_SOURCE_DIR
                             "/scripts/make-demo-case' '" +
                             prefix.string() + "' case_xvfb > '" + (tmp / "make.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << testsupport::read_text(tmp / "make.log");
    const fs::path case_dir = prefix / "cases" / "case_xvfb";

    // The report page goes to a stand-in opener, never to a real browser.
    fs::create_directories(tmp / "bin");
    testsupport::write_text(tmp / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(tmp / "bin" / "xdg-open", fs::perms::owner_all);

    const fs::path log = tmp / "main.log";
    const pid_t pid = spawn_main(case_dir / "main", log, tmp / "bin");
    ASSERT_GT(pid, 0);

    driver.set("want_pid", std::to_string(pid));

    // Wait for the dialog (or for the program to end without one).
    std::string app;
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 1200 && app.empty() && !exited; ++i) {
        app = driver.eval(kFindDialog);
        if (app.rfind("ERROR", 0) == 0) app.clear();
        if (app.empty()) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (app.empty()) {
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        FAIL() << "the dialog did not appear\n" << testsupport::read_text(log);
    }
    driver.set("dialog", app);
    EXPECT_EQ(driver.eval(kEditAndSave), "5.0");

    // The run goes on after the save; give it as long as it needs, within reason.
    for (int i = 0; i < 1200 && !exited; ++i) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the case did not end\n" << testsupport::read_text(log);
    }
    const std::string out = testsupport::read_text(log);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("t = 5.0s, 进度 = 100.0%"), std::string::npos) << out;
    const std::string last = "=========================\n====== 输 出 完 毕 =======\n=========================\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    // The dialog saved the edited value; the run read it back from the file.
    EXPECT_NE(testsupport::read_text(case_dir / "parameters.txt").find("\ntall = 5.0\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(case_dir / "Results" / "Data" / "voellmy_history.csv"));
}
