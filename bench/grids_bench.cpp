// Time of the per-frame raster writers and of the grid reader on a 1000 x 1000 grid.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gdal.h>

#include "grids/gravint.hpp"
#include "grids/orvath.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    // Defaults are a 1000 x 1000 grid and 10 frames.
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
    const fs::path dir = fs::temp_directory_path() / ("grids_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string ref = (dir / "ref.tif").string();
    {
        GDALAllRegister();
        // ref.tif holds only size and georeferencing (2 m cells) and serves as the reference
        // raster passed to the writers.
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), ref.c_str(), n, n, 1, GDT_Float32, nullptr);
        double gt[6] = {500000.0, 2.0, 0.0, 3000000.0, 0.0, -2.0};
        GDALSetGeoTransform(ds, gt);
        GDALClose(ds);
    }
    df::Grid g(n, n);
    // NaN on every seventh anti-diagonal, for example (0,0) and (3,4), so the writers meet missing
    // cells.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) g(r, c) = (r + c) % 7 == 0 ? NAN : std::sin(r * 0.01) * std::cos(c * 0.013) * 12.0;

    using clock = std::chrono::steady_clock;
    // Returns the mean milliseconds per call. Each call gets its index, so every frame goes to its
    // own file.
    auto ms_per = [&](auto&& body) {
        const auto t0 = clock::now();
        for (int i = 0; i < frames; ++i) body(i);
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count() / frames;
    };
    const double tif = ms_per([&](int i) {
        df::save_as_geotiff_like(g, (dir / ("f_" + std::to_string(i) + ".tif")).string(), ref, df::Value(-9999));
    });
    const double asc = ms_per(
        [&](int i) { df::save_as_ascii_txt_like(g, (dir / ("f_" + std::to_string(i) + ".txt")).string(), ref); });
    // Reads back the ASCII files written just above, so it must follow that loop.
    const double rd = ms_per([&](int i) { (void)df::read_arc_ascii(dir / ("f_" + std::to_string(i) + ".txt")); });
    std::printf("grid %d x %d, %d frames: GeoTIFF %.1f ms/frame, ESRI ASCII %.1f ms/frame, read ASCII %.1f ms/file\n",
                n, n, frames, tif, asc, rd);
    fs::remove_all(dir);
    return 0;
}
