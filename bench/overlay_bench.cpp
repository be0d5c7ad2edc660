// Overlay benchmark: thickness, speed and impact frames of a moving mound on a rows x cols grid
// (default 1000 x 1000, 100 records) over an image in longitude/latitude (so the background is
// warped onto the DEM's grid), then the three GIFs. Prints the overlay step's time; with
// "compare", also the per-frame export step (the three exporters of every record, with the 3-D
// panel, as post-processing runs them) on the same records.
//   overlay_bench [records] [rows] [cols] [folder|-] [compare]   (with a folder, the output is kept)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "common/console.hpp"
#include "common/task_pool.hpp"
#include "platform/overlay/overlay.hpp"
#include "post/tessily.hpp"
#include "post/zephane.hpp"
#include "solver/talvo.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double s_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Processor time of the whole process so far (all threads), seconds: unlike the wall-clock time
// it hardly depends on what else the machine runs.
double cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string wkt_of(int epsg) {
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(s, epsg);
    char* w = nullptr;
    OSRExportToWkt(s, &w);
    std::string out = w;
    CPLFree(w);
    OSRDestroySpatialReference(s);
    return out;
}

void write_raster(const std::string& path, int rows, int cols, int bands, GDALDataType type, const double gt[6],
                  int epsg, double (*value)(int band, int r, int c, int rows, int cols)) {
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, bands, type, nullptr);
    if (!ds) std::abort();
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    GDALSetProjection(ds, wkt_of(epsg).c_str());
    std::vector<double> row(cols);
    for (int b = 0; b < bands; ++b)
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) row[c] = value(b, r, c, rows, cols);
            if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, r, cols, 1, row.data(), cols, 1, GDT_Float64, 0,
                             0) != CE_None)
                std::abort();
        }
    GDALClose(ds);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rows = argc > 2 ? std::max(2, std::atoi(argv[2])) : 1000;
    const int cols = argc > 3 ? std::max(2, std::atoi(argv[3])) : 1000;
    const bool keep = argc > 4 && std::strcmp(argv[4], "-") != 0;
    const bool compare = argc > 5 && std::strcmp(argv[5], "compare") == 0;
    const fs::path dir =
        keep ? fs::path(argv[4]) : fs::temp_directory_path() / ("overlay_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    GDALAllRegister();

    // The DEM in UTM zone 50N, 5 m cells; the image in longitude/latitude around it.
    const double cell = 5.0, x0 = 500000.0, y0 = 3300000.0;
    const double dem_gt[6] = {x0, cell, 0.0, y0 + cell * rows, 0.0, -cell};
    write_raster("z_dem.tif", rows, cols, 1, GDT_Float32, dem_gt, 32650,
                 [](int, int, int c, int, int) { return 300.0 - 1.75 * c; });
    // The DEM's corners in longitude/latitude, widened by a margin.
    double lon[4] = {x0, x0 + cell * cols, x0, x0 + cell * cols}, lat[4] = {y0, y0, y0 + cell * rows, y0 + cell * rows};
    {
        OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), ll = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(utm, 32650);
        OSRImportFromEPSG(ll, 4326);
        OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(ll, OAMS_TRADITIONAL_GIS_ORDER);
        OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(utm, ll);
        if (!OCTTransform(ct, 4, lon, lat, nullptr)) std::abort();
        OCTDestroyCoordinateTransformation(ct);
        OSRDestroySpatialReference(utm);
        OSRDestroySpatialReference(ll);
    }
    const double deg = 0.00004;  // about 4 m
    const double lon0 = *std::min_element(lon, lon + 4) - 0.002, lon1 = *std::max_element(lon, lon + 4) + 0.002;
    const double lat0 = *std::min_element(lat, lat + 4) - 0.002, lat1 = *std::max_element(lat, lat + 4) + 0.002;
    const int irows = static_cast<int>((lat1 - lat0) / deg), icols = static_cast<int>((lon1 - lon0) / deg);
    const double img_gt[6] = {lon0, deg, 0.0, lat1, 0.0, -deg};
    write_raster("image.tif", irows, icols, 3, GDT_Byte, img_gt, 4326, [](int b, int r, int c, int, int) {
        const bool field = ((r / 40) + (c / 40)) % 2 == 0;
        const double v[2][3] = {{90, 140, 60}, {170, 150, 110}};
        return v[field][b];
    });

    std::vector<double> xo(cols), yo(rows), t_list;
    for (int c = 0; c < cols; ++c) xo[c] = x0 + cell * c;
    for (int r = 0; r < rows; ++r) yo[r] = y0 + cell * r;

    df::ConsoleCapture quiet;
    df::Talvo2D sim(df::Grid(rows, cols, 0.0), df::Grid(rows, cols, 0.0), cell, cell);
    for (int k = 0; k < records; ++k) {
        df::Grid h(rows, cols, 0.0), uh(rows, cols, 0.0), vh(rows, cols, 0.0);
        const double cx = cols * (0.2 + 0.6 * k / std::max(1, records - 1)), cy = rows * 0.5;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double d2 = ((c - cx) * (c - cx) + (r - cy) * (r - cy)) / (0.01 * rows * cols);
                if (d2 < 1.0) {
                    h(r, c) = 3.0 * (1.0 - d2);
                    uh(r, c) = h(r, c) * 8.0;
                    vh(r, c) = h(r, c) * 1.5 * (r - cy) / rows;
                }
            }
        sim.h_record.push_back(std::move(h));
        sim.uh_record.push_back(std::move(uh));
        sim.vh_record.push_back(std::move(vh));
        t_list.push_back(2.0 * k);
    }

    auto t0 = Clock::now();
    double c0 = cpu_s();
    df::render_overlays_and_gifs(sim, xo, yo, t_list, 0.3, true);
    const double overlay_s = s_since(t0), overlay_cpu = cpu_s() - c0;

    // The share of the GIFs: one category's GIF made again from its frames.
    t0 = Clock::now();
    df::generate_gif_from_folder_pil("Results/Overlay/Thickness", "thickness_overlay.gif", "thickness_overlay_", 0.3);
    const double gif_s = s_since(t0);

    double export_s = 0.0, export_cpu = 0.0;
    if (compare) {
        t0 = Clock::now();
        c0 = cpu_s();
        for (int k = 0; k < records; ++k) {
            df::export_thickness_frame(sim.h_record[k], t_list[k], xo, yo);
            df::export_velocity_frame(sim.h_record[k], sim.uh_record[k], sim.vh_record[k], t_list[k], xo, yo);
            df::export_impact_frame(sim.h_record[k], sim.uh_record[k], sim.vh_record[k], sim.rho, t_list[k], xo, yo);
        }
        export_s = s_since(t0);
        export_cpu = cpu_s() - c0;
    }

    std::printf("grid %d x %d, %d records, image %d x %d in EPSG:4326, %u threads\n", rows, cols, records, irows, icols,
                df::shared_pool().concurrency());
    std::printf("overlay step (3 x %d frames + 3 GIFs): %.2f s (%.1f ms per record), processor time %.1f s\n", records,
                overlay_s, 1000.0 * overlay_s / records, overlay_cpu);
    std::printf("  of which the GIFs about %.2f s (one GIF: %.2f s)\n", 3.0 * gif_s, gif_s);
    if (compare)
        std::printf(
            "per-frame export step (3 exporters, 3-D panel): %.2f s (%.1f ms per record), processor time %.1f s\n",
            export_s, 1000.0 * export_s / records, export_cpu);
    if (!keep) fs::remove_all(dir);
    return 0;
}
