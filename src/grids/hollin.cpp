// A case's input grids and its results folder.
#include "grids/hollin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/numtext.hpp"
#include "grids/gravint.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

// What the look needs to know of an entry: of the entry itself, never of a link's target.
struct EntryStatus {
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t dev = 0;
    // The STATX_ATTR_* bits that are set, of those the file system reports.
    std::uint64_t attributes = 0;
    // Whether the system says which entries are the root of a mount (STATX_ATTR_MOUNT_ROOT).
    bool knows_mount_roots = false;
};

// The status of `p` (of the link itself when `p` is a symbolic link, unless `follow`); errno when
// it cannot be had. statx gives the immutable and append-only attributes without opening `p`.
int entry_status(const fs::path& p, EntryStatus& out, bool follow = false) {
    struct statx sx {};
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(AT_FDCWD, p.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_UID, &sx) != 0) return errno;
    out.mode = sx.stx_mode;
    out.uid = sx.stx_uid;
    out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.attributes = sx.stx_attributes & sx.stx_attributes_mask;
    out.knows_mount_roots = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}

// The attribute of `st` that keeps an entry, and a folder's entries, from being removed (even
// by root), in words; empty when it has none.
std::string removal_attribute(const EntryStatus& st) {
    if (st.attributes & STATX_ATTR_IMMUTABLE) return "不可变属性（immutable，chattr +i）";
    if (st.attributes & STATX_ATTR_APPEND) return "只可追加属性（append-only，chattr +a）";
    return {};
}

std::string kind_and_name(const fs::path& p, const EntryStatus& st) {
    return (S_ISDIR(st.mode) ? "文件夹 " : "") + p.string();
}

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

// A folder (status `fst`) whose attribute keeps its entries, `entry` the first of them.
std::optional<RemovalBlock> pinned_folder(const fs::path& folder, const EntryStatus& fst, const fs::path& entry) {
    const std::string attribute = removal_attribute(fst);
    if (attribute.empty()) return std::nullopt;
    return RemovalBlock{
        folder, "文件夹 " + folder.string() + " 带有" + attribute + "，无法删除其中的 " + entry.filename().string()};
}

// An entry (status `st`) that the sticky bit of its folder (status `fst`) keeps: neither the entry
// nor the folder belongs to the user, who is not root.
std::optional<RemovalBlock> sticky_block(const fs::path& folder, const EntryStatus& fst, const fs::path& entry,
                                         const EntryStatus& st) {
    const uid_t me = ::geteuid();
    if (me == 0 || !(fst.mode & S_ISVTX) || fst.uid == me || st.uid == me) return std::nullopt;
    return RemovalBlock{entry, entry.string() + " 无法删除：它所在的文件夹 " + folder.string() +
                                   " 设有粘滞位（sticky），而它与该文件夹都不属于当前用户"};
}

// An entry (status `st`, in a folder of status `fst`) that not even root can remove as it is: one
// with the immutable or append-only attribute (a folder with one also keeps all its entries), or
// the mount point of another file system.
std::optional<RemovalBlock> pinned_entry(const EntryStatus& fst, const fs::path& entry, const EntryStatus& st) {
    if (const std::string attribute = removal_attribute(st); !attribute.empty())
        return RemovalBlock{entry, kind_and_name(entry, st) + " 带有" + attribute +
                                       (S_ISDIR(st.mode) ? "，它和其中的条目都无法删除" : "，无法删除")};
    // Where the system names mount roots, that is the test: a device number alone also differs
    // for a btrfs subvolume, and for a file of an overlay's lower layer, which both delete as usual.
    const bool mount_point =
        st.knows_mount_roots ? (st.attributes & STATX_ATTR_MOUNT_ROOT) != 0 : st.dev != fst.dev;
    if (mount_point)
        return RemovalBlock{entry, kind_and_name(entry, st) + " 是另一个文件系统的挂载点，卸载之前无法删除"};
    return std::nullopt;
}

std::optional<RemovalBlock> unreadable(const fs::path& folder, const std::string& why) {
    return RemovalBlock{folder, "文件夹 " + folder.string() + " 无法读取（" + why + "），无法删除其中的内容"};
}

// Deletes the entry `name` of the folder open as `holder_fd`, `path` by name, and all in it (see
// remove_tree); false when it stopped.
bool remove_entry(int holder_fd, const char* name, const fs::path& path, TreeRemoval& out) {
    auto stop = [&](const fs::path& where, int err) {
        out.failed = where;
        out.error = std::error_code(err, std::generic_category());
        return false;
    };
    struct stat st {};
    if (::fstatat(holder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || stop(path, errno);
    if (S_ISDIR(st.st_mode)) {
        // Opened without following a link, so that a folder swapped for a link since the
        // fstatat above is never emptied through it.
        const int fd = ::openat(holder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return stop(path, errno);
        DIR* folder = ::fdopendir(fd);
        if (!folder) {
            const int err = errno;
            ::close(fd);
            return stop(path, err);
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* e = ::readdir(folder)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
            errno = 0;
        }
        if (errno != 0) {
            const int err = errno;
            ::closedir(folder);
            return stop(path, err);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (!remove_entry(::dirfd(folder), n.c_str(), path / n, out)) {
                ::closedir(folder);
                return false;
            }
        }
        ::closedir(folder);
        if (::unlinkat(holder_fd, name, AT_REMOVEDIR) != 0) return errno == ENOENT || stop(path, errno);
    } else if (::unlinkat(holder_fd, name, 0) != 0) {
        return errno == ENOENT || stop(path, errno);
    }
    ++out.removed;
    return true;
}

}  // namespace

std::optional<RemovalBlock> find_removal_block(const fs::path& dir) {
    EntryStatus st;
    if (entry_status(dir, st) != 0) return std::nullopt;
    const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    EntryStatus hst;
    const bool holder_known = entry_status(holder, hst, true) == 0;
    if (holder_known)
        if (auto block = pinned_folder(holder, hst, dir)) return block;
    if (auto block = locked_folder(holder, dir)) return block;
    if (holder_known) {
        if (auto block = sticky_block(holder, hst, dir, st)) return block;
        if (auto block = pinned_entry(hst, dir, st)) return block;
    }
    if (!S_ISDIR(st.mode)) return std::nullopt;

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
        EntryStatus fst;
        if (const int err = entry_status(folder, fst)) return unreadable(folder, reason_text(err));
        std::vector<fs::path> folders;
        for (const fs::path& entry : entries) {
            EntryStatus est;
            if (const int err = entry_status(entry, est)) {
                // Gone since the listing: nothing to delete there.
                if (err == ENOENT) continue;
                return unreadable(folder, reason_text(err));
            }
            if (auto block = sticky_block(folder, fst, entry, est)) return block;
            if (auto block = pinned_entry(fst, entry, est)) return block;
            if (S_ISDIR(est.mode)) folders.push_back(entry);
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

TreeRemoval remove_tree(const fs::path& dir) {
    TreeRemoval out;
    const fs::path entry = dir.has_filename() ? dir : dir.parent_path();
    const fs::path holder = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
    const int fd = ::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No folder to hold it: nothing to delete, as for remove_all.
        if (errno == ENOENT) return out;
        out.failed = entry;
        out.error = std::error_code(errno, std::generic_category());
        return out;
    }
    remove_entry(fd, entry.filename().c_str(), entry, out);
    ::close(fd);
    return out;
}

void delete_results_folder(const fs::path& results_dir) {
    const TreeRemoval done = remove_tree(results_dir);
    if (!done.error) return;
    // Busy is what the system says of a mount point; any other reason is a plain refusal.
    const bool busy = done.error.value() == EBUSY;
    throw Failure("无法删除 Results 目录" + std::string(busy ? "（可能被占用）" : "") + "：" + results_dir.string() +
                  "\n原因：删除 " + done.failed.string() + " 时出错（" + reason_text(done.error) + "）。" +
                  (done.removed == 0 ? std::string("没有删除任何文件。")
                                     : "已删除 " + std::to_string(done.removed) +
                                           " 个条目（文件与文件夹），Results 目录现在不完整。"));
}

void reset_results_folder(const std::string& case_dir, const std::string& folder_name) {
    const fs::path results_dir = fs::path(case_dir) / folder_name;
    std::error_code ec;
    if (!fs::is_directory(results_dir, ec)) return;

    print_line(">>> 检测到已有输出目录：" + results_dir.string());
    check_results_folder_removable(case_dir, folder_name);
    // A linked folder loses the link, not its target.
    delete_results_folder(results_dir);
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
