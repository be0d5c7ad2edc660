// The DEM preparation program as the user runs it: a copy of the real program in a temporary
// folder, the cell size fed through standard input.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dem/dem_fixture.hpp"
#include "support/test_support.hpp"

// The process environment, passed unchanged to the spawned program.
extern char** environ;

namespace fs = std::filesystem;
using demtest::DemSpec;
using demtest::make_dem;
using demtest::read_tif;

namespace {

// The prompt has no newline; the input comes from a file and is not echoed, so the program's next
// line follows it directly on stdout.
const std::string kPrompt = "请输入 DEM 重采样分辨率（m）: ";

// status stays -1 when the spawn fails; otherwise it holds the exit code, or 128 plus the signal
// number.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs `program` with `cwd` as current directory and `input` as its whole standard input.
RunResult run_program(const fs::path& program, const fs::path& cwd, const std::string& input) {
    // stdin, stdout and stderr live in a separate temporary folder, so the program's clean-up of
    // its own folder cannot delete them.
    testsupport::TempDir io;
    testsupport::write_text(io / "stdin", input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File descriptors 0, 1 and 2 are redirected in the child; stdin reaches end of file after
    // input.
    posix_spawn_file_actions_addopen(&fa, 0, (io / "stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child changes to cwd before exec (a glibc extension), so the parent's working directory
    // is never changed.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    RunResult r;
    // When the spawn fails, the file actions are still destroyed and the default result (status
    // -1, empty output) is returned.
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int ws = 0;
    // The output files are read only after the child has exited, so they are complete.
    waitpid(pid, &ws, 0);
    // A signal death is mapped to 128 plus its number, as a shell does.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = testsupport::read_text(io / "stdout");
    r.err = testsupport::read_text(io / "stderr");
    return r;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A program folder like DEM/: the program, the case builder, the inputs, an earlier output, a
// stray file and a sub-folder.
class Program : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so root must come before dem_dir, and dem_dir
    // before exe, which are built from it.
    testsupport::TempDir root;
    fs::path dem_dir = root / "DEM";
    fs::path exe = dem_dir / "ombrin";

    void SetUp() override {
        fs::create_directories(dem_dir / "cases");
        // OMBRIN_EXE names the built program; a copy is run, so its folder clean-up only touches
        // this temporary tree.
        fs::copy_file(OMBRIN_EXE, exe);
        // keswal is a plain text file; only its name matters, since the clean-up keeps it by name.
        testsupport::write_text(dem_dir / "keswal", "stand-in");
        testsupport::write_text(dem_dir / "parameters.txt", "# ===== x\n");
        testsupport::write_text(dem_dir / "source_supply.txt", "a\nb\nc\n");
        testsupport::write_text(dem_dir / "image.tif", "image");
        // z_10m.tif and notes.txt are not on the keep list, so every run that reaches the clean-up
        // must delete them.
        testsupport::write_text(dem_dir / "z_10m.tif", "earlier");
        testsupport::write_text(dem_dir / "notes.txt", "stray");
        testsupport::write_text(dem_dir / "cases" / "keep.txt", "inner");
    }

    // A 20 x 20 geographic DEM (EPSG:4326) with 0.001° cells near longitude 104.9, latitude 30.
    // UTM zone floor((104.89 + 180) / 6) + 1 = 48 north gives the expected EPSG:32648.
    void geographic_dem() {
        DemSpec s;
        s.rows = s.cols = 20;
        s.epsg = 4326;
        s.gt = {104.89, 0.001, 0.0, 30.01, 0.0, -0.001};
        make_dem((dem_dir / "dem.tif").string(), s);
    }
};

}  // namespace

TEST_F(Program, CleansItsFolderAndWritesTheMetricDem) {
    geographic_dem();
    // " 30.0 " is trimmed and formatted as 30, giving z_30m.tif and "30 m" in the report.
    const RunResult r = run_program(exe, dem_dir, " 30.0 \n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string dem = (dem_dir / "dem.tif").string(), out = (dem_dir / "z_30m.tif").string();
    EXPECT_EQ(r.out, kPrompt +
                         "✅ 完成：输出已在米制坐标系下并按米重采样\n"
                         "输入: " +
                         dem +
                         "\n"
                         "输出: " +
                         out +
                         "\n"
                         "目标分辨率: 30 m\n"
                         "输出 CRS: EPSG:32648\n");
    EXPECT_EQ(r.err, "");
    // The clean-up removed notes.txt and the earlier z_10m.tif; the only new entry is the output,
    // and the cases sub-folder keeps its content.
    EXPECT_EQ(listing(dem_dir), (std::vector<std::string>{"cases", "dem.tif", "image.tif", "keswal", "ombrin",
                                                          "parameters.txt", "source_supply.txt", "z_30m.tif"}));
    EXPECT_EQ(listing(dem_dir / "cases"), (std::vector<std::string>{"keep.txt"}));
    const auto t = read_tif(out);
    EXPECT_EQ(t.auth, "EPSG:32648");
    // The output cells are exactly 30 m, north-up, so the y size is negative.
    EXPECT_EQ(t.gt[1], 30.0);
    EXPECT_EQ(t.gt[5], -30.0);
    EXPECT_EQ(t.bands, 1);
    EXPECT_EQ(t.type, GDT_Float32);
    ASSERT_TRUE(t.nodata);
    // The output declares -9999 as its no-data value.
    EXPECT_EQ(*t.nodata, -9999.0);
}

// The program works on the folder it lives in; the look-alike files in the current directory must
// be neither read nor deleted.
TEST_F(Program, WorksInItsOwnFolderWhateverTheCurrentDirectory) {
    geographic_dem();
    testsupport::TempDir cwd;
    testsupport::write_text(cwd / "dem.tif", "not this one");
    testsupport::write_text(cwd / "z_10m.tif", "not mine");
    const RunResult r = run_program(exe, cwd.path(), "2.5\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dem_dir / "z_2.5m.tif"));
    // The earlier output in the program folder is deleted, while the one in cwd stays.
    EXPECT_FALSE(fs::exists(dem_dir / "z_10m.tif"));
    EXPECT_EQ(listing(cwd.path()), (std::vector<std::string>{"dem.tif", "z_10m.tif"}));
}

TEST_F(Program, RenamedProgramKeepsItself) {
    geographic_dem();
    const fs::path renamed = dem_dir / "ombrin-copy";
    // The renamed program must survive its own clean-up, because the keep list holds the running
    // program's actual file name.
    fs::rename(exe, renamed);
    const RunResult r = run_program(renamed, dem_dir, "30\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(renamed));
}

struct BadAnswer {
    std::string name;
    std::string input;
    std::string message;
};

class ProgramBadAnswer : public Program, public ::testing::WithParamInterface<BadAnswer> {};

// The clean-up runs before the answer is checked: after a bad answer the stray files are gone and
// no output exists.
TEST_P(ProgramBadAnswer, EndsAfterTheCleanUpWithNothingWritten) {
    geographic_dem();
    const RunResult r = run_program(exe, dem_dir, GetParam().input);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, kPrompt + "❌ " + GetParam().message + "\n");
    EXPECT_EQ(listing(dem_dir), (std::vector<std::string>{"cases", "dem.tif", "image.tif", "keswal", "ombrin",
                                                          "parameters.txt", "source_supply.txt"}));
}

// The answer shown in quotes is the trimmed one (" 5 m" becomes '5 m'). Empty stdin gives the
// end-of-input message instead of the empty-answer one, and inf and nan parse as numbers but are
// refused as not positive.
INSTANTIATE_TEST_SUITE_P(Answers, ProgramBadAnswer,
                         ::testing::Values(BadAnswer{"Letters", "abc\n", "分辨率必须是数字，输入为：'abc'"},
                                           BadAnswer{"Empty", "\n", "分辨率必须是数字，输入为：''"},
                                           BadAnswer{"Unit", " 5 m\n", "分辨率必须是数字，输入为：'5 m'"},
                                           BadAnswer{"EndOfInput", "", "没有读到分辨率：输入已结束"},
                                           BadAnswer{"Zero", "0\n", "目标分辨率必须是正数：0"},
                                           BadAnswer{"Negative", "-5\n", "目标分辨率必须是正数：-5"},
                                           BadAnswer{"NotFinite", "inf\n", "目标分辨率必须是正数：inf"},
                                           BadAnswer{"NaN", "nan\n", "目标分辨率必须是正数：nan"}),
                         [](const auto& case_info) { return case_info.param.name; });

// The upper-case name is not on the keep list, so the clean-up deletes it and the lower-case
// dem.tif is then missing.
TEST_F(Program, WrongLetterCaseOfTheInputIsDeletedAndTheRunFails) {
    geographic_dem();
    fs::rename(dem_dir / "dem.tif", dem_dir / "DEM.TIF");
    const RunResult r = run_program(exe, dem_dir, "30\n");
    EXPECT_NE(r.status, 0);
    // Starts-with check; GDAL's reason follows the path and is not compared.
    EXPECT_EQ(r.out.rfind(kPrompt + "❌ 无法打开 DEM：" + (dem_dir / "dem.tif").string(), 0), 0u) << r.out;
    EXPECT_EQ(listing(dem_dir), (std::vector<std::string>{"cases", "image.tif", "keswal", "ombrin", "parameters.txt",
                                                          "source_supply.txt"}));
}

TEST_F(Program, InputWithoutCoordinateSystemEndsWithItsMessage) {
    DemSpec s;
    s.epsg = 0;
    make_dem((dem_dir / "dem.tif").string(), s);
    const RunResult r = run_program(exe, dem_dir, "5\n");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, kPrompt + "❌ 输入 DEM 没有 CRS；请传入 dst_crs（如 EPSG:32648）。\n");
    EXPECT_FALSE(fs::exists(dem_dir / "z_5m.tif"));
    // Seven entries: the six kept names plus the cases folder, and no output.
    EXPECT_EQ(listing(dem_dir).size(), 7u);
}

struct EmptyDem {
    std::string name;
    std::optional<double> nodata;  // declared no-data value
    double cell;                   // the value of every cell
};

class ProgramEmptyDem : public Program, public ::testing::WithParamInterface<EmptyDem> {};

// A DEM whose every cell is missing would give a metric DEM without one elevation: refused.
TEST_P(ProgramEmptyDem, IsRefusedWithNothingWritten) {
    // Each case makes every cell hold the same value, one that counts as missing.
    DemSpec s;
    s.nodata = GetParam().nodata;
    const double cell = GetParam().cell;
    s.value = [cell](int, int) { return cell; };
    make_dem((dem_dir / "dem.tif").string(), s);
    const RunResult r = run_program(exe, dem_dir, "5\n");
    // The refusal must end with exit status exactly 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              kPrompt + "❌ DEM 没有任何有效高程（所有单元均为无数据）：" + (dem_dir / "dem.tif").string() + "\n");
    EXPECT_FALSE(fs::exists(dem_dir / "z_5m.tif"));
}

// Three ways for every cell to be missing: a declared no-data value, -9999 with nothing declared,
// and NaN.
INSTANTIATE_TEST_SUITE_P(Inputs, ProgramEmptyDem,
                         ::testing::Values(EmptyDem{"DeclaredNodata", -32768.0, -32768.0},
                                           EmptyDem{"UndeclaredMinus9999", std::nullopt, -9999.0},
                                           EmptyDem{"NaN", std::nullopt, std::nan("")}),
                         [](const auto& case_info) { return case_info.param.name; });
