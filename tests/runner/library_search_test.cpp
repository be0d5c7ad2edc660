// The library search list and the loading of run-time libraries from it.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "runner/case_fixture.hpp"
#include "runner/sundrel.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {

// Fixture for tests that use library_search_list(), which is shared process-wide state; clearing
// it both before and after each test means every test starts from an empty list and leaves none of
// its entries to the next.
class SearchList : public ::testing::Test {
protected:
    void SetUp() override { library_search_list().clear(); }
    void TearDown() override { library_search_list().clear(); }
};

}  // namespace

// One case for ProjectRoot: a case file path, and the single entry the search list must hold after
// that path is registered.
struct RootCase {
    const char* case_file;
    const char* root;
};

class ProjectRoot : public SearchList, public ::testing::WithParamInterface<RootCase> {};

TEST_P(ProjectRoot, IsTheFolderTwoLevelsAboveTheCaseFolder) {
    // The root is two folders above the case file's folder. For example,
    // "/work/root/cases/case_1/main" is in case_1, which is in cases, which is in /work/root.
    _ensure_project_root_in_syspath(GetParam().case_file);
    EXPECT_EQ(library_search_list(), std::vector<std::string>{GetParam().root});
}

// The "." and ".." values give the same root, so the path is resolved before climbing and ".." is
// not counted as a level; a case under "/cases" climbs to "/".
INSTANTIATE_TEST_SUITE_P(Paths, ProjectRoot,
                         ::testing::Values(RootCase{"/work/root/cases/case_1/main", "/work/root"},
                                           RootCase{"/work/root/cases/./case_1/main", "/work/root"},
                                           RootCase{"/work/root/x/../cases/case_1/main", "/work/root"},
                                           RootCase{"/cases/case_1/main", "/"}));

TEST_F(SearchList, RelativeCaseFileIsTakenAgainstTheCurrentDirectory) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    // The relative path is resolved against the temporary current directory, which is then itself
    // the root.
    _ensure_project_root_in_syspath("cases/case_1/main");
    EXPECT_EQ(library_search_list(), std::vector<std::string>{dir.path().string()});
}

TEST_F(SearchList, AnEntryAlreadyHeldStaysWhereItIs) {
    library_search_list() = {"/first", "/work/root", "/last"};
    // A root already in the list is neither moved nor added again, while a new root ("/other")
    // goes in at the front.
    _ensure_project_root_in_syspath("/work/root/cases/case_1/main");
    EXPECT_EQ(library_search_list(), (std::vector<std::string>{"/first", "/work/root", "/last"}));
    _ensure_project_root_in_syspath("/other/cases/case_1/main");
    EXPECT_EQ(library_search_list(), (std::vector<std::string>{"/other", "/first", "/work/root", "/last"}));
}

TEST_F(SearchList, LibrariesAreTakenFromTheFirstFolderThatHoldsThem) {
    runnertest::CaseRoot without_editor(runnertest::Editor::Missing, true);
    runnertest::CaseRoot with_editor(runnertest::Editor::Save, false);
    // The first root was made with Editor::Missing, yet coravel still loads, so the search goes on
    // to later folders when one lacks the library.
    library_search_list() = {without_editor.root().string(), with_editor.root().string()};
    EXPECT_NE(load_runtime_library("coravel"), nullptr);
    EXPECT_NE(load_runtime_library("peltane"), nullptr);
    // The load must throw Failure; reaching FAIL() means it returned instead. The message names
    // the core/ path tried under each root, so every folder was tried.
    try {
        load_runtime_library("nothing_here");
        FAIL();
    } catch (const Failure& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find((without_editor.core() / "libnothing_here.so").string()), std::string::npos);
        EXPECT_NE(what.find((with_editor.core() / "libnothing_here.so").string()), std::string::npos);
    }
}

TEST_F(SearchList, AFileThatIsNoLibraryIsALoadFailureNamingIt) {
    runnertest::CaseRoot root(runnertest::Editor::Missing, false);
    // The file has the library's name but text content, so the load fails and the message names
    // that file.
    testsupport::write_text(root.core() / "libcoravel.so", "not a library");
    library_search_list() = {root.root().string()};
    try {
        load_runtime_library("coravel");
        FAIL();
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find((root.core() / "libcoravel.so").string()), std::string::npos);
    }
}
