/*
 * Deletes the files, caches and case folders an earlier build left, printing a line for each
 * removal or failure and carrying on after a failure. The working folder is listed once, and that
 * listing is matched against each pattern in turn. Each cache is deleted only after `inside`
 * confirms it lies under the working folder. Case folders are matched with `name_matches` and
 * removed whole.
 */
#include "builder/cleanup.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/console.hpp"

namespace fs = std::filesystem;

namespace df::builder {

// Example, "a*c" against "abc": 'a' matches; the star is recorded with mark 1; 'c' fails against
// 'b', so the star takes 'b' (n becomes 2); 'c' then matches, and p ends at the pattern's length.
bool name_matches(const std::string& pattern, const std::string& name) {
    // Greedy matching with back-tracking to the last star.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // On a mismatch the last star absorbs one more name character, and matching resumes
            // just after that star.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// Removes one entry as a file: a link goes itself, a folder is refused. Empty text on success.
std::string unlink_entry(const fs::path& p) {
    // unlink removes a symlink itself and fails on a directory, which is how a folder is refused.
    if (::unlink(p.c_str()) == 0) return {};
    return std::strerror(errno);
}

void delete_file_line(const fs::path& p, const char* done_marker) {
    const std::string err = unlink_entry(p);
    if (err.empty())
        print_line(std::string(done_marker) + p.string());
    else
        print_line("⚠️ 删除失败：" + p.string() + " | " + err);
}

// Names of the entries of `dir` in listing order; nothing when it cannot be listed.
std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A listing error stops the loop quietly, keeping the names gathered before it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// True when `p` (its folder part resolved through links) lies directly or deeper inside `root`.
bool inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    // The root must exist to be canonicalised. Only the parent is resolved, so a link used as a
    // cache is judged by where it sits, not by its target.
    const fs::path base = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) return false;
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return false;
    auto b = base.begin();
    auto f = folder.begin();
    // Paths are compared component by component, so "/work2/x" is not taken as inside "/work".
    for (; b != base.end(); ++b, ++f)
        if (f == folder.end() || *b != *f) return false;
    return true;
}

}  // namespace

void cleanup_previous_outputs(const fs::path& work_dir, const fs::path& cache_mask_path,
                              const fs::path& cache_poly_path, bool remove_cache, bool remove_cases,
                              const std::optional<fs::path>& project_root) {
    static const char* const k_patterns[] = {"h_*.txt", "z_*.txt", "overview_h*.png", "monitor_points.txt", "s.txt"};
    const std::vector<std::string> names = entry_names(work_dir);
    for (const char* pattern : k_patterns)
        for (const std::string& name : names)
            if (name_matches(pattern, name)) delete_file_line(work_dir / name, "🧹 删除文件：");

    if (remove_cache) {
        for (const fs::path& cache : {cache_mask_path, cache_poly_path}) {
            // When the cache path is absolute, operator/ drops work_dir.
            const fs::path p = work_dir / cache;  // an absolute cache path stands for itself
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(p, ec);
            // symlink_status counts a dangling link as present, so it is still removed.
            if (ec || st.type() == fs::file_type::not_found) continue;
            if (!inside(work_dir, p)) {
                print_line("⚠️ 删除失败：" + p.string() + " | not inside the working folder " +
                           work_dir.string());
                continue;
            }
            delete_file_line(p, "🧹 删除缓存：");
        }
    }

    if (remove_cases && project_root) {
        const fs::path cases = *project_root / "cases";
        std::error_code ec;
        // A "cases" entry that is a link is not a directory here, so nothing behind it is touched.
        if (fs::symlink_status(cases, ec).type() != fs::file_type::directory) return;
        for (const std::string& name : entry_names(cases)) {
            if (!name_matches("case_*", name)) continue;
            const fs::path p = cases / name;
            if (fs::symlink_status(p, ec).type() != fs::file_type::directory) continue;  // links stay
            fs::remove_all(p, ec);  // removes links inside as links, never what they point to
            if (!ec)
                print_line("🧹 删除目录：" + p.string());
            else
                print_line("⚠️ 删除失败：" + p.string() + " | " + ec.message());
        }
    }
}

}  // namespace df::builder
