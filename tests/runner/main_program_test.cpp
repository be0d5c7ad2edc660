// The case entry `main`, copied into a case folder of a root whose core/ holds the libraries.
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "runner/case_fixture.hpp"
#include "support/test_support.hpp"

using namespace runnertest;

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs `program` from `cwd` with an empty library path, so only its own search path finds the
// libraries.
Outcome run_program(const fs::path& program, const fs::path& cwd) {
    const std::string command = "cd '" + cwd.string() + "' && env -u LD_LIBRARY_PATH '" + program.string() + "' 2>&1";
    Outcome out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.output.append(buf, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace

TEST(CaseEntry, RunsTheCaseOfItsFolderFromAnyDirectory) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_main", voellmy_params());
    const fs::path program = root.copy_main(dir);
    Outcome out = run_program(program, root.root());
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_NE(out.output.find("====== 输 出 完 毕 ======="), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("t = 2.0s, 进度 = 100.0%"), std::string::npos);
}

TEST(CaseEntry, CancelledDialogExitsNormally) {
    CaseRoot root(Editor::Cancel, false, true);
    const fs::path dir = root.make_case("case_c", voellmy_params());
    Outcome out = run_program(root.copy_main(dir), dir);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, ">>> 用户取消参数编辑，跳过算例：case_c\n");
}

TEST(CaseEntry, AnErrorThatEndsTheCaseIsPrintedWithAFailureStatus) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_e", without(voellmy_params(), "tall"));
    Outcome out = run_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：缺少参数 tall"), std::string::npos) << out.output;
}

// A grid whose header lacks a key names the grid file, not a parameter.
TEST(CaseEntry, AGridHeaderWithoutAKeyIsPrintedNamingTheFile) {
    CaseRoot root(Editor::Save, false, true);
    const fs::path dir = root.make_case("case_g", voellmy_params());
    const std::string bed = bed_grid_text();
    testsupport::write_text(dir / "z.txt", "width 10" + bed.substr(bed.find('\n')));  // no ncols
    Outcome out = run_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：ESRI ASCII 网格文件 " + (dir / "z.txt").string()), std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("缺少参数"), std::string::npos) << out.output;
}

TEST(CaseEntry, MissingEditorLibraryIsPrintedWithAFailureStatus) {
    CaseRoot root(Editor::Missing, false, true);
    const fs::path dir = root.make_case("case_m", voellmy_params());
    Outcome out = run_program(root.copy_main(dir), dir);
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.output.find("❌ 算例运行失败：未找到库 coravel"), std::string::npos) << out.output;
}
