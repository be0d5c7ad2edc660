// The report library's developer program: the page of ../cases/case_2/Results.
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "report/report_probe.hpp"
#include "support/test_support.hpp"

using namespace reporttest;

namespace {

// Runs the program from cwd through the shell, sending both output streams to log. Returns the
// exit code, or -1 if the process did not exit normally, for example when a signal killed it.
int run_in(const fs::path& cwd, const fs::path& log) {
    const std::string command = "cd '" + cwd.string() + "' && '" PELTANE_DEV_PROGRAM "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Run from tmp/core, the program builds the page for ../cases/case_2/Results, and one file there
// is enough. The message names the canonical absolute page path, so the expected text is
// canonicalised the same way.
TEST(DevProgram, BuildsThePageOfCaseTwoAndSaysWhereItIs) {
    testsupport::TempDir tmp;
    touch(tmp / "cases" / "case_2" / "Results", "Data/curve_speed.png");
    fs::create_directories(tmp / "core");
    ASSERT_EQ(run_in(tmp / "core", tmp / "out.txt"), 0) << testsupport::read_text(tmp / "out.txt");
    const fs::path page = fs::canonical(tmp.path()) / "cases" / "case_2" / "Results" / "index.html";
    EXPECT_EQ(testsupport::read_text(tmp / "out.txt"),
              "✅ 已生成： " + page.string() + "\n👉 双击打开 Results/index.html（纯静态，无需服务器）\n");
    EXPECT_TRUE(fs::is_regular_file(page));
}

// Without that Results folder, the program exits with code 1 and prints the canonical path it
// looked for.
TEST(DevProgram, WithoutTheFolderItFailsWithTheNotFoundText) {
    testsupport::TempDir tmp;
    fs::create_directories(tmp / "core");
    EXPECT_EQ(run_in(tmp / "core", tmp / "out.txt"), 1);
    EXPECT_EQ(testsupport::read_text(tmp / "out.txt"),
              "未找到目录：" + (fs::canonical(tmp.path()) / "cases" / "case_2" / "Results").string() + "\n");
}
