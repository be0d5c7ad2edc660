/*
 * Refuses a case before its run when its outputs could not be written or its body holds nothing to
 * move. check_outputs_can_be_made runs the Results path check, then the grid-size and
 * reference-DEM checks only as the settings switches call for them, each throwing at its first
 * problem. check_body_has_material scans the initial thickness for any cell above hmin.
 */
#include "runner/case_checks.hpp"

#include <cmath>
#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "common/numtext.hpp"
#include "post/quillan_steps.hpp"

namespace fs = std::filesystem;

namespace df {

namespace {

void check_results_path(const fs::path& case_dir) {
    const fs::path results = case_dir / "Results";
    std::error_code ec;
    const fs::file_status st = fs::status(results, ec);
    if (fs::is_directory(st)) return;
    const fs::file_status link = fs::symlink_status(results, ec);
    // An absent path passes, since it can be created. A link to a folder already passed above. A
    // regular file, or a symbolic link whose target is missing, reaches the error.
    if (!fs::exists(st) && !fs::is_symlink(link)) return;
    throw InvalidValue("结果文件夹 Results 的位置上已有一个不是文件夹的文件：" + results.string() +
                       "（结果无法写入；请移走或改名它后再运行）");
}

void check_grid_size(const Grid& h) {
    if (h.rows() < 2 || h.cols() < 2)
        throw InvalidValue("网格 " + shape_text(h) + " 太小：逐帧图件的三维曲面至少需要 2 × 2 的网格");
}

// True when a and b differ by more than a thousandth of a cell.
bool off_grid(double a, double b, double cell) { return !(std::fabs(a - b) <= 1e-3 * std::fabs(cell)); }

void check_reference_dem(const fs::path& case_dir, const Grid& h, double dx, const std::vector<double>& xo,
                         const std::vector<double>& yo) {
    const std::string path = (case_dir / "z_dem.tif").string();
    std::error_code ec;
    if (!fs::exists(path, ec)) throw NotFound("未找到参考 DEM：" + path + "（结果栅格与最大值图需要它）");
    const gdal::Dataset ds = gdal::open_raster(path, "无法读取参考 DEM");
    if (ds->GetRasterCount() < 1) throw InvalidValue("参考 DEM 没有波段：" + path);
    const auto rows = static_cast<std::size_t>(ds->GetRasterYSize());
    const auto cols = static_cast<std::size_t>(ds->GetRasterXSize());
    if (rows != h.rows() || cols != h.cols())
        throw InvalidValue("参考 DEM " + path + " 的网格 " + shape_text(rows, cols) + " 与算例网格 h.txt 的 " +
                           shape_text(h) + " 不一致");
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    {
        gdal::Quiet quiet;
        if (ds->GetGeoTransform(gt) != CE_None) throw InvalidValue("参考 DEM 没有地理变换参数：" + path);
    }
    // The transform starts at the top-left corner with a negative gt[5], so the southern edge is
    // gt[3] + gt[5]·rows: a top of 1000, gt[5] = -10 and 50 rows give 500.
    const double west = gt[0], south = gt[3] + gt[5] * static_cast<double>(rows);
    // The raster must be north-up and unrotated, with both cell sides equal to dx and its west and
    // south edges on xo and yo, each within a thousandth of dx. Through off_grid, a NaN counts as
    // off the grid.
    if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[5] < 0.0) || off_grid(gt[1], dx, dx) || off_grid(-gt[5], dx, dx) ||
        off_grid(west, xo.front(), dx) || off_grid(south, yo.front(), dx))
        throw InvalidValue("参考 DEM " + path + " 不在算例网格上：其左下角为 (" + float_text(west) + ", " +
                           float_text(south) + ")、像元 " + float_text(gt[1]) + " × " + float_text(-gt[5]) +
                           "，h.txt 的左下角为 (" + float_text(xo.front()) + ", " + float_text(yo.front()) +
                           ")、像元 " + float_text(dx));
}

}  // namespace

void check_outputs_can_be_made(const fs::path& case_dir, const Grid& h, double dx, const std::vector<double>& xo,
                               const std::vector<double>& yo, const Settings& cfg) {
    check_results_path(case_dir);
    // The grid-size check needs both switches on; the DEM check needs either one.
    if (setting_truth(cfg, "tessily") && setting_truth(cfg, "draw_3d")) check_grid_size(h);
    if (setting_truth(cfg, "tessily") || setting_truth(cfg, "export_runtime_max"))
        check_reference_dem(case_dir, h, dx, xo, yo);
}

void check_body_has_material(const Grid& h, double hmin, const fs::path& h_file) {
    const double* v = h.data();
    // Returns at the first cell above hmin. NaN cells never pass the test, and an empty grid
    // reaches the error.
    for (std::size_t k = 0, n = h.size(); k < n; ++k)
        if (v[k] > hmin) return;
    throw InvalidValue("初始厚度中没有任何单元厚于 hmin（" + float_text(hmin) + " m）：" + h_file.string() +
                       " 全为无数据或 ≤ " + float_text(hmin) +
                       "（床面 z.txt 无数据处的厚度不计），没有可模拟的物质；请检查 h.txt（例如滑面深度是否为 0）");
}

}  // namespace df
