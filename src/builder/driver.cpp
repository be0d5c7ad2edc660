#include "builder/driver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <istream>
#include <system_error>

#include "builder/ascii_grid.hpp"
#include "builder/caches.hpp"
#include "builder/cleanup.hpp"
#include "builder/depths.hpp"
#include "builder/overview.hpp"
#include "builder/thickness.hpp"
#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace fs = std::filesystem;

namespace df::builder {

BuildWindows map_windows() {
    BuildWindows w;
    w.select_source_mask = [](const DisplayRaster& image, GridShape shape, const Affine& t, const Crs& crs) {
        return select_source_mask(image, shape, t, crs);
    };
    w.select_monitor_points = [](const DisplayRaster& image, GridShape shape, const Affine& t, const Crs& crs,
                                 const std::optional<SourceOutline>& outline, std::optional<double> h_value,
                                 const std::string& save_path) {
        return select_monitor_points(image, shape, t, crs, outline, h_value, save_path);
    };
    return w;
}

fs::path program_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw IoError("无法确定程序所在目录：" + ec.message());
    return exe.parent_path();
}

std::string monitor_points_text(const std::vector<CellIndex>& dem_indices, std::size_t nrows) {
    std::string out;
    for (const CellIndex& c : dem_indices) {
        out += int_text(static_cast<std::int64_t>(nrows) - 1 - c.row);
        out += ' ';
        out += int_text(c.col);
        out += '\n';
    }
    return out;
}

std::string depth_list_line(const std::vector<double>& h_values) {
    std::string s = "将生成 " + std::to_string(h_values.size()) + " 组厚度：[";
    for (std::size_t i = 0; i < h_values.size(); ++i) {
        if (i) s += ", ";
        s += float_text(h_values[i]);
    }
    return s + "]";
}

namespace {

bool something_named(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// Whether two files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::array<char, 65536> ba{}, bb{};
    while (fa && fb) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return fa.eof() && fb.eof();
}

}  // namespace

namespace {

// The bed is computed in single precision for DEMs of single precision and of 8- or 16-bit
// integers (every value of theirs is a float), in double precision for the others.
bool single_precision_bed(DemType t) {
    switch (t) {
        case DemType::uint8:
        case DemType::int8:
        case DemType::uint16:
        case DemType::int16:
        case DemType::float32: return true;
        default: return false;
    }
}

double bed_value(double dem_value, float h, bool single) {
    if (single) return static_cast<double>(static_cast<float>(dem_value) - h);
    return dem_value - static_cast<double>(h);
}

bool finite_as_float(double v) { return std::isfinite(static_cast<float>(v)); }

}  // namespace

Grid bed_grid(const DemRaster& dem, const GridF& h) {
    if (!dem.values.same_shape(h))
        throw InvalidValue("厚度网格的形状 " + shape_text(h) + " 与 DEM 的形状 " + shape_text(dem.values) + " 不一致");
    const bool single = single_precision_bed(dem.type);
    Grid z(h.rows(), h.cols());
    for (std::size_t k = 0; k < z.size(); ++k) z.data()[k] = bed_value(dem.values.data()[k], h.data()[k], single);
    return z;
}

namespace {

// Whether a stored value is the DEM's declared no-data value: exactly, or in single precision for a
// single-precision band (which holds the declared value only rounded).
bool declared_nodata(const DemRaster& dem, double v) {
    if (!dem.nodata) return false;
    if (v == *dem.nodata) return true;
    return dem.type == DemType::float32 && static_cast<float>(v) == static_cast<float>(*dem.nodata);
}

}  // namespace

bool dem_cell_missing(const DemRaster& dem, std::size_t k) {
    const double v = dem.values.data()[k];
    if (!std::isfinite(v)) return true;
    if (declared_nodata(dem, v)) return true;
    // The case grids are written with three decimals under the no-data value -9999: a cell whose
    // text is "-9999.000" reads back as no-data.
    return std::fabs(v - k_case_nodata) < 0.001 && fixed_text(v, 3) == fixed_text(k_case_nodata, 3);
}

std::size_t source_cells_on_nodata(const DemRaster& dem, const SourceMask& mask) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < mask.size(); ++k)
        if (mask.data()[k] != 0 && dem_cell_missing(dem, k)) ++n;
    return n;
}

void clear_thickness_on_nodata(const DemRaster& dem, GridF& h) {
    for (std::size_t k = 0; k < h.size(); ++k)
        if (dem_cell_missing(dem, k)) h.data()[k] = 0.0f;
}

std::size_t use_case_nodata(DemRaster& dem) {
    if (!dem.nodata || std::isnan(*dem.nodata)) return 0;
    std::size_t changed = 0;
    for (std::size_t k = 0; k < dem.values.size(); ++k) {
        double& v = dem.values.data()[k];
        if (!declared_nodata(dem, v)) continue;
        if (v != k_case_nodata) ++changed;
        v = k_case_nodata;
    }
    dem.nodata = k_case_nodata;
    return changed;
}

bool depth_fits_grids(const DemRaster& dem, double hv) {
    const float peak = peak_thickness(hv);
    if (!std::isfinite(peak)) return false;
    const bool single = single_precision_bed(dem.type);
    for (std::size_t k = 0; k < dem.values.size(); ++k) {
        if (dem_cell_missing(dem, k)) continue;
        const double v = dem.values.data()[k];
        // An elevation that single precision cannot hold is the DEM's, whatever the depth.
        if (!finite_as_float(v)) continue;
        if (!finite_as_float(bed_value(v, peak, single))) return false;
    }
    return true;
}

std::optional<EarlierMonitorFile> earlier_monitor_file(const fs::path& case_folder) {
    EarlierMonitorFile out{case_folder / "monitor_points.txt", std::nullopt};
    std::error_code ec;
    if (!fs::is_regular_file(out.path, ec)) return std::nullopt;
    std::ifstream in(out.path, std::ios::binary);
    if (!in) return out;
    std::size_t points = 0;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = line.substr(0, line.find('#'));
        if (text.find_first_not_of(" \t\r\v\f") != std::string::npos) ++points;
    }
    if (!in.bad()) out.points = points;
    return out;
}

std::optional<fs::path> keep_case_file(const fs::path& kept, const fs::path& incoming) {
    std::error_code ec;
    if (!fs::is_regular_file(kept, ec)) return std::nullopt;
    if (same_bytes(kept, incoming)) return std::nullopt;
    const std::string stem = kept.stem().string(), ext = kept.extension().string();
    for (int n = 1;; ++n) {
        const fs::path copy = kept.parent_path() / (stem + ".kept-" + std::to_string(n) + ext);
        if (something_named(copy)) continue;
        // Never over an earlier kept copy: the copy is made only where nothing stands.
        fs::copy_file(kept, copy, fs::copy_options::none, ec);
        if (ec == std::errc::file_exists) continue;
        fs::file_time_type when{};
        if (!ec) when = fs::last_write_time(kept, ec);
        if (!ec) fs::last_write_time(copy, when, ec);
        if (ec) {
            // The copy was made here (nothing stood at its name): a part of it must not stay.
            std::error_code ignore;
            fs::remove(copy, ignore);
            throw IoError("无法保留算例中原有的文件：" + kept.string() + " → " + copy.string() + " | " + ec.message());
        }
        return copy;
    }
}

void copy_into(const fs::path& source, const fs::path& folder, const std::string& name) {
    const fs::path target = folder / name;
    const fs::path temp = temp_path_for(target);
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    // The copy keeps the source's modification time: read it first, so that a failed reading is
    // not covered by the setting that follows.
    fs::file_time_type when{};
    if (!ec) when = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(temp, when, ec);
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        throw IoError("复制失败：" + source.string() + " → " + target.string() + " | " + ec.message());
    }
}

namespace {

// A source of the copy list: where it is, how the missing-source line names it, its name in the
// case folder, and whether the case's own file of that name is the user's (tuned in the case
// folder, so kept when it differs from what replaces it).
struct CopyTask {
    fs::path source;
    std::string listed;
    std::string name;
    bool users_file = false;
};

// The source cells over DEM no-data get no thickness. Says how many there are; false (after its
// message) when no source cell is left.
bool source_left_on_dem(const DemRaster& dem, const SourceMask& mask) {
    const std::size_t on_nodata = source_cells_on_nodata(dem, mask);
    if (on_nodata == 0) return true;
    if (on_nodata == count_cells(mask)) {
        print_line("❌ 所选物源区的 " + std::to_string(on_nodata) +
                   " 个单元全部位于 DEM 无数据区（没有高程），没有可用的物源单元，终止。");
        return false;
    }
    print_line("⚠️ 物源区有 " + std::to_string(on_nodata) +
               " 个单元位于 DEM 无数据区（没有高程），已从物源中剔除（厚度为 0）");
    return true;
}

}  // namespace

std::size_t main(const std::string& tif_path, const std::string& h_values_str, const std::string& image_path,
                 const std::string& cache_mask_path, const std::string& cache_poly_path, const BuildContext& ctx) {
    // The DEM; a DEM that cannot be read ends the build before anything is deleted. Whatever value
    // it declares as no-data, the grids written from it carry the case grids' -9999 there.
    DemRaster dem = read_dem_tif(tif_path);
    use_case_nodata(dem);
    const GridShape shape = dem.shape();

    // Program folder and project root.
    const fs::path program_dir = fs::absolute(ctx.program_dir).lexically_normal();
    const fs::path project_root = program_dir.parent_path();

    // Clean-up of the earlier working outputs and caches.
    const fs::path work_dir = fs::current_path();
    cleanup_previous_outputs(work_dir, cache_mask_path, cache_poly_path, true, false, project_root);

    // The case entry in core/.
    const fs::path entry_path = project_root / "core" / "main";

    // Depths; one whose thickness or bed the single-precision grids cannot hold is refused here,
    // before any window.
    const std::vector<double> h_values =
        parse_h_values(h_values_str, [&dem](double hv) { return depth_fits_grids(dem, hv); });
    if (h_values.empty()) {
        print_line("❌ 未提供有效 h 值");
        return 0;
    }
    print_line(depth_list_line(h_values));

    // Source area: the cached mask when its deletion failed, else the source-area window.
    std::optional<SourceMask> mask = load_mask(cache_mask_path);
    std::optional<SourceOutline> coords_image = load_polygon(cache_poly_path);
    std::optional<DisplayRaster> image;
    if (!mask) {
        if (!fs::exists(image_path)) throw NotFound("未找到影像文件：" + image_path);
        image = read_rgb_for_display(image_path);
        std::optional<SourceSelection> sel = ctx.windows.select_source_mask(*image, shape, dem.transform, dem.crs);
        if (!sel || count_cells(sel->mask) == 0) {
            print_line("❌ 未选中任何区域，终止。");
            return 0;
        }
        mask = std::move(sel->mask);
        coords_image = std::move(sel->coords_image);
        if (mask->rows() != shape.rows || mask->cols() != shape.cols)
            throw InvalidValue("物源 mask 的形状 " + shape_text(*mask) + " 与 DEM 的形状 " +
                               shape_text(shape.rows, shape.cols) + " 不一致");
        if (!source_left_on_dem(dem, *mask)) return 0;
        save_mask(cache_mask_path, *mask);
        save_polygon(cache_poly_path, coords_image);
        print_line("✅ 已缓存：" + cache_mask_path + ", " + cache_poly_path);
    } else {
        print_line("✅ 复用 mask：" + cache_mask_path);
        if (!coords_image)
            print_line("⚠️ 未找到 polygon 缓存：" + cache_poly_path + "（overview 红框不会显示）");
        // A cache left from another DEM cannot describe this one.
        if (mask->rows() != shape.rows || mask->cols() != shape.cols)
            throw InvalidValue("mask 缓存 " + cache_mask_path + " 的形状 " + shape_text(*mask) + " 与 DEM 的形状 " +
                               shape_text(shape.rows, shape.cols) + " 不一致");
        if (!source_left_on_dem(dem, *mask)) return 0;
    }

    // Monitor points.
    if (!image) image = read_rgb_for_display(image_path);
    const std::string first_picture = "overview_h" + plain_suffix(h_values.front()) + ".png";
    MonitorSelection picked = ctx.windows.select_monitor_points(*image, shape, dem.transform, dem.crs, coords_image,
                                                                h_values.front(), first_picture);
    std::vector<CellIndex> cells;
    for (const CellIndex& c : picked.dem_indices)
        if (c.row >= 0 && c.col >= 0 && static_cast<std::size_t>(c.row) < shape.rows &&
            static_cast<std::size_t>(c.col) < shape.cols)
            cells.push_back(c);
    // The pictures number every click; the file, and with it the run's point_k, only those on the grid.
    for (const std::size_t label : picked.off_grid)
        print_line("⚠️ 监测点 P" + std::to_string(label) +
                   " 位于 DEM 网格之外，未写入 monitor_points.txt；文件中的监测点已按顺序重新编号，"
                   "算例结果中的 point_k 是文件中的第 k 个点，不一定是图中的 Pk");

    // Monitor-point file, rows counted from the south.
    const fs::path monitor_path = work_dir / "monitor_points.txt";
    if (!cells.empty()) {
        write_file_atomic(monitor_path, monitor_points_text(cells, shape.rows));
        print_line("✅ 已保存监测点（Y已翻转 row -> " + int_text(static_cast<std::int64_t>(shape.rows) - 1) +
                   "-row）：" + monitor_path.string());
    } else {
        print_line("⚠️ 未选择任何监测点（仍可继续生成厚度文件）");
    }

    // The DEM as read, unless an "s.txt" survived the clean-up.
    if (!something_named("s.txt")) {
        write_ascii("s.txt", dem.values, dem.transform);
        print_line("✅ 写入 s.txt");
    }

    // One case per depth, in order, duplicates included.
    const fs::path cases_dir = project_root / "cases";
    for (const double hv : h_values) {
        const std::string suffix = depth_suffix(hv);
        GridF h = apply_parabolic_thickness(*mask, hv);
        clear_thickness_on_nodata(dem, h);
        const Grid z = bed_grid(dem, h);
        const std::string h_name = "h_" + suffix + ".txt";
        const std::string z_name = "z_" + suffix + ".txt";
        write_ascii(h_name, h, dem.transform);
        write_ascii(z_name, z, dem.transform);
        print_line("✅ hv=" + general_text(hv) + ": " + h_name + ", " + z_name);

        const std::string picture = "overview_h" + suffix + ".png";
        render_overview(image->image, coords_image, hv, picked.monitor_points_img, picture);

        if (!fs::is_directory(cases_dir)) fs::create_directory(cases_dir);
        const fs::path case_folder = cases_dir / ("case_" + suffix);
        if (!fs::is_directory(case_folder)) fs::create_directory(case_folder);
        print_line("   📁 " + case_folder.string());

        std::vector<CopyTask> tasks = {
            {h_name, h_name, "h.txt"},
            {z_name, z_name, "z.txt"},
            {monitor_path, monitor_path.string(), "monitor_points.txt"},
            {entry_path, entry_path.string(), entry_path.filename().string()},
            {tif_path, tif_path, "z_dem.tif"},
            {image_path, image_path, "image.tif"},
        };
        if (fs::exists(picture)) tasks.push_back({picture, picture, "overview.png"});
        for (const char* name : {"parameters.txt", "source_supply.txt"}) {
            const fs::path p = program_dir / name;
            if (fs::exists(p)) tasks.push_back({p, p.string(), name, true});
        }
        for (const CopyTask& t : tasks) {
            if (!fs::exists(t.source)) {
                print_line("   ⚠️ 源文件不存在：" + t.listed);
                // No point was picked this time, but the run takes the points of the case's own file.
                if (t.name == "monitor_points.txt" && cells.empty())
                    if (const auto earlier = earlier_monitor_file(case_folder))
                        print_line("   ⚠️ 本次未选择监测点，算例中保留了之前生成的监测点文件（" +
                                   (earlier->points ? std::to_string(*earlier->points) + " 个监测点" : "无法读取") +
                                   "），运行时仍会记录其中的点：" + earlier->path.string());
                continue;
            }
            if (t.users_file)
                if (const auto kept = keep_case_file(case_folder / t.name, t.source))
                    print_line("   🗂 算例中原有的 " + t.name + " 与新复制的不同，已保留为：" + kept->string());
            copy_into(t.source, case_folder, t.name);
            print_line("   📄 复制：" + t.source.filename().string() + " → " + t.name);
        }
    }
    return h_values.size();
}

std::vector<std::string> tif_candidates(const fs::path& program_dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(program_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(0, 2, "z_") != 0) continue;
        std::string tail = name.substr(name.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ".tif") out.push_back(name);
    }
    return out;
}

namespace {

std::string read_answer(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) throw InvalidValue("未读到输入（标准输入已结束）");
    return line;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

int run_program(std::istream& in, const BuildContext& ctx) {
    try {
        const std::vector<std::string> candidates = tif_candidates(ctx.program_dir);
        if (candidates.empty()) {
            print_line("❌ 当前目录下未找到以 z_ 开头的 .tif 地形文件。");
            return 1;
        }
        std::string chosen = candidates.front();
        if (candidates.size() > 1) {
            print_line("⚠️ 检测到多个 z_*.tif，请选择：");
            for (std::size_t i = 0; i < candidates.size(); ++i)
                print_line(std::to_string(i + 1) + ". " + candidates[i]);
            console() << "请输入文件序号：" << std::flush;
            const std::string answer = trim(read_answer(in));
            std::int64_t k = 0;
            const std::size_t sign = (!answer.empty() && (answer[0] == '+' || answer[0] == '-')) ? 1 : 0;
            const bool digits =
                answer.size() > sign && answer.find_first_not_of("0123456789", sign) == std::string::npos;
            if (!digits) throw InvalidValue("文件序号不是整数：'" + user_text(answer) + "'");
            if (!parse_int(answer, k) || k < 1 || k > static_cast<std::int64_t>(candidates.size()))
                throw IndexError("文件序号超出范围（1 到 " + std::to_string(candidates.size()) + "）：" +
                                 user_text(answer));
            chosen = candidates[static_cast<std::size_t>(k - 1)];
        }
        console() << "请输入滑面最大深度（m），可多值（逗号/空格分隔）：" << std::flush;
        std::string depth_text = read_answer(in);
        const std::size_t built = main((ctx.program_dir / chosen).string(), depth_text,
                                       (ctx.program_dir / "image.tif").string(), "source_mask.npy",
                                       "source_poly.npy", ctx);
        // A build that made no case has said why; a script that drives it sees the failure.
        return built > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        console() << std::flush;
        print_line(std::string("❌ ") + e.what());
        return 2;
    }
}

}  // namespace df::builder
