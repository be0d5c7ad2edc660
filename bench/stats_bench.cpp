// Chart benchmark: a 1000 x 1000 grid drawn as a flow-marker frame and as a maximum map over a
// three-band background. Prints milliseconds per figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed milliseconds on the steady clock, as a double.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Writes an n x n three-band byte GeoTIFF with 5 m cells and its northern edge at 5 * n. Each band
// is a diagonal stripe pattern. Any failed row write aborts.
void write_rgb(const std::string& path, int n) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path.c_str(), n, n, 3, GDT_Byte, nullptr);
    double gt[6] = {0.0, 5.0, 0.0, 5.0 * n, 0.0, -5.0};
    ds->SetGeoTransform(gt);
    std::vector<unsigned char> row(n);
    for (int b = 1; b <= 3; ++b)
        for (int r = 0; r < n; ++r) {
            // Band b takes r * (b + 1) + c * (4 - b) modulo 256, so band 1 is 2r + 3c and band 3
            // is 4r + c. At r = 10 and c = 100, band 1 is 320 mod 256 = 64.
            for (int c = 0; c < n; ++c) row[c] = static_cast<unsigned char>((r * (b + 1) + c * (4 - b)) % 256);
            if (ds->GetRasterBand(b)->RasterIO(GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Byte, 0, 0) != CE_None)
                std::abort();
        }
    GDALClose(ds);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = 1000;
    // Repetitions default to 5 and are at least 1, so the averages below never divide by zero.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // stats_bench [repetitions] [folder]: with a folder, the pictures are kept there.
    const bool keep = argc > 2;
    // With a folder argument the pictures stay there; otherwise a per-process temporary folder is
    // used and removed.
    const fs::path dir =
        keep ? fs::path(argv[2]) : fs::temp_directory_path() / ("stats_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    df::Grid h(n, n, 0.0), uh(n, n, 0.0), vh(n, n, 0.0);
    std::vector<double> xo(n), yo(n);
    // Both coordinate vectors run 0, 5, ..., 4995.
    for (int k = 0; k < n; ++k) xo[k] = 5.0 * k, yo[k] = 5.0 * k;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // This builds a cone of thickness: 3 m at row 400, column 600, falling linearly to
            // zero 300 cells away, with discharges of 2h and -h inside. Columns past 900 outside
            // the cone are NaN, giving an eastern no-data strip.
            const double d = std::hypot(r - 400.0, c - 600.0);
            if (d < 300.0) {
                h(r, c) = 3.0 * (1.0 - d / 300.0);
                uh(r, c) = 2.0 * h(r, c);
                vh(r, c) = -1.0 * h(r, c);
            } else if (c > 900) {
                h(r, c) = std::nan("");
            }
        }

    // Flow-marker frame: statistics of the record and its picture.
    double frame_ms = 0.0;
    // Each repetition times the speed derivation, the record statistics and the drawing together.
    // frame.png is overwritten each time, and 12.34 is passed as the time.
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        const df::Grid spd = df::record_speed(h, uh, vh);
        const df::RecordStats s = df::compute_record_stats(h, spd);
        df::draw_flow_marker_frame(h, xo, yo, s, 12.34, (dir / "frame.png").string());
        frame_ms += ms_since(t0);
    }

    // Maximum map over a three-band background: read and stretch the background, then draw.
    write_rgb((dir / "image.tif").string(), n);
    // The maximum-map input is the thickness as float, with NaN cells set to 0.
    df::GridF mx(n, n, 0.0f);
    for (std::size_t k = 0; k < mx.size(); ++k)
        mx.data()[k] = static_cast<float>(std::isnan(h.data()[k]) ? 0.0 : h.data()[k]);
    // The extent covers 0 to 5000 m in both directions, matching write_rgb's geotransform.
    const df::Extent ext{0.0, 5.0 * n, 0.0, 5.0 * n};
    double read_ms = 0.0, map_ms = 0.0;
    // Reading the background and drawing the map are timed separately; the whole-figure line adds
    // them.
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        const df::Background bg = df::read_background((dir / "image.tif").string());
        read_ms += ms_since(t0);
        t0 = Clock::now();
        // Draws the overlay on the background into max.png with the given title and legend label
        // texts.
        df::draw_max_map(&bg, df::max_overlay(mx), ext, (dir / "max.png").string(), "最大淹没深度空间分布", "厚度 (m)");
        map_ms += ms_since(t0);
    }
    std::printf("grid %d x %d, %d repetitions, one thread\n", n, n, reps);
    // Each line is an average over the repetitions. The figure sizes in the labels are fixed text,
    // not measured here.
    std::printf("flow-marker frame (1200 x 900), stats + drawing: %8.1f ms per figure\n", frame_ms / reps);
    std::printf("maximum map (1200 x 1000), drawing:               %8.1f ms per figure\n", map_ms / reps);
    std::printf("maximum map, 3-band background read + stretch:    %8.1f ms per figure\n", read_ms / reps);
    std::printf("maximum map, whole:                               %8.1f ms per figure\n", (map_ms + read_ms) / reps);
    // A folder given on the command line is kept.
    if (!keep) fs::remove_all(dir);
    return 0;
}
