// Per-frame export benchmark: thickness, speed and impact frames of a moving mound on a
// rows x cols grid (default 200 x 300), with and without the 3-D panel, then the GIF of the
// thickness frames. Prints milliseconds per frame.
//   post_bench [records] [rows] [cols] [folder]   (with a folder, the output is kept there)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "common/console.hpp"
#include "post/tessily.hpp"
#include "post/zephane.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed milliseconds on the steady clock, as a double so sub-millisecond parts count.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Writes a single-band Float32 GeoTIFF of 5 m cells in which every row is the same and elevation
// falls 1.75 m per column eastward. Column 0 is 300 m and column 299 is -223.25 m. Any failed row
// write aborts the process.
void write_dem(const std::string& path, int rows, int cols) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path.c_str(), cols, rows, 1, GDT_Float32, nullptr);
    // The origin is at x 500000, and the northern edge is at 3300000 + 5 * rows with a negative
    // row step, so raster row 0 is the north. For 200 rows the top edge is 3301000.
    double gt[6] = {500000.0, 5.0, 0.0, 3300000.0 + 5.0 * rows, 0.0, -5.0};
    ds->SetGeoTransform(gt);
    std::vector<float> row(cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) row[c] = static_cast<float>(300.0 - 0.35 * 5.0 * c);
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r, cols, 1, row.data(), cols, 1, GDT_Float32, 0, 0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}

}  // namespace

int main(int argc, char** argv) {
    // Values are clamped to at least one record and at least 2 rows and columns. Text that atoi
    // reads as 0 therefore falls to these minimums, not to the defaults.
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int rows = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
    const int cols = argc > 3 ? std::max(2, std::atoi(argv[3])) : 300;
    // A fourth argument keeps the output in that folder. Without it, a temporary folder named
    // after the process id is used and removed at the end.
    const bool keep = argc > 4;
    const fs::path dir =
        keep ? fs::path(argv[4]) : fs::temp_directory_path() / ("post_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The DEM name and the GIF's "Results/Depth" folder are relative paths, so the bench works
    // inside the output folder.
    fs::current_path(dir);
    write_dem("z_dem.tif", rows, cols);

    // Column and row coordinates use the DEM's 5 m spacing, with y rising with the row index from
    // 3300000.
    std::vector<double> xo(cols), yo(rows);
    for (int c = 0; c < cols; ++c) xo[c] = 500000.0 + 5.0 * c;
    for (int r = 0; r < rows; ++r) yo[r] = 3300000.0 + 5.0 * r;

    df::ConsoleCapture quiet;
    double total3d = 0.0, total2d = 0.0;
    for (int k = 0; k < records; ++k) {
        df::Grid h(rows, cols, 0.0), uh(rows, cols, 0.0), vh(rows, cols, 0.0);
        // The mound's centre moves from 20% to 80% of the width over the records. With 6 records
        // and 300 columns, record 0 is at column 60 and record 5 at 240. A single record stays at
        // 20%.
        const double cx = cols * (0.2 + 0.6 * k / std::max(1, records - 1)), cy = rows * 0.5;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // The scaling puts the mound's edge (d2 = 1) at radius sqrt(0.01 * rows * cols),
                // about 24.5 cells for 200 x 300.
                const double d2 = ((c - cx) * (c - cx) + (r - cy) * (r - cy)) / (0.01 * rows * cols);
                if (d2 < 1.0) {
                    // Thickness peaks at 3 m in the centre and reaches zero at the edge. The
                    // eastward discharge is 8 times the thickness, and the northward one changes
                    // sign across the centre row.
                    h(r, c) = 3.0 * (1.0 - d2);
                    uh(r, c) = h(r, c) * 8.0;
                    vh(r, c) = h(r, c) * 1.5 * (r - cy) / rows;
                }
            }
        // Records are 2 s apart in simulated time.
        const double t = 2.0 * k;
        auto t0 = Clock::now();
        df::export_thickness_frame(h, t, xo, yo);
        df::export_velocity_frame(h, uh, vh, t, xo, yo);
        df::export_impact_frame(h, uh, vh, df::Value(1800), t, xo, yo);
        total3d += ms_since(t0);
        t0 = Clock::now();
        // The second pass repeats the same three frames with "flat" and false, the variant without
        // the 3-D panel, and is timed separately.
        df::export_thickness_frame(h, t, xo, yo, std::string("flat"), false);
        df::export_velocity_frame(h, uh, vh, t, xo, yo, std::string("flat"), false);
        df::export_impact_frame(h, uh, vh, df::Value(1800), t, xo, yo, std::string("flat"), false);
        total2d += ms_since(t0);
    }
    auto t0 = Clock::now();
    // Assembles the frames under Results/Depth whose names start with "thickness_" into one GIF;
    // 0.3 is the last argument.
    df::generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    const double gif = ms_since(t0);

    std::printf("grid %d x %d, %d records\n", rows, cols, records);
    // Each record exports three frames, so the per-frame time divides by 3 * records. For example,
    // 1800 ms over 6 records is 100 ms per frame and 300 ms per record.
    std::printf("per-frame export with 3-D panel: %.1f ms per frame (3 categories: %.1f ms per record)\n",
                total3d / (3.0 * records), total3d / records);
    std::printf("per-frame export without 3-D panel: %.1f ms per frame\n", total2d / (3.0 * records));
    std::printf("GIF assembly: %.1f ms per frame\n", gif / records);
    // Only the temporary folder is removed; a folder named on the command line is kept.
    if (!keep) fs::remove_all(dir);
    return 0;
}
