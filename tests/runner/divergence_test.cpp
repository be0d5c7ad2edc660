// A case whose flow diverges (the state turns to NaN or infinity) ends with the error, a failure
// status and no frames or report made from the diverged state.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runner/case_fixture.hpp"
#include "support/test_support.hpp"

using namespace runnertest;

namespace {

// The regular files below `dir` (none when it does not exist).
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
}

struct DivergingCase {
    const char* name;
    std::string param_key, param_value;  // a changed parameter (empty: none)
    double thickness;                    // of the body
    const char* expected;                // the error line
};

void PrintTo(const DivergingCase& c, std::ostream* os) { *os << c.name; }

class DivergingCaseRun : public ::testing::TestWithParam<DivergingCase> {};

}  // namespace

TEST_P(DivergingCaseRun, EndsWithTheDivergenceErrorAndWritesNoResults) {
    const DivergingCase& c = GetParam();
    CaseRoot root(Editor::Save, true, true);
    ParamLines params = voellmy_params();
    if (!c.param_key.empty()) params = with(params, c.param_key, c.param_value);
    const fs::path dir = root.make_case(c.name, params);
    testsupport::write_text(dir / "h.txt", body_grid_text(8, 10, c.thickness));
    const ProgramRun out = run_case_program(root.copy_main(dir), dir);

    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_NE(out.output.find(c.expected), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("所有单元厚度均小于 hmin"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("输 出 完 毕"), std::string::npos) << out.output;
    EXPECT_EQ(files_below(dir / "Results"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DivergingCaseRun,
    ::testing::Values(
        // A parameter that is not a number is refused before the first step.
        DivergingCase{"friction_nan", "mu", "nan", 1.0, "❌ 算例运行失败：参数 mu 的值必须是有限数：nan"},
        DivergingCase{"absurd_thickness", "", "", 1e150,
                      "❌ 算例运行失败：数值发散：第 1 步（t = 0.1s）后厚度或动量出现非有限值"}),
    [](const ::testing::TestParamInfo<DivergingCase>& case_info) { return std::string(case_info.param.name); });
