// A case's input grids and its results folder.
#include "grids/hollin.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "grids/gravint.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

// Why `access` refused: the file system, or the user's rights (`rights`, in words).
std::string refusal(int err, const std::string& rights) {
    if (err == EROFS) return "位于只读的文件系统上";
    if (err == EACCES || err == EPERM) return rights;
    return reason_text(err);
}

// A folder whose entries the user cannot remove: one that the user may not write to or search.
// `entry` is the first of them, named in the text.
std::optional<RemovalBlock> locked_folder(const fs::path& folder, const fs::path& entry) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    const int err = errno;
    return RemovalBlock{folder, "文件夹 " + folder.string() + " 不可修改（" +
                                    refusal(err, "当前用户没有写入或进入它的权限") + "），无法删除其中的 " +
                                    entry.filename().string()};
}

// An entry (status `st`) that the sticky bit of its folder (status `fst`) keeps: neither the entry
// nor the folder belongs to the user, who is not root.
std::optional<RemovalBlock> sticky_block(const fs::path& folder, const struct stat& fst, const fs::path& entry,
                                         const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me == 0 || !(fst.st_mode & S_ISVTX) || fst.st_uid == me || st.st_uid == me) return std::nullopt;
    return RemovalBlock{entry, entry.string() + " 无法删除：它所在的文件夹 " + folder.string() +
                                   " 设有粘滞位（sticky），而它与该文件夹都不属于当前用户"};
}

std::optional<RemovalBlock> unreadable(const fs::path& folder, const std::string& why) {
    return RemovalBlock{folder, "文件夹 " + folder.string() + " 无法读取（" + why + "），无法删除其中的内容"};
}

}  // namespace

std::optional<RemovalBlock> find_removal_block(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    if (auto block = locked_folder(holder, dir)) return block;
    struct stat hst {};
    if (::lstat(holder.c_str(), &hst) == 0)
        if (auto block = sticky_block(holder, hst, dir, st)) return block;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;

    // Depth first, in name order: each folder's entries are checked before its sub-folders.
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        if (::access(folder.c_str(), R_OK | X_OK) != 0) {
            const int err = errno;
            return unreadable(folder, refusal(err, "当前用户没有读取或进入它的权限"));
        }
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec) return unreadable(folder, reason_text(ec));
        if (entries.empty()) continue;
        std::sort(entries.begin(), entries.end());
        if (auto block = locked_folder(folder, entries.front())) return block;
        struct stat fst {};
        if (::lstat(folder.c_str(), &fst) != 0) return unreadable(folder, reason_text(errno));
        std::vector<fs::path> folders;
        for (const fs::path& entry : entries) {
            struct stat est {};
            if (::lstat(entry.c_str(), &est) != 0) {
                const int err = errno;
                // Gone since the listing: nothing to delete there.
                if (err == ENOENT) continue;
                return unreadable(folder, reason_text(err));
            }
            if (auto block = sticky_block(folder, fst, entry, est)) return block;
            if (S_ISDIR(est.st_mode)) folders.push_back(entry);
        }
        pending.insert(pending.end(), folders.rbegin(), folders.rend());
    }
    return std::nullopt;
}

void check_results_folder_removable(const std::string& case_dir, const std::string& folder_name) {
    const fs::path results_dir = fs::path(case_dir) / folder_name;
    std::error_code ec;
    if (!fs::is_directory(results_dir, ec)) return;
    if (const auto block = find_removal_block(results_dir))
        throw Failure("无法删除旧的 Results 目录：" + results_dir.string() + "\n原因：" + block->text +
                      "。没有删除任何文件；请先解决这一问题再运行。");
}

void reset_results_folder(const std::string& case_dir, const std::string& folder_name) {
    const fs::path results_dir = fs::path(case_dir) / folder_name;
    std::error_code ec;
    if (!fs::is_directory(results_dir, ec)) return;

    print_line(">>> 检测到已有输出目录：" + results_dir.string());
    check_results_folder_removable(case_dir, folder_name);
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
