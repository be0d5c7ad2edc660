/*
 * Checks the folder helpers that a case run writes into. Category names become Results/<name>, and
 * unsafe names are refused. ensure_output_dirs makes png, tif and txt subfolders and returns their
 * paths. Tests that depend on relative paths first switch into a fresh TempDir with ScopedCwd, so
 * folders and rasters are made there. Making the folders again is expected to succeed quietly, and
 * a plain file sitting where a folder is needed is expected to raise IoError.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "platform/paths/paths.hpp"
#include "support/test_support.hpp"

using namespace df;
using testsupport::ScopedCwd;
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(Paths, ResultsCategoryFolderIsRelativeToTheCase) {
    // The category is joined under a relative Results folder, so where it finally lands depends on
    // the working directory at the time the folders are made.
    EXPECT_EQ(get_results_dir("Depth"), "Results/Depth");
    EXPECT_EQ(get_results_dir("Velocity"), "Results/Velocity");
    EXPECT_EQ(get_results_dir("Impact"), "Results/Impact");
}

class BadCategory : public ::testing::TestWithParam<const char*> {};

TEST_P(BadCategory, IsRefused) { EXPECT_THROW(get_results_dir(GetParam()), InvalidValue); }

// Each of these is refused with InvalidValue rather than turned into a folder: an empty name, a
// dot name, a parent step, a separator of either kind, or an absolute path.
INSTANTIATE_TEST_SUITE_P(Cases, BadCategory, ::testing::Values("", ".", "..", "../x", "a/b", "/etc", "a\\b"));

TEST(Paths, OutputDirsCreatesThePngFolder) {
    TempDir dir;
    // Switches into the temporary folder so that the relative Results path is created inside it.
    ScopedCwd cwd(dir.path());
    const OutputDirs d = ensure_output_dirs(get_results_dir("Depth"));
    EXPECT_EQ(d.png_dir, "Results/Depth/png");
    EXPECT_EQ(d.tif_dir, "Results/Depth/tif");
    EXPECT_EQ(d.txt_dir, "Results/Depth/txt");
    EXPECT_TRUE(fs::is_directory(dir / "Results" / "Depth" / "png"));
    // Again on existing folders: no error, same answer.
    const OutputDirs again = ensure_output_dirs("Results/Depth");
    EXPECT_EQ(again.png_dir, d.png_dir);
}

TEST(Paths, OutputDirsOfAGivenFolder) {
    TempDir dir;
    const fs::path cat = dir / "custom";
    // An absolute category folder is used as given, and the three subfolders go directly under it.
    const OutputDirs d = ensure_output_dirs(cat.string());
    EXPECT_EQ(d.png_dir, (cat / "png").string());
    EXPECT_TRUE(fs::is_directory(cat / "png"));
}

TEST(Paths, OutputDirsBlockedByAFileIsAnError) {
    TempDir dir;
    testsupport::write_text(dir / "cat", "x");
    // A plain file where the category folder must be is an IoError, and so is a file where the png
    // subfolder must be.
    EXPECT_THROW(ensure_output_dirs((dir / "cat").string()), IoError);
    fs::create_directory(dir / "cat2");
    testsupport::write_text(dir / "cat2" / "png", "x");
    EXPECT_THROW(ensure_output_dirs((dir / "cat2").string()), IoError);
}

TEST(Paths, CaseRasters) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    testsupport::write_text(dir / "z_dem.tif", "x");
    // The test writes z_dem.tif into the working directory and expects exactly that relative name
    // back.
    EXPECT_EQ(get_ref_tif_path(), "z_dem.tif");
    EXPECT_TRUE(fs::exists(get_ref_tif_path()));
    // The image raster name is expected even though no such file exists here.
    EXPECT_EQ(get_image_tif_path(), "image.tif");
}
