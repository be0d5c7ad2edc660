// A case's input grids and its results folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/grid.hpp"

namespace df {

// The grids of a case: bed elevation `z`, initial thickness `h`, their sum `s`, and the grid
// geometry of "h.txt".
struct CaseGrids {
    Grid z;
    Grid h;
    Grid s;
    double dx = 0.0;
    double dy = 0.0;
    std::vector<double> xo;
    std::vector<double> yo;
};

// What would stop the deletion of a tree: `path` (a folder, or the entry that cannot go) and
// `text`, the reason in words, naming `path`.
struct RemovalBlock {
    std::filesystem::path path;
    std::string text;
};

// Looks, without changing anything, for the first place that would stop deleting `dir` with
// everything in it: the folder that holds `dir`, then `dir` and its sub-folders depth first, in
// name order. A folder must be readable and searchable to be emptied, and writable when it holds
// anything; an entry of a folder with the sticky bit must belong to the user, or the folder must.
// Not even root can remove an entry with the immutable or append-only attribute (of a folder, nor
// any of its entries), nor the mount point of another file system. Symbolic links are not
// followed (a link is removed as a link, whatever its target). Nothing when every part of the
// tree can go, or when `dir` does not exist.
std::optional<RemovalBlock> find_removal_block(const std::filesystem::path& dir);

// Throws Failure naming the first place that would stop the deletion of `case_dir`/`folder_name`
// (find_removal_block) when that is an existing folder; does nothing otherwise.
void check_results_folder_removable(const std::string& case_dir, const std::string& folder_name = "Results");

// What remove_tree did: the number of entries it deleted (files, links and folders) and, when it
// stopped, the entry it could not delete or read, and why (`error` is clear otherwise).
struct TreeRemoval {
    std::size_t removed = 0;
    std::filesystem::path failed;
    std::error_code error;
};

// Deletes `dir` with everything in it as std::filesystem::remove_all does: a symbolic link is
// removed as a link, never followed, and an absent `dir` is no error. Sub-folders go depth first,
// each folder's entries in name order before the folder; the first entry that cannot be deleted
// or read stops it, leaving that entry and all after it.
TreeRemoval remove_tree(const std::filesystem::path& dir);

// Deletes the results folder `results_dir` (remove_tree). A deletion that stops part way throws
// Failure naming the folder, the entry and the reason, and saying how many entries were already
// deleted, that is, that the folder is now incomplete (or that nothing was deleted).
void delete_results_folder(const std::filesystem::path& results_dir);

// Deletes `case_dir`/`folder_name` with everything in it when it is a folder; does nothing when
// it is absent or a plain file. Nothing is deleted when a part of the tree cannot be
// (check_results_folder_removable); a deletion that fails all the same stops with a Failure
// (delete_results_folder).
void reset_results_folder(const std::string& case_dir, const std::string& folder_name = "Results");

// Reads "z.txt" and "h.txt" of `case_dir`. Grids of different shapes are an InvalidValue error;
// a different cell size or corner is reported with a warning line and the geometry of "h.txt"
// is kept.
CaseGrids load_case_grids(const std::string& case_dir);

}  // namespace df
