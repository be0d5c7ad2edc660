// The case entry `main`, copied into a case folder of a root whose core/ holds the libraries.
#include <cstdio>

#include <gtest/gtest.h>

#include "runner/case_fixture.hpp"
#include "support/test_support.hpp"

using namespace runnertest;

TEST(CaseEntry, RunsTheCaseOfItsFolderFromAnyDirectory) {
    CaseRoot root(Editor::Save, false, true);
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
