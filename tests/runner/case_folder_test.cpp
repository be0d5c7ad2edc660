// The case folder through the real case entry `main`: one run at a time, temporaries of killed
// writers, and parameter values that no run could finish with.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "support/test_support.hpp"

extern char** environ;

using namespace runnertest;

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Starts `program` in `cwd` with its output going to `log`; returns the process id.
pid_t start_program(const fs::path& program, const fs::path& cwd, const fs::path& log) {
    const std::string script =
        "cd " + quote(cwd) + " && exec env -u LD_LIBRARY_PATH " + quote(program) + " > " + quote(log) + " 2>&1";
    std::vector<std::string> args = {"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

Outcome finish(pid_t pid, const fs::path& log) {
    Outcome out;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    out.output = testsupport::read_text(log);
    return out;
}

Outcome run_program(const fs::path& program, const fs::path& cwd, const fs::path& log) {
    return finish(start_program(program, cwd, log), log);
}

// A case that ended with status 1 and the failure line, each of `named` said after that line.
// Returns where the failure line starts.
std::size_t expect_case_failure(const Outcome& out, const std::vector<std::string>& named) {
    EXPECT_EQ(out.status, 1) << out.output;
    const auto at = out.output.find("❌ 算例运行失败：");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no failure line in: " << out.output;
        return at;
    }
    for (const auto& text : named) EXPECT_NE(out.output.find(text, at), std::string::npos) << out.output;
    return at;
}

}  // namespace

// A second run of a case folder refuses at once while the first runs, deletes nothing, and the
// first run completes.
TEST(CaseFolder, ASecondRunRefusesWhileTheFirstRuns) {
    CaseRoot root(Editor::Gate, true, true);
    const fs::path dir = root.make_case("case_busy", voellmy_params());
    const fs::path program = root.copy_main(dir);
    fs::create_directories(dir / "Results");
    testsupport::write_text(dir / "Results" / "keep.txt", "earlier run");
    ASSERT_EQ(::mkfifo((dir / "entered").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);

    const pid_t first = start_program(program, dir, root.root() / "first.log");
    ASSERT_GT(first, 0);
    // Returns once the first run is in its dialog, that is, holds the case folder.
    const int entered = ::open((dir / "entered").c_str(), O_RDONLY);
    ASSERT_GE(entered, 0);
    ::close(entered);

    const Outcome second = run_program(program, dir, root.root() / "second.log");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("❌ 算例运行失败：另一个运行正在使用算例文件夹：" + dir.string()), std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("数 据 读 取"), std::string::npos) << second.output;
    EXPECT_EQ(testsupport::read_text(dir / "Results" / "keep.txt"), "earlier run");

    const int gate = ::open((dir / "gate").c_str(), O_WRONLY);
    ASSERT_GE(gate, 0);
    ::close(gate);
    const Outcome done = finish(first, root.root() / "first.log");
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_NE(done.output.find("====== 输 出 完 毕 ======="), std::string::npos) << done.output;
    EXPECT_FALSE(fs::exists(dir / "Results" / "keep.txt"));
}

// The lock goes with its process: a run killed while it held the folder never blocks the next.
TEST(CaseFolder, AKilledRunNeverBlocksTheNext) {
    CaseRoot root(Editor::Save, true, true);
    const fs::path dir = root.make_case("case_killed", voellmy_params());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        df::CaseFolderLock lock(dir);
        const char c = 'x';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    const Outcome blocked = run_program(root.copy_main(dir), dir, root.root() / "blocked.log");
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.output.find("另一个运行正在使用算例文件夹"), std::string::npos) << blocked.output;

    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    const Outcome next = run_program(root.copy_main(dir), dir, root.root() / "next.log");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("====== 输 出 完 毕 ======="), std::string::npos) << next.output;
}

// Temporaries that a killed writer left are removed by the next run; a user's files stay.
TEST(CaseFolder, TheNextRunRemovesTemporariesOfKilledWriters) {
    CaseRoot root(Editor::Save, true, true);
    const fs::path dir = root.make_case("case_left", voellmy_params());
    const std::string dead = std::to_string(testsupport::ended_process());
    const fs::path ours = dir / (".parameters.txt.tmp" + dead + "_0");
    const fs::path user_files[] = {dir / ".parameters.txt.tmp_backup", dir / "notes.tmp" / "x",
                                   dir / ("parameters.txt.tmp" + dead + "_0")};
    testsupport::write_text(ours, "half a file");
    for (const auto& f : user_files) {
        fs::create_directories(f.parent_path());
        testsupport::write_text(f, "mine");
    }
    const Outcome out = run_program(root.copy_main(dir), dir, root.root() / "run.log");
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_FALSE(fs::exists(ours));
    for (const auto& f : user_files) EXPECT_EQ(testsupport::read_text(f), "mine") << f;
}

struct RefusedValue {
    const char* key;
    const char* value;
    std::vector<std::string> named;  // texts the message holds
};

class RefusedParameter : public ::testing::TestWithParam<RefusedValue> {};

// Values with which no run could finish end the case before its loop, naming the keys.
TEST_P(RefusedParameter, EndsTheCaseBeforeTheLoop) {
    const RefusedValue& v = GetParam();
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_bad", with(voellmy_params(), v.key, v.value));
    const Outcome out = run_program(root.copy_main(dir), dir, root.root() / "run.log");
    ASSERT_NE(expect_case_failure(out, v.named), std::string::npos);
    EXPECT_EQ(out.output.find("进度 = "), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("模 拟 完 成"), std::string::npos) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedParameter,
                         ::testing::Values(RefusedValue{"mu", "nan", {"mu", "nan"}},
                                           RefusedValue{"xi", "inf", {"xi", "inf"}},
                                           RefusedValue{"rho", "-Infinity", {"rho"}},
                                           RefusedValue{"cfl", "NaN", {"cfl"}},
                                           RefusedValue{"dt", "1e-300", {"dt = 1e-300", "tall = 2"}},
                                           RefusedValue{"tall", "1e300", {"dt = 0.1", "tall = 1e+300"}}),
                         [](const ::testing::TestParamInfo<RefusedValue>& case_info) {
                             return std::string(case_info.param.key) + "_" + std::to_string(case_info.index);
                         });

namespace {

// Every file under `dir` with its content, by path relative to `dir` (a plain file: its content
// under the empty name).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir)) return {{"", testsupport::read_text(dir)}};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        files[rel] = e.is_regular_file() ? testsupport::read_text(e.path()) : std::string("<folder>");
    }
    return files;
}

struct BadRerun {
    const char* name;
    void (*spoil)(const fs::path& case_dir);
    std::vector<std::string> named;  // texts the error holds
    // Rights taken away after the earlier Results were recorded (none when null). The rerun then
    // runs as a user whom permission bits bind, and the rights come back before the comparison.
    void (*lock)(const fs::path& case_dir) = nullptr;
    // What not even root can delete, made before the earlier Results are recorded (none when
    // null); returns why that cannot be done here, to skip with. Undone when the test ends.
    std::string (*pin)(testsupport::Undeletable& pins, const fs::path& case_dir) = nullptr;
};

void PrintTo(const BadRerun& c, std::ostream* os) { *os << c.name; }

class BadRerunKeepsResults : public ::testing::TestWithParam<BadRerun> {};

void parameters(const fs::path& d, const ParamLines& lines) {
    testsupport::write_text(d / "parameters.txt", parameter_text(lines));
}

// Runs `program` in `cwd` as the unprivileged user of testsupport::run_unprivileged.
Outcome run_program_unprivileged(const fs::path& program, const fs::path& cwd) {
    const std::string script = "cd " + quote(cwd) + " && exec env -u LD_LIBRARY_PATH " + quote(program) + " 2>&1";
    const testsupport::UnprivilegedRun run = testsupport::run_unprivileged([&] {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    return {run.status, run.output};
}

// An ESRI ASCII grid `text` (header of six lines) with each value replaced by what `value` gives
// for its column and its old text.
std::string replace_values(const std::string& text, std::string (*value)(int col, const std::string& old)) {
    std::string out;
    int line = 0;
    for (const auto& row : split_lines(text)) {
        if (++line <= 6) {
            out += row + "\n";
            continue;
        }
        std::istringstream values(row);
        std::string old;
        for (int c = 0; values >> old; ++c) out += (c ? " " : "") + value(c, old);
        out += "\n";
    }
    return out;
}

void set_mode(const fs::path& p, fs::perms mode) { fs::permissions(p, mode, fs::perm_options::replace); }

const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

void no_change(const fs::path&) {}

}  // namespace

// A rerun that cannot succeed is refused before it touches the results of the last good run:
// its error, a failure status, and every file of the earlier Results as it was.
TEST_P(BadRerunKeepsResults, FailsAndLeavesTheEarlierResultsAsTheyWere) {
    const BadRerun& c = GetParam();
    CaseRoot root(Editor::Save, true, true);
    testsupport::Undeletable pins;
    const fs::path dir = root.make_case("case_rerun", voellmy_params());
    const fs::path program = root.copy_main(dir);
    const Outcome good = run_program(program, dir, root.root() / "good.log");
    ASSERT_EQ(good.status, 0) << good.output;
    ASSERT_GT(snapshot(dir / "Results").size(), 20u);

    c.spoil(dir);
    if (c.pin)
        if (const std::string why = c.pin(pins, dir); !why.empty()) GTEST_SKIP() << why;
    const auto before = snapshot(dir / "Results");
    Outcome bad;
    if (c.lock) {
        root.copy_core_libraries();
        testsupport::hand_to_unprivileged(root.root());
        if (const std::string why = testsupport::unprivileged_unavailable(dir); !why.empty()) GTEST_SKIP() << why;
        c.lock(dir);
        bad = run_program_unprivileged(program, dir);
        testsupport::open_up(root.root());
    } else {
        bad = run_program(program, dir, root.root() / "bad.log");
    }
    ASSERT_NE(expect_case_failure(bad, c.named), std::string::npos);
    EXPECT_EQ(bad.output.find("已删除旧 Results 目录"), std::string::npos) << bad.output;
    EXPECT_EQ(bad.output.find("模 拟 开 始"), std::string::npos) << bad.output;
    EXPECT_EQ(snapshot(dir / "Results"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRerunKeepsResults,
    ::testing::Values(
        BadRerun{"BrokenBodyGrid",
                 [](const fs::path& d) { testsupport::write_text(d / "h.txt", "ncols 3\nrubbish\n"); },
                 {"h.txt"}},
        BadRerun{"GridsOfTwoShapes",
                 [](const fs::path& d) { testsupport::write_text(d / "h.txt", body_grid_text(7, 10)); },
                 {"z.txt", "h.txt", "(8, 10)", "(7, 10)"}},
        BadRerun{"NegativeTimeStep",
                 [](const fs::path& d) { parameters(d, with(voellmy_params(), "dt", "-0.1")); },
                 {"dt", "-0.1"}},
        BadRerun{"NegativeFriction",
                 [](const fs::path& d) { parameters(d, with(voellmy_params(), "mu", "-1")); },
                 {"mu", "-1", "mu ≥ 0"}},
        BadRerun{
            "ZeroDensity", [](const fs::path& d) { parameters(d, with(voellmy_params(), "rho", "0")); }, {"rho", "0"}},
        BadRerun{"ReferenceDemOfAnotherShape",
                 [](const fs::path& d) { write_reference_dem(d / "z_dem.tif", 9, 10); },
                 {"z_dem.tif", "(9, 10)", "(8, 10)"}},
        BadRerun{"ReferenceDemElsewhere",
                 [](const fs::path& d) { write_reference_dem(d / "z_dem.tif", 8, 10, 1500.0); },
                 {"z_dem.tif", "1500.0", "1000.0"}},
        BadRerun{"ReferenceDemMissing", [](const fs::path& d) { fs::remove(d / "z_dem.tif"); }, {"z_dem.tif"}},
        BadRerun{"ReferenceDemUnreadable",
                 [](const fs::path& d) { testsupport::write_text(d / "z_dem.tif", "not a raster"); },
                 {"z_dem.tif"}},
        BadRerun{"OneRowGrid",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "z.txt", bed_grid_text(1, 10));
                     testsupport::write_text(d / "h.txt", body_grid_text(1, 10));
                     write_reference_dem(d / "z_dem.tif", 1, 10);
                 },
                 {"(1, 10)", "2 × 2"}},
        // The outputs could not be made where a plain file takes their folder's place.
        BadRerun{"ResultsIsAFile",
                 [](const fs::path& d) {
                     fs::remove_all(d / "Results");
                     testsupport::write_text(d / "Results", "my notes");
                 },
                 {"结果文件夹 Results 的位置上已有一个不是文件夹的文件", "Results"}},
        // A body with nothing to move: the run would simulate nothing.
        BadRerun{"BodyWithoutThickness",
                 [](const fs::path& d) { testsupport::write_text(d / "h.txt", body_grid_text(8, 10, 0.0)); },
                 {"初始厚度中没有任何单元厚于 hmin（0.0 m）", "h.txt", "没有可模拟的物质"}},
        BadRerun{"BodyWithoutData",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "h.txt", replace_values(body_grid_text(), [](int, const std::string&) {
                                                 return std::string("-9999");
                                             }));
                 },
                 {"hmin", "h.txt", "没有可模拟的物质"}},
        BadRerun{"BodyBelowZero",
                 [](const fs::path& d) { testsupport::write_text(d / "h.txt", body_grid_text(8, 10, -1.0)); },
                 {"hmin", "h.txt", "没有可模拟的物质"}},
        BadRerun{"BodyOnlyOnBedWithoutData",
                 [](const fs::path& d) {
                     // The body lies in columns 1 to 3.
                     testsupport::write_text(d / "z.txt",
                                             replace_values(bed_grid_text(), [](int c, const std::string& old) {
                                                 return c >= 1 && c <= 3 ? std::string("-9999") : old;
                                             }));
                 },
                 {"hmin", "h.txt", "没有可模拟的物质"}},
        // The supply feeds only cells of the initial body: without one it adds nothing.
        BadRerun{"NoThicknessButASourceSupply",
                 [](const fs::path& d) {
                     testsupport::write_text(d / "h.txt", body_grid_text(8, 10, 0.0));
                     testsupport::write_text(d / "source_supply.txt", "# supply\n# t h\n# s mm\n0 10\n2 20\n");
                 },
                 {"hmin", "h.txt", "没有可模拟的物质"}},
        // Results trees that could not wholly be deleted, for a user who is not root.
        BadRerun{"ReadOnlyResults",
                 no_change,
                 {"无法删除旧的 Results 目录", "Results 不可修改", "没有删除任何文件"},
                 [](const fs::path& d) { set_mode(d / "Results", kReadOnly); }},
        BadRerun{"ReadOnlySubFolder",
                 no_change,
                 {"无法删除旧的 Results 目录", "Results/Max 不可修改"},
                 [](const fs::path& d) { set_mode(d / "Results" / "Max", kReadOnly); }},
        BadRerun{"UnreadableSubFolder",
                 no_change,
                 {"无法删除旧的 Results 目录", "Results/Depth 无法读取"},
                 [](const fs::path& d) {
                     set_mode(d / "Results" / "Depth", fs::perms::owner_write | fs::perms::owner_exec);
                 }},
        BadRerun{"ReadOnlyCaseFolder",
                 no_change,
                 {"无法删除旧的 Results 目录", "case_rerun 不可修改", "无法删除其中的 Results"},
                 [](const fs::path& d) { set_mode(d, kReadOnly); }},
        // Results trees that not even root could wholly delete, for root.
        BadRerun{"ImmutableResultFile",
                 no_change,
                 {"无法删除旧的 Results 目录", "Results/Data/voellmy_history.csv 带有不可变属性", "没有删除任何文件"},
                 nullptr,
                 [](testsupport::Undeletable& pins, const fs::path& d) {
                     return pins.set_attribute(d / "Results" / "Data" / "voellmy_history.csv", FS_IMMUTABLE_FL);
                 }},
        BadRerun{"MountedSubFolder",
                 no_change,
                 {"无法删除旧的 Results 目录", "Results/Max 是另一个文件系统的挂载点", "没有删除任何文件"},
                 nullptr,
                 [](testsupport::Undeletable& pins, const fs::path& d) {
                     const std::string why = pins.mount_tmpfs(d / "Results" / "Max");
                     if (!why.empty()) return why;
                     testsupport::write_text(d / "Results" / "Max" / "on_another_disk.tif", "x");
                     return std::string();
                 }}),
    [](const ::testing::TestParamInfo<BadRerun>& case_info) { return std::string(case_info.param.name); });

struct UnusableLock {
    const char* name;
    void (*spoil)(const fs::path& lock_file);
    const char* reason;
};

class UnusableLockFile : public ::testing::TestWithParam<UnusableLock> {};

// A lock file that cannot be used is named, with the reason in words, and the run is refused.
TEST_P(UnusableLockFile, IsNamedWithTheReasonInWords) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_lock", voellmy_params());
    const fs::path lock = dir / df::kCaseLockName;
    GetParam().spoil(lock);
    const Outcome out = run_program(root.copy_main(dir), dir, root.root() / "run.log");
    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_EQ(out.output, "❌ 算例运行失败：无法锁定算例文件夹：锁文件 " + lock.string() + " 无法使用（" +
                              GetParam().reason + "）\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableLockFile,
    ::testing::Values(
        UnusableLock{"Folder", [](const fs::path& f) { fs::create_directory(f); }, "锁文件的位置上是一个文件夹"},
        UnusableLock{"SymbolicLink", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "elsewhere", f); },
                     "锁文件是一个符号链接，不会跟随它加锁"}),
    [](const ::testing::TestParamInfo<UnusableLock>& case_info) { return std::string(case_info.param.name); });
