// The folder clean-up, the answer to the prompt and the output name of the DEM preparation
// program. The clean-up is only ever tried on temporary folders.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "dem/ombrin.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

// Names are sorted, so comparisons do not depend on directory iteration order.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The kept set: the four inputs and the two program names.
const std::set<std::string> kKeep = {"dem.tif", "image.tif", "parameters.txt", "source_supply.txt", "ombrin", "keswal"};

}  // namespace

TEST(Cleanup, KeepsInputsProgramsAndSubFoldersOnly) {
    testsupport::TempDir dir;
    // DEM.TIF and Dem.tif test that matching is exact in letter case; sidecars such as .aux.xml,
    // .tfw and .ovr and the hidden file are all expected to go.
    for (const char* name : {"dem.tif", "image.tif", "parameters.txt", "source_supply.txt", "ombrin", "keswal",
                             "z_10m.tif", "DEM.TIF", "Dem.tif", "dem.tif.aux.xml", "dem.tfw", "image.tif.ovr", "s.txt",
                             "h_2.txt", "source_mask.npy", "overview_2.png", ".hidden"})
        testsupport::write_text(dir / name, "x");
    // Sub-folders and everything inside them must survive untouched, including a .tif that would
    // be deleted at the top level.
    fs::create_directories(dir / "cases" / "case_2");
    testsupport::write_text(dir / "cases" / "z_5m.tif", "inner");
    testsupport::write_text(dir / "cases" / "case_2" / "h.txt", "inner");
    testsupport::TempDir elsewhere;
    testsupport::write_text(elsewhere / "target.txt", "linked");
    // The file link is deleted and its target kept; the directory link stays, like a sub-folder.
    fs::create_symlink(elsewhere / "target.txt", dir / "link.txt");
    fs::create_directory_symlink(elsewhere.path(), dir / "linked_dir");

    df::ConsoleCapture cap;
    // With verbose false nothing is printed, as the empty captured text below checks.
    df::cleanup_directory(dir.path(), kKeep, false);

    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"cases", "dem.tif", "image.tif", "keswal", "linked_dir",
                                                             "ombrin", "parameters.txt", "source_supply.txt"}));
    EXPECT_EQ(listing(dir / "cases"), (std::vector<std::string>{"case_2", "z_5m.tif"}));
    EXPECT_EQ(testsupport::read_text(dir / "cases" / "case_2" / "h.txt"), "inner");
    // A link to a file goes, the file it points to stays.
    EXPECT_EQ(testsupport::read_text(elsewhere / "target.txt"), "linked");
    EXPECT_EQ(cap.text(), "");
}

TEST(Cleanup, VerboseNamesTheKeptListAndEachDeletion) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "dem.tif", "x");
    testsupport::write_text(dir / "z_10m.tif", "x");
    df::ConsoleCapture cap;
    // Verbose output lists the kept names sorted, quoted, in brackets, even those absent from the
    // folder ("Zeta", "ombrin"). Then each deletion gets its own line, followed by a closing line.
    df::cleanup_directory(dir.path(), {"source_supply.txt", "dem.tif", "Zeta", "ombrin"}, true);
    EXPECT_EQ(cap.text(),
              "✅ 保留文件： ['Zeta', 'dem.tif', 'ombrin', 'source_supply.txt']\n"
              "🗑️ 已删除：z_10m.tif\n"
              "✅ 目录清理完成\n");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"dem.tif"}));
}

TEST(Cleanup, EmptyFolderIsFine) {
    testsupport::TempDir dir;
    df::ConsoleCapture cap;
    df::cleanup_directory(dir.path(), kKeep, false);
    // An empty folder raises nothing and stays empty.
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(Cleanup, KeepListHoldsTheInputsAndBothPrograms) {
    const std::set<std::string> keep = df::build_keep_files();
    for (const char* name : {"dem.tif", "image.tif", "parameters.txt", "source_supply.txt", "ombrin", "keswal"})
        EXPECT_EQ(keep.count(name), 1u) << name;
    // The running program's own file is kept under whatever name it has.
    EXPECT_EQ(keep.count(df::program_file().filename().string()), 1u);
    // Only exact letter case is kept, so DEM.TIF is not in the list.
    EXPECT_FALSE(keep.count("DEM.TIF"));
}

// ---------------------------------------------------------------- answer and output name

struct NameCase {
    std::string answer;
    std::string name;
};

class OutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputName, GeneralNumberFormat) {
    // The name uses general number format with six significant digits: 30.0 gives 30, 0.00001
    // gives 1e-05, 1000000 gives 1e+06, and 12.345671 rounds to 12.3457. Blanks around the answer,
    // including the ideographic and no-break space, are trimmed first.
    EXPECT_EQ(df::output_name(df::parse_cell_size(GetParam().answer)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Answers, OutputName,
                         ::testing::Values(NameCase{"5", "z_5m.tif"}, NameCase{" 2.5 ", "z_2.5m.tif"},
                                           NameCase{"\t30.0\r", "z_30m.tif"}, NameCase{"0.00001", "z_1e-05m.tif"},
                                           NameCase{"1000000", "z_1e+06m.tif"}, NameCase{"1e3", "z_1000m.tif"},
                                           NameCase{"12.345671", "z_12.3457m.tif"},
                                           NameCase{"12.345674", "z_12.3457m.tif"}, NameCase{"+.5", "z_0.5m.tif"},
                                           // blanks typed through a Chinese input method: ideographic
                                           // space, no-break space
                                           NameCase{"\u30002.5\u3000", "z_2.5m.tif"},
                                           NameCase{"\u00a05 \u3000\n", "z_5m.tif"}));

TEST(CellSize, FullValueIsKeptBeyondTheNameDigits) {
    // Only the file name is rounded; parse_cell_size keeps the exact typed value, so 12.345671 and
    // 12.345674 stay distinct.
    EXPECT_EQ(df::parse_cell_size("12.345671"), 12.345671);
    EXPECT_EQ(df::parse_cell_size("  12.345674 "), 12.345674);
}

class NotANumber : public ::testing::TestWithParam<std::string> {};

// Each answer that is not a plain number throws InvalidValue: one with letters, a unit or a comma
// decimal, hex, an inner blank (ASCII or ideographic), two dots, a doubled sign, or one empty
// after trimming.
TEST_P(NotANumber, IsAnInvalidValue) { EXPECT_THROW(df::parse_cell_size(GetParam()), df::InvalidValue); }

INSTANTIATE_TEST_SUITE_P(Answers, NotANumber,
                         ::testing::Values("abc", "", "   ", "5m", "5,0", "0x10", "1 000", "2.5.1", "--5", "\u3000",
                                           "1\u30000"));
