// Removing what an earlier build left in the working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace df::builder {

// True when `name` matches `pattern`, in which "*" stands for any run of characters (the empty
// run included) and every other character for itself.
bool name_matches(const std::string& pattern, const std::string& name);

// Deletes, in this order, the entries of `work_dir` named "h_*.txt", "z_*.txt",
// "overview_h*.png", "monitor_points.txt" and "s.txt" ("🧹 删除文件：<path>" each); with
// `remove_cache` the two caches ("🧹 删除缓存：<path>"); with `remove_cases` and a project root
// the folders "case_*" in its "cases" folder ("🧹 删除目录：<path>"). A failure prints
// "⚠️ 删除失败：<path> | <reason>" and the clean-up goes on.
//
// Entries are removed as themselves: a link is removed, never what it points to, and a folder
// where a file is expected is refused. A cache path that does not lie inside `work_dir` (after
// following the links of its folders) is refused, so nothing outside the working folder goes.
void cleanup_previous_outputs(const std::filesystem::path& work_dir,
                              const std::filesystem::path& cache_mask_path = "source_mask.npy",
                              const std::filesystem::path& cache_poly_path = "source_poly.npy",
                              bool remove_cache = true, bool remove_cases = false,
                              const std::optional<std::filesystem::path>& project_root = std::nullopt);

}  // namespace df::builder
