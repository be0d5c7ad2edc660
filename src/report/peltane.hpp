// The report library: one static HTML page ("index.html") built from the directory listings of a
// case's "Results" folder. It never opens a result file; the page is the only file it writes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace df {

// ---------------------------------------------------------------------------------------------
// Scanning of the Results folder
// ---------------------------------------------------------------------------------------------

// Image suffixes, lower case, dot included.
extern const std::set<std::string> IMG_EXT;

// The suffix of a file name: from its last dot to the end, when that dot is neither the first nor
// the last character; otherwise empty. "x.tar.gif" -> ".gif"; ".png" and "frame." -> "".
std::string name_suffix(const std::string& filename);
// True when the lower-cased suffix of `filename` is in IMG_EXT.
bool is_image_name(const std::string& filename);

// Unicode lower case of UTF-8 text (bytes that are no valid UTF-8 pass unchanged). Two lowered
// texts compare by code point with std::string's own ordering.
std::string lower_text(const std::string& s);

// HTML escaping of &, <, >, " and ' (as &amp; &lt; &gt; &quot; &#x27;); all else unchanged.
std::string esc(const std::string& s);

// The path of `p` relative to `base`, components joined by "/". InvalidValue when `p` does not lie
// under `base`.
std::string rel(const std::filesystem::path& p, const std::filesystem::path& base);

// A relative path as `rel` gives it, in the form that a link or picture source needs: the few
// characters that would change what a relative URL points at ("%", "#", "?", ":", "\", control
// characters, a blank at either end, bytes that are no valid UTF-8) are percent-encoded;
// everything else, non-ASCII text and inner blanks included, stays as it is.
std::string url_path(const std::string& rel_path);

// The last maximal run of decimal digits (any Unicode decimal digit) in a file name, leading
// zeros kept; nullopt when the name holds no digit.
std::optional<std::string> extract_frame_key(const std::string& filename);

// True when frame key `a` orders before `b` by integer value (equal values: by text).
bool frame_key_less(const std::string& a, const std::string& b);

// Frame key -> the one image file of a folder that carries it, in order of first appearance.
class FrameMap {
public:
    const std::filesystem::path* find(const std::string& key) const;
    // Inserts, or replaces the path of a key already present (which keeps its place).
    void set(const std::string& key, const std::filesystem::path& path);
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const std::vector<std::pair<std::string, std::filesystem::path>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::filesystem::path>> items_;
    std::map<std::string, std::size_t> index_;  // key -> position in items_
};

// The direct image files of `png_dir` by frame key; of several files with one key, the one whose
// lower-cased name orders first (the first listed among equal names). Empty when the folder is
// missing.
FrameMap build_map_from_png_dir(const std::filesystem::path& png_dir);

// `cat_dir`/`prefer_name` when an entry of that name exists there (of any kind); otherwise the
// first direct file of `cat_dir` in listing order whose lower-cased suffix is ".gif"; otherwise
// nullopt (also when `cat_dir` is missing).
std::optional<std::filesystem::path> find_gif(const std::filesystem::path& cat_dir, const std::string& prefer_name);

// Every file at any depth below `folder`, ordered by the lower-cased path relative to `folder`
// (stable); empty when the folder is missing.
std::vector<std::filesystem::path> list_files_recursive(const std::filesystem::path& folder);

// The direct image files of `folder` ordered by lower-cased file name (stable); empty when the
// folder is missing.
std::vector<std::filesystem::path> list_images_by_name(const std::filesystem::path& folder);

// The preview of a tab folder: the preferred GIF (when `prefer_gif` is given and not empty), else
// the first GIF of the folder, else the first image of its "png" sub-folder, else the first
// image of the folder itself; nullopt when none.
std::optional<std::filesystem::path> pick_preview_for_tab(const std::filesystem::path& tab_dir,
                                                          const std::string& prefer_gif = "");

// ---------------------------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------------------------

// JSON text of one string as the page embeds it: non-ASCII kept, "<" written as \u003c.
std::string script_json(const std::string& s);

// The Downloads section over every file below `results` not named `out_name`.
std::string downloads_section(const std::filesystem::path& results, const std::string& out_name);

// Scans `results_dir` (a relative path is taken from the current directory) and writes the page
// `out_name` into it, whole or not at all; returns the page's absolute path. NotFound
// "未找到目录：<absolute folder>" when nothing exists at the folder's path; InvalidValue when
// `out_name` is no plain file name; IoError when a folder cannot be listed or the page cannot be
// written (an earlier page then stays as it was).
std::string build_index(const std::string& results_dir = "Results", const std::string& out_name = "index.html");

}  // namespace df
