// Every writer of the system says "磁盘已满" when the disk fills up under it, names its file and
// leaves no temporary behind. The disk is a tiny tmpfs of the test's own (root only; else skipped).
#include <functional>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "support/geotiff.hpp"

#include "builder/ascii_grid.hpp"
#include "common/errors.hpp"
#include "editor/coravel.hpp"
#include "grids/orvath.hpp"
#include "plot/figure.hpp"
#include "post/zephane.hpp"
#include "stats/stats.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

// One grid shape is shared by the reference raster and noisy_grid, so writers that copy
// georeferencing from the reference get a grid of the same size.
constexpr int kRows = 40, kCols = 50;

// A 40 x 50 north-up reference raster with 10 m cells.
void write_reference(const fs::path& path) {
    testsupport::GeoTiffSpec raster;
    raster.rows = kRows;
    raster.cols = kCols;
    // North-up geotransform: the origin is at x 500000, y 3000000 and cells are 10 wide and -10
    // tall, so the 50 x 40 grid spans 500 m east and 400 m south.
    raster.gt = std::array<double, 6>{500000.0, 10.0, 0.0, 3000000.0, 0.0, -10.0};
    testsupport::make_geotiff(path.string(), raster);
}

// Builds a fixed-seed pseudo-random grid, so every run writes the same values; each value lies
// between 0 and 99999 / 7, about 14285.57.
df::Grid noisy_grid() {
    df::Grid g(kRows, kCols);
    unsigned x = 12345;
    for (double& v : g.values()) {
        // Unsigned arithmetic wraps modulo 2^32, so this step always gives the same sequence on
        // every platform.
        x = x * 1103515245u + 12345u;
        v = static_cast<double>(x % 100000) / 7.0;
    }
    return g;
}

struct Writer {
    const char* name;
    const char* file;  // written on the disk
    // The disk is passed in for writers such as "gif" that read their inputs from the disk folder
    // rather than from the target alone.
    std::function<void(const fs::path& target, const fs::path& ref, const testsupport::SmallDisk& disk)> write;
};

class FullDisk : public ::testing::TestWithParam<Writer> {};

TEST_P(FullDisk, TheMessageSaysTheDiskIsFull) {
    testsupport::TempDir outside;
    // The reference lives outside the small disk, so it takes none of its space and is still
    // readable after the disk is filled.
    const fs::path ref = outside / "z_dem.tif";
    write_reference(ref);
    // A 256 KiB tmpfs is mounted for the test; when it cannot be mounted (for instance without
    // root), the test is skipped rather than failed.
    testsupport::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << "no tmpfs: " << disk.why_not();
    const Writer& w = GetParam();
    const fs::path target = disk / w.file;

    // What the writer needs on the disk is made first; then the disk fills up.
    if (std::string(w.name) == "gif") {
        // The gif writer needs its frames to exist before the disk fills, so that only the gif
        // write itself meets the full disk.
        fs::create_directories(disk / "png");
        for (const char* frame : {"f_0000.png", "f_0001.png"}) {
            df::plot::Figure fig(1.0, 1.0, 20.0);
            fig.add_subplot();
            fig.save_png(disk / "png" / frame);
        }
    }
    // The count is taken before filling; fill adds one filler entry, which is why the end expects
    // before + 1.
    const std::size_t before = disk.entries();
    disk.fill();
    try {
        w.write(target, ref, disk);
        // Reaching this line means the writer returned normally although the disk had no room.
        FAIL() << w.name << ": written on a full disk";
    } catch (const df::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("磁盘已满"), std::string::npos) << what;
        // Besides the disk-full text, the message must name the target's file name, so the user
        // knows which output failed.
        EXPECT_NE(what.find(target.filename().string()), std::string::npos) << what;
    }
    // The target must not appear at all, not even as a truncated file.
    EXPECT_FALSE(fs::exists(target));
    // Any temporary left by the writer would push the count past the filler's one extra entry.
    EXPECT_EQ(disk.entries(), before + 1) << "only the filler may stay";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FullDisk,
    ::testing::Values(
        Writer{"geotiff", "h_0001.tif",
               [](const fs::path& target, const fs::path& ref, const auto&) {
                   df::save_as_geotiff_like(noisy_grid(), target.string(), ref.string());
               }},
        Writer{"ascii", "h_0001.asc",
               [](const fs::path& target, const fs::path& ref, const auto&) {
                   df::save_as_ascii_txt_like(noisy_grid(), target.string(), ref.string());
               }},
        Writer{"case_grid", "h.txt",
               [](const fs::path& target, const fs::path&, const auto&) {
                   df::builder::write_ascii(target, noisy_grid(), df::builder::Affine{10.0, 0.0, 5e5, 0.0, -10.0, 3e6});
               }},
        Writer{"xlsx", "monitor.xlsx",
               [](const fs::path& target, const fs::path&, const auto&) {
                   // The vector is static so it outlives the call; the workbook gets a pointer to
                   // it for both columns, 2000 values each.
                   static const std::vector<double> col(2000, 1.25);
                   df::write_workbook({{"point_1", {{"time", &col}, {"h", &col}}}}, target.string());
               }},
        Writer{"csv", "voellmy_history.csv",
               [](const fs::path& target, const fs::path&, const auto&) {
                   df::History h;
                   h.set("time", std::vector<double>(2000, 0.5));
                   // The CSV writer takes a folder and a name prefix, not a path; only the
                   // target's parent is passed, and the expected file name voellmy_history.csv
                   // comes from the "voellmy" prefix.
                   df::save_history_to_csv(h, "voellmy", target.parent_path().string());
               }},
        Writer{"png", "frame.png",
               [](const fs::path& target, const fs::path&, const auto&) {
                   df::plot::Figure fig(4.0, 3.0, 100.0);
                   fig.add_subplot();
                   fig.save_png(target);
               }},
        Writer{"gif", "movie.gif",
               [](const fs::path& target, const fs::path&, const testsupport::SmallDisk& disk) {
                   // The gif writer gets the disk root and the "f_" frame prefix; the two frames
                   // were written under it before the disk was filled.
                   df::generate_gif_from_folder_pil(disk.path().string(), target.filename().string(), "f_", 0.5);
               }},
        Writer{
            "parameters", "parameters.txt",
            [](const fs::path& target, const fs::path&, const auto&) {
                df::_write_parameters_txt(target.string(), {{"model", df::Value("voellmy")}, {"rho", df::Value(1800)}});
            }}),
    [](const ::testing::TestParamInfo<Writer>& case_info) { return std::string(case_info.param.name); });

}  // namespace
