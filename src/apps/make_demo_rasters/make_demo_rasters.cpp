// make_demo_rasters <z.txt> <case folder>: the rasters a demonstration case needs beside its
// grids, made from its ESRI ASCII bed grid: "z_dem.tif" (the elevations, north-up, on the grid's
// own cells, no-data -9999) and "image.tif" (a three-band shaded-relief picture of the same
// extent, standing in for the aerial image). Each file appears complete or not at all.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <cpl_string.h>

#include "common/atomic_file.hpp"
#include "common/gdal_support.hpp"
#include "grids/gravint.hpp"

namespace fs = std::filesystem;

namespace {

void write_tif(const fs::path& target, int rows, int cols, const double gt[6], GDALDataType type,
               const std::vector<std::vector<double>>& bands, bool with_nodata) {
    df::PendingFile pending(target);
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!drv) throw std::runtime_error("GDAL has no GTiff driver");
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    df::gdal::Dataset ds(
        drv->Create(pending.path().c_str(), cols, rows, static_cast<int>(bands.size()), type, options.List()));
    if (!ds) throw std::runtime_error("cannot create " + target.string() + ": " + df::gdal::last_message());
    ds->SetGeoTransform(const_cast<double*>(gt));
    CPLErr err = CE_None;
    for (std::size_t b = 0; b < bands.size() && err == CE_None; ++b) {
        GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b) + 1);
        if (with_nodata) band->SetNoDataValue(-9999.0);
        std::vector<double> v = bands[b];
        err = band->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0, nullptr);
    }
    if (!df::gdal::close_written(ds) || err != CE_None)
        throw std::runtime_error("cannot write " + target.string() + ": " + df::gdal::last_message());
    pending.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_rasters <z.txt> <case folder>\n");
        return 2;
    }
    try {
        df::gdal::ensure_registered();
        const df::AsciiGrid g = df::read_arc_ascii(argv[1]);
        const auto [rows, cols] = g.z.shape();
        const int R = static_cast<int>(rows), C = static_cast<int>(cols);
        // North-up: the first raster row is the grid's last (northern) row.
        const double gt[6] = {g.xo.front(), g.dx, 0.0, g.yo.back() + g.dy, 0.0, -g.dy};
        std::vector<double> z(rows * cols);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                const double v = g.z(rows - 1 - r, c);
                z[r * cols + c] = std::isfinite(v) ? v : -9999.0;
            }
        const fs::path dir = argv[2];
        write_tif(dir / "z_dem.tif", R, C, gt, GDT_Float32, {z}, true);

        // Shaded relief lit from the north-west, tinted from green (low) to brown (high).
        double lo = INFINITY, hi = -INFINITY;
        for (double v : z)
            if (v != -9999.0) lo = std::min(lo, v), hi = std::max(hi, v);
        std::vector<std::vector<double>> rgb(3, std::vector<double>(rows * cols, 0.0));
        auto at = [&](long r, long c) {
            const double v = z[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)];
            return v == -9999.0 ? lo : v;
        };
        for (long r = 0; r < R; ++r)
            for (long c = 0; c < C; ++c) {
                // Central differences inside, one-sided ones on the edges.
                const long c0 = std::max(c - 1, 0L), c1 = std::min(c + 1, static_cast<long>(C) - 1);
                const long r0 = std::max(r - 1, 0L), r1 = std::min(r + 1, static_cast<long>(R) - 1);
                const double dzdx = c1 > c0 ? (at(r, c1) - at(r, c0)) / ((c1 - c0) * g.dx) : 0.0;
                const double dzdy = r1 > r0 ? (at(r0, c) - at(r1, c)) / ((r1 - r0) * g.dy) : 0.0;  // north up
                const double nx = -dzdx, ny = -dzdy, nz = 1.0, n = std::sqrt(nx * nx + ny * ny + nz * nz);
                const double lx = -0.5, ly = 0.5, lz = 0.7071, l = std::sqrt(lx * lx + ly * ly + lz * lz);
                const double shade = std::clamp((nx * lx + ny * ly + nz * lz) / (n * l), 0.0, 1.0);
                const double f = hi > lo ? (at(r, c) - lo) / (hi - lo) : 0.0;
                const double base[3] = {90 + 80 * f, 130 - 20 * f, 70 + 10 * f};
                for (int b = 0; b < 3; ++b)
                    rgb[b][static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)] =
                        std::round(std::clamp(base[b] * (0.45 + 0.75 * shade), 0.0, 255.0));
            }
        write_tif(dir / "image.tif", R, C, gt, GDT_Byte, rgb, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo_rasters: %s\n", e.what());
        return 1;
    }
    return 0;
}
