/*
 * Turns the solver's run-time maximum grids into files and maps. extent_of and
 * read_band_south_first read rasters through GDAL with their rows flipped south first.
 * read_background stretches a background between its 2nd and 98th percentiles, and max_overlay
 * hides non-positive cells and scales colours to the 98th percentile of the rest. save_max_grids
 * requires the reference DEM in the current directory, converts impact to kilopascals and calls
 * write_quantity once per quantity; each call writes the value grids, the map and the
 * time-of-maximum grid. percentile reorders its input, so callers pass it a scratch vector.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "grids/orvath.hpp"
#include "stats/background.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"

namespace df {

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

Extent extent_of(GDALDataset& ds) {
    double gt[6] = {0, 1, 0, 0, 0, 1};
    ds.GetGeoTransform(gt);  // without one, GDAL's default (pixel coordinates)
    const double w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
    Extent e;
    e.left = gt[0];
    e.right = gt[0] + gt[1] * w;
    e.top = gt[3];
    // Bottom is the top plus the signed pixel height times the row count: with gt[3] = 100, gt[5]
    // = -2 and 50 rows, bottom is 0. The rotation terms gt[2] and gt[4] are ignored.
    e.bottom = gt[3] + gt[5] * h;
    return e;
}

// One band as single precision, rows reversed (south first).
GridF read_band_south_first(GDALDataset& ds, int band, const std::string& path) {
    const int w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
    GridF g(static_cast<std::size_t>(h), static_cast<std::size_t>(w));
    GDALRasterBand* b = ds.GetRasterBand(band);
    for (int r = 0; r < h; ++r) {
        // File row r lands in grid row h-1-r, so with h = 3 the file's top row becomes grid row 2.
        float* dst = g.row(static_cast<std::size_t>(h - 1 - r));
        // Each row is read straight into the grid's storage as 32-bit floats. The first row that
        // fails stops the read with GDAL's message.
        if (b->RasterIO(GF_Read, 0, r, w, 1, dst, w, 1, GDT_Float32, 0, 0) != CE_None)
            throw IoError("无法读取栅格 " + path + "：" + gdal::last_message());
    }
    return g;
}

// Interpolation between two neighbours as the common array libraries do it (symmetric in t).
double lerp(double a, double b, double t) {
    const double d = b - a;
    // Working from the nearer end makes t = 1 give b exactly and t = 0 give a, without the
    // rounding of a + (b - a).
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

void write_quantity(const GridF& values, const GridF& times, const std::string& out_dir, const std::string& stem,
                    const std::string& ref_tif, LazyBackground& bg, const Extent& ref_extent, const std::string& title,
                    const std::string& clabel) {
    namespace fs = std::filesystem;
    const fs::path dir(out_dir);
    save_as_geotiff_like(values, (dir / (stem + ".tif")).string(), ref_tif, Value(-9999));
    save_as_ascii_txt_like(values, (dir / (stem + ".txt")).string(), ref_tif, Value(-9999));
    // The background is the same for the three maps: placed once, when first needed.
    draw_max_map(bg.get(), max_overlay(values), ref_extent, (dir / (stem + ".png")).string(), title, clabel);
    save_as_geotiff_like(times, (dir / ("time_of_" + stem + ".tif")).string(), ref_tif, Value(-1));
}

}  // namespace

double percentile(std::vector<float>& values, double q) {
    const std::size_t n = values.size();
    if (n == 0) throw InvalidValue("百分位数需要至少一个数值。");
    // pos is the fractional rank. For n = 5 and q = 98, pos = 3.92, so i = 3 and t = 0.92.
    const double pos = q / 100.0 * static_cast<double>(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(pos));
    const double t = pos - static_cast<double>(i);
    // nth_element puts the i-th smallest value at index i with only values at least as large after
    // it. The next rank is then the minimum of that tail, so no full sort is needed.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
    const double a = values[i];
    // When q = 100 or n = 1, i is the last index and there is no upper neighbour.
    if (i + 1 >= n) return a;
    const double b = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end());
    return lerp(a, b, t);
}

Extent raster_extent(const std::string& path) {
    const gdal::Dataset ds = gdal::open_raster(path);
    return extent_of(*ds);
}

Background read_background(const std::string& path) {
    gdal::Quiet quiet;
    const gdal::Dataset ds = gdal::open_raster(path);
    Background bg;
    bg.extent = extent_of(*ds);
    const int nb = ds->GetRasterCount();
    if (nb <= 0) throw InvalidValue("栅格没有波段：" + path);
    std::vector<float> finite;
    // Three or more bands are read as red, green and blue. One percentile range shared by all
    // three keeps their relative balance.
    if (nb >= 3) {
        bg.rgb = true;
        for (int k = 0; k < 3; ++k) bg.bands[k] = read_band_south_first(*ds, k + 1, path);
        finite.reserve(bg.bands[0].size() * 3);
        for (const auto& b : bg.bands)
            for (float v : b.values())
                if (std::isfinite(v)) finite.push_back(v);
        double lo = 0.0, hi = 1.0;
        // Without any finite sample there is nothing to stretch: every sample is drawn dark.
        if (!finite.empty()) {
            lo = percentile(finite, 2.0);
            hi = percentile(finite, 98.0);
            // Equal percentiles (a flat image) would make span zero. Widening by 1e-6 each way
            // keeps the division finite.
            if (lo == hi) lo -= 1e-6, hi += 1e-6;
        }
        const double span = hi - lo;
        for (auto& b : bg.bands)
            for (float& v : b.values()) {
                double s = (static_cast<double>(v) - lo) / span;
                // NaN samples become 0 (clipped), as the clip treats them
                s = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, 1.0);
                v = static_cast<float>(s);
            }
        bg.lo = lo;
        bg.hi = hi;
        return bg;
    }
    // One or two bands: only the first is read. It stays unscaled, and lo and hi hold its grey
    // range.
    bg.gray = read_band_south_first(*ds, 1, path);
    int has_nodata = 0;
    const double nodata = ds->GetRasterBand(1)->GetNoDataValue(&has_nodata);
    if (has_nodata) {
        // No-data is compared after conversion to float, the type the band was read in, so both
        // sides carry the same rounding.
        const float nd = static_cast<float>(nodata);
        for (float& v : bg.gray.values())
            if (v == nd) v = NaNf;
    }
    // Only finite samples enter the percentiles, so no-data cells (now NaN) and infinities are
    // left out, as percentile requires.
    finite.reserve(bg.gray.size());
    for (float v : bg.gray.values())
        if (std::isfinite(v)) finite.push_back(v);
    if (finite.empty()) {
        bg.lo = 0.0;
        bg.hi = 1.0;
    } else {
        bg.lo = percentile(finite, 2.0);
        bg.hi = percentile(finite, 98.0);
        if (bg.lo == bg.hi) bg.lo -= 1e-6, bg.hi += 1e-6;
    }
    return bg;
}

Overlay max_overlay(const GridF& arr) {
    Overlay ov;
    ov.values = arr;
    std::vector<float> finite;
    for (float& v : ov.values.values()) {
        // NaN fails both tests and stays NaN. Infinities stay in the grid but are left out of the
        // percentile.
        if (v <= 0.0f)
            v = NaNf;
        else if (std::isfinite(v))
            finite.push_back(v);
    }
    ov.vmax = finite.empty() ? 1.0 : percentile(finite, 98.0);
    return ov;
}

void save_max_grids(const MaxGrids& g, const std::string& out_dir) {
    namespace fs = std::filesystem;
    make_dirs(out_dir);
    // Both input rasters are looked up in the current directory, not in out_dir.
    const fs::path cwd = fs::current_path();
    const std::string ref_tif = (cwd / "z_dem.tif").string();
    const std::string img_tif = (cwd / "image.tif").string();
    const std::string bg_tif = fs::exists(img_tif) ? img_tif : ref_tif;
    // This check comes after make_dirs, so out_dir exists even when the DEM is missing and nothing
    // else is written.
    if (!fs::exists(ref_tif)) throw NotFound("未找到参考 DEM：" + ref_tif);

    GridF impact_kpa(g.impact.rows(), g.impact.cols());
    // Converts impact from pascals: 25000 Pa becomes 25 kPa.
    for (std::size_t k = 0; k < impact_kpa.size(); ++k) impact_kpa.data()[k] = g.impact.data()[k] / 1000.0f;

    // The values lie on the reference grid, whatever the background's bounds.
    const Extent ref_extent = raster_extent(ref_tif);
    // On the map's own pixel resolution (1200 pixels across).
    LazyBackground bg(bg_tif, ref_tif, 1200);
    write_quantity(g.speed, g.speed_time, out_dir, "max_speed", ref_tif, bg, ref_extent, "最大速度空间分布",
                   "速度 (m/s)");
    write_quantity(g.thickness, g.thickness_time, out_dir, "max_thickness", ref_tif, bg, ref_extent,
                   "最大淹没深度空间分布", "厚度 (m)");
    write_quantity(impact_kpa, g.impact_time, out_dir, "max_impact", ref_tif, bg, ref_extent, "最大冲击力空间分布",
                   "冲击力 (kPa)");
    print_line("✅ 运行期最大值与出现时间已输出");
}

void save_runtime_max_maps(const Talvo2D& sim, const std::vector<double>& /*xo*/, const std::vector<double>& /*yo*/,
                           const std::string& out_dir) {
    // The MaxGrids fields are references into sim and stay valid only for this call.
    save_max_grids(MaxGrids{sim.max_speed, sim.max_speed_time, sim.max_thickness, sim.max_thickness_time,
                            sim.max_impact, sim.max_impact_time},
                   out_dir);
}

}  // namespace df
