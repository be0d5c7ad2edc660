// A case's input grids and its results folder.
#include "grids/hollin.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "grids/gravint.hpp"

namespace df {

namespace fs = std::filesystem;

void reset_results_folder(const std::string& case_dir, const std::string& folder_name) {
    const fs::path results_dir = fs::path(case_dir) / folder_name;
    std::error_code ec;
    if (!fs::is_directory(results_dir, ec)) return;

    print_line(">>> 检测到已有输出目录：" + results_dir.string());
    ec.clear();
    // remove_all never follows symbolic links: a linked folder loses the link, not its target.
    fs::remove_all(results_dir, ec);
    if (ec) throw Failure("无法删除 Results 目录（可能被占用）：" + results_dir.string() + "\n原因：" + ec.message());
    print_line(">>> 已删除旧 Results 目录，准备开始本次模拟输出。");
}

CaseGrids load_case_grids(const std::string& case_dir) {
    const fs::path z_path = fs::path(case_dir) / "z.txt";
    const fs::path h_path = fs::path(case_dir) / "h.txt";

    AsciiGrid zg = read_arc_ascii(z_path);
    AsciiGrid hg = read_arc_ascii(h_path);

    if (!zg.z.same_shape(hg.z))
        throw InvalidValue("z.txt 与 h.txt 的网格形状不一致：" + z_path.string() + " 为 " + shape_text(zg.z) + "，" +
                           h_path.string() + " 为 " + shape_text(hg.z) + "。");

    // The geometry of h.txt is used; a z.txt that disagrees is worth a warning.
    const double tol = 1e-6 * std::fabs(hg.dx);
    auto differs = [tol](double a, double b) { return !(std::fabs(a - b) <= tol); };
    if (differs(zg.dx, hg.dx))
        print_line("⚠️ z.txt 与 h.txt 的 cellsize 不一致：z.txt 为 " + float_text(zg.dx) + "，h.txt 为 " +
                   float_text(hg.dx) + "；按 h.txt 计算。");
    const double zx = zg.xo.front(), zy = zg.yo.front();
    const double hx = hg.xo.front(), hy = hg.yo.front();
    if (differs(zx, hx) || differs(zy, hy))
        print_line("⚠️ z.txt 与 h.txt 的左下角坐标不一致：z.txt 为 (" + float_text(zx) + ", " +
                   float_text(zy) + ")，h.txt 为 (" + float_text(hx) + ", " + float_text(hy) + ")；按 h.txt 计算。");

    CaseGrids out;
    out.s = Grid(zg.z.rows(), zg.z.cols());
    const std::size_t n = zg.z.size();
    const double* zp = zg.z.data();
    const double* hp = hg.z.data();
    double* sp = out.s.data();
    for (std::size_t k = 0; k < n; ++k) sp[k] = zp[k] + hp[k];
    out.z = std::move(zg.z);
    out.h = std::move(hg.z);
    out.dx = hg.dx;
    out.dy = hg.dy;
    out.xo = std::move(hg.xo);
    out.yo = std::move(hg.yo);

    print_line("dx: " + float_text(out.dx) + " dy: " + float_text(out.dy));
    print_line("地表高程 s: " + shape_text(out.s));
    print_line("滑体厚度 h: " + shape_text(out.h));
    return out;
}

}  // namespace df
