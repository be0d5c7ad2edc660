// The case entry `main`, copied into a case folder of a root whose core/ holds the libraries.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case_fixture.hpp"
#include "support/test_support.hpp"

using namespace runnertest;

TEST(CaseEntry, RunsTheCaseOfItsFolderFromAnyDirectory) {
    CaseRoot root(Editor::Save, true, true);
    const fs::path dir = root.make_case("case_main", voellmy_params());
    const fs::path program = root.copy_main(dir);
    ProgramRun out = run_case_program(program, root.root());
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_NE(out.output.find("====== 输 出 完 毕 ======="), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("t = 2.0s, 进度 = 100.0%"), std::string::npos);
}

TEST(CaseEntry, CancelledDialogExitsNormally) {
    CaseRoot root(Editor::Cancel, false, true);
    const fs::path dir = root.make_case("case_c", voellmy_params());
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, ">>> 用户取消参数编辑，跳过算例：case_c\n");
}

TEST(CaseEntry, AnErrorThatEndsTheCaseIsPrintedWithAFailureStatus) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_e", without(voellmy_params(), "tall"));
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：缺少参数 tall"), std::string::npos) << out.output;
}

// A grid whose header lacks a key names the grid file, not a parameter.
TEST(CaseEntry, AGridHeaderWithoutAKeyIsPrintedNamingTheFile) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_g", voellmy_params());
    const std::string bed = bed_grid_text();
    testsupport::write_text(dir / "z.txt", "width 10" + bed.substr(bed.find('\n')));  // no ncols
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：ESRI ASCII 网格文件 " + (dir / "z.txt").string()), std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("缺少参数"), std::string::npos) << out.output;
}

TEST(CaseEntry, MissingEditorLibraryIsPrintedWithAFailureStatus) {
    CaseRoot root(Editor::Missing, false, true);
    const fs::path dir = root.make_case("case_m", voellmy_params());
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：未找到库 coravel"), std::string::npos) << out.output;
}

// The dialog has shown its box for the missing file; the case entry then says the file is
// missing and ends with a failure status (a cancel ends normally, above).
TEST(CaseEntry, MissingParameterFileIsPrintedWithAFailureStatus) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_p", voellmy_params());
    fs::remove(dir / "parameters.txt");
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.output, "❌ 算例运行失败：未找到参数文件：" + (dir / "parameters.txt").string() + "\n");
}

// A report page that could not be written keeps its warning line and the run's other outputs,
// and the run ends with a failure status.
TEST(CaseEntry, AReportPageNotWrittenEndsWithAFailureStatus) {
    CaseRoot root(Editor::Save, false, true);  // no report library in core/
    const fs::path dir = root.make_case("case_r", voellmy_params());
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_NE(out.output.find("⚠️ HTML 报告生成失败： "), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("====== 输 出 完 毕 ======="), std::string::npos) << out.output;
    EXPECT_TRUE(fs::exists(dir / "Results" / "Data" / "voellmy_history.csv"));
    EXPECT_TRUE(fs::exists(dir / "Results" / "Max" / "max_thickness.tif"));
    EXPECT_FALSE(fs::exists(dir / "Results" / "index.html"));
}

struct RangeRefusal {
    const char* name;
    ParamLines params;
    std::vector<std::string> named;  // texts of the error line
};

class CaseEntryRange : public ::testing::TestWithParam<RangeRefusal> {};

// Values no physical reading allows end the case before the run with the key, the value and the
// allowed range, and a failure status.
TEST_P(CaseEntryRange, RefusesTheValueBeforeTheRun) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_v", GetParam().params);
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 1) << out.output;
    const auto at = out.output.find("❌ 算例运行失败：参数 ");
    ASSERT_NE(at, std::string::npos) << out.output;
    for (const auto& text : GetParam().named) EXPECT_NE(out.output.find(text, at), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("数 据 读 取"), std::string::npos) << out.output;
    EXPECT_FALSE(fs::exists(dir / "Results"));
}

ParamLines coulomb_params() {
    return with(with(with(with(voellmy_params(), "model", "coulomb"), "coh", "1000"), "phi", "30"), "lamb_w", "0.2");
}

ParamLines mcv_params() { return with(with(voellmy_params(), "model", "mcv"), "coh", "1000"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CaseEntryRange,
    ::testing::Values(RangeRefusal{"TallZero", with(voellmy_params(), "tall", "0"), {"tall", "0", "tall > 0"}},
                      RangeRefusal{"TallNegative", with(voellmy_params(), "tall", "-5"), {"tall", "-5", "tall > 0"}},
                      RangeRefusal{"MuNegative", with(voellmy_params(), "mu", "-1"), {"mu", "-1", "mu ≥ 0"}},
                      RangeRefusal{"CohNegative", with(coulomb_params(), "coh", "-5000"), {"coh", "-5000", "coh ≥ 0"}},
                      RangeRefusal{"PhiNinetyFive", with(coulomb_params(), "phi", "95"), {"phi", "95", "phi < 90"}},
                      RangeRefusal{"LambWTwo", with(coulomb_params(), "lamb_w", "2"), {"lamb_w", "2", "lamb_w ≤ 1"}},
                      RangeRefusal{"RainIntensityNegative",
                                   with(coulomb_params(), "rain_intensity", "-3"),
                                   {"rain_intensity", "-3", "≥ 0"}},
                      RangeRefusal{"RainDurationNegative",
                                   with(coulomb_params(), "rain_duration", "-60"),
                                   {"rain_duration", "-60", "≥ 0"}},
                      RangeRefusal{"McvD0EqualsDmin",
                                   with(with(mcv_params(), "D0", "0.01"), "Dmin", "0.01"),
                                   {"D0", "Dmin", "0.01", "D0 ≠ Dmin"}},
                      RangeRefusal{"McvNegativeRate", with(mcv_params(), "frag_rate", "-0.5"), {"frag_rate", "-0.5"}},
                      RangeRefusal{"McvMuMinAboveMuMax",
                                   with(with(mcv_params(), "mu_min", "0.4"), "mu_max", "0.2"),
                                   {"mu_min", "0.4", "mu_max", "0.2"}}),
    [](const ::testing::TestParamInfo<RangeRefusal>& case_info) { return std::string(case_info.param.name); });

// cfl 0 or less keeps its meaning (no CFL reduction of the time step): the run goes through.
TEST(CaseEntry, AZeroCflStillRuns) {
    CaseRoot root(Editor::Save, true, true);
    const fs::path dir = root.make_case("case_cfl", with(voellmy_params(), "cfl", "0"));
    ProgramRun out = run_case_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 0) << out.output;
}

namespace {

// Runs `program` in `cwd` with its address space limited to `kib` KiB.
ProgramRun run_with_memory_limit(const fs::path& program, const fs::path& cwd, long kib) {
    return run_shell("cd '" + cwd.string() + "' && ulimit -v " + std::to_string(kib) +
                     " && exec env -u LD_LIBRARY_PATH '" + program.string() + "' 2>&1");
}

std::string uniform_grid_text(int rows, int cols, const char* value) {
    std::string line;
    for (int c = 0; c < cols; ++c) line += (c ? " " : "") + std::string(value);
    line += "\n";
    std::string text = "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(rows) +
                       "\nxllcorner 1000.0\nyllcorner 2000.0\ncellsize 5.0\nNODATA_value -9999\n";
    text.reserve(text.size() + line.size() * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) text += line;
    return text;
}

}  // namespace

// Memory that runs out while the case is read or its solver built is an error that says so and
// names what was being made; the limit rises until the program gets that far.
TEST(CaseEntry, MemoryThatRunsOutIsAClearError) {
    CaseRoot root(Editor::Save, true, true);
    const fs::path dir = root.make_case("case_mem", voellmy_params(), false);
    testsupport::write_text(dir / "z.txt", uniform_grid_text(2000, 2000, "1"));
    testsupport::write_text(dir / "h.txt", uniform_grid_text(2000, 2000, "0"));
    write_reference_dem(dir / "z_dem.tif", 2000, 2000);
    const fs::path program = root.copy_main(dir);

    ProgramRun out;
    bool refused = false;
    for (long kib = 128 * 1024; kib <= 4096 * 1024 && !refused; kib += 64 * 1024) {
        out = run_with_memory_limit(program, dir, kib);
        refused = out.output.find("❌ 算例运行失败：内存不足（正在") != std::string::npos;
        if (out.output.find("模 拟 开 始") != std::string::npos) break;  // past the phases under test
    }
    ASSERT_TRUE(refused) << out.output;
    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_TRUE(out.output.find("内存不足（正在读取网格 z.txt 与 h.txt）：无法再分配内存") != std::string::npos ||
                out.output.find("内存不足（正在建立 (2000, 2000) 网格上的求解器）：无法再分配内存") !=
                    std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("bad_alloc"), std::string::npos) << out.output;
}
