// build_index: the report page of a Results folder, from its directory listings alone.

#include <ctime>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "report/peltane.hpp"
#include "report/template.hpp"

namespace fs = std::filesystem;

namespace df {

namespace {

using Paths = std::vector<fs::path>;

// Texts of JSON for the page's scripts: ", " between items, ": " after keys, no line breaks.
std::string json_array(const std::vector<std::string>& items_json) {
    // The items must already be JSON text; they are joined as given. {"\"a\"", "\"b\""} gives
    // ["a", "b"].
    std::string s = "[";
    for (std::size_t i = 0; i < items_json.size(); ++i) s += (i ? ", " : "") + items_json[i];
    return s + "]";
}

// Keys pass through script_json here, while values must already be JSON text. The pair ("Depth",
// "\"d.gif\"") gives {"Depth": "d.gif"}.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members_json) {
    std::string s = "{";
    for (std::size_t i = 0; i < members_json.size(); ++i)
        s += (i ? ", " : "") + script_json(members_json[i].first) + ": " + members_json[i].second;
    return s + "}";
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm instead of shared static storage. The 19-character stamp
    // fits the 32-byte buffer.
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The link of a file below the Results folder, ready for an href or src attribute.
std::string link_attr(const fs::path& p, const fs::path& results) { return esc(url_path(rel(p, results))); }

std::string name_of(const fs::path& p) { return p.filename().string(); }

struct Category {
    const char* name;
    const char* gif_name;
};
// The order thickness, velocity, impact is the index used by maps_, gifs_, src_of(0/1/2) and
// js_maps in overlay_section.
constexpr std::array<Category, 3> kCats = {
    {{"Thickness", "thickness_overlay.gif"}, {"Velocity", "velocity_overlay.gif"}, {"Impact", "impact_overlay.gif"}}};
// Data images named in kRow1 or kRow2 are placed in these fixed rows, in this order. Every other
// Data image goes to the extra grid.
constexpr std::array<const char*, 4> kRow1 = {"curve_speed.png", "curve_thickness.png", "trajectory_max_speed.png",
                                              "trajectory_max_thickness.png"};
constexpr std::array<const char*, 3> kRow2 = {"impact_curve.png", "thickness_curve.png", "velocity_curve.png"};
constexpr std::array<const char*, 3> kMaxShown = {"max_speed.png", "max_thickness.png", "max_impact.png"};
// These are Results subfolders. Each tab's preview GIF name is its lower-case name, so "Depth"
// looks for "depth.gif".
constexpr std::array<const char*, 3> kTabs = {"Depth", "Velocity", "Impact"};

class PageBuilder {
public:
    explicit PageBuilder(fs::path results) : results_(std::move(results)) {}

    // One link serves both the anchor and the image, and the caption is only the escaped file
    // name.
    std::string image_card(const fs::path& p) const {
        const std::string link = link_attr(p, results_);
        return "<div class=\"card small\"><a class=\"imgbox datafixed\" href=\"" + link +
               "\" target=\"_blank\" rel=\"noopener\"><img src=\"" + link +
               "\" loading=\"lazy\"></a><div class=\"cap\">" + esc(name_of(p)) + "</div></div>";
    }

    std::string cards(const Paths& imgs, const char* empty_text) const {
        // An empty list yields the placeholder text instead of an empty string, so a grid never
        // renders blank without notice.
        if (imgs.empty()) return std::string("<div class=\"empty\">") + empty_text + "</div>";
        std::string s;
        for (std::size_t i = 0; i < imgs.size(); ++i) s += (i ? "\n" : "") + image_card(imgs[i]);
        return s;
    }
    std::string make_cards(const Paths& imgs) const { return cards(imgs, "（未找到对应图片）"); }
    std::string make_max_cards(const Paths& imgs) const { return cards(imgs, "（未找到 Max png 图片）"); }

    // Frames of the three overlay categories and the keys the player steps through.
    void scan_overlay() {
        // build_index calls this before overlay_section, which reads maps_, gifs_ and keys_. keys_
        // is only appended to here.
        const fs::path overlay = results_ / "Overlay";
        for (std::size_t c = 0; c < kCats.size(); ++c) {
            maps_[c] = build_map_from_png_dir(overlay / kCats[c].name / "png");
            gifs_[c] = find_gif(overlay / kCats[c].name, kCats[c].gif_name);
        }
        const bool all_have_frames =
            std::all_of(maps_.begin(), maps_.end(), [](const FrameMap& m) { return !m.empty(); });
        // The intersection is tried only when all three categories have frames. For example, with
        // thickness {0001, 0002}, velocity {0002} and impact {0002, 0003}, the keys are {0002}.
        if (all_have_frames) {
            for (const auto& [key, path] : maps_[0].items())
                if (maps_[1].find(key) && maps_[2].find(key)) keys_.push_back(key);
        }
        if (!keys_.empty()) {
            key_mode_ = "intersection";
        } else {
            key_mode_ = "union";
            std::map<std::string, bool> seen;
            for (const auto& m : maps_)
                for (const auto& [key, path] : m.items())
                    if (seen.emplace(key, true).second) keys_.push_back(key);
        }
        // stable_sort keeps first-seen order among keys that frame_key_less ranks equal.
        std::stable_sort(keys_.begin(), keys_.end(), frame_key_less);
    }

    std::string src_of(std::size_t cat, const std::string& key) const {
        const fs::path* p = maps_[cat].find(key);
        // Gives an empty string when the category lacks the key, which can happen in union mode.
        return p ? url_path(rel(*p, results_)) : "";
    }

    std::string data_section() const {
        const fs::path data = results_ / "Data";
        // fs::exists without an error_code throws filesystem_error on failure; build_index turns
        // that into an IoError.
        if (!fs::exists(data))
            return "<section class=\"panel\">\n  <h2>Data</h2>\n  <div class=\"meta\">未找到 "
                   "<code>Results/Data/</code> 目录。</div>\n</section>";
        Paths images;
        std::size_t others = 0;
        for (const auto& f : list_files_recursive(data)) {
            const std::string r = rel(f, data);
            // This takes the first path component below Data; when there is no slash, npos keeps
            // the whole name. Images under flowmark are dropped from the page, but non-images
            // there still add to the others count.
            const bool in_flowmark = r.substr(0, r.find('/')) == "flowmark";
            if (!is_image_name(name_of(f))) {
                ++others;
            } else if (!in_flowmark) {
                images.push_back(f);
            }
        }
        std::map<std::string, fs::path> by_name;
        // When two Data images share a file name, the one listed later replaces the earlier one
        // here.
        for (const auto& p : images) by_name[name_of(p)] = p;
        // A generic lambda serves both kRow1 and kRow2. It follows the array order and skips names
        // not found.
        auto row = [&](const auto& names) {
            Paths out;
            for (const char* n : names)
                if (auto it = by_name.find(n); it != by_name.end()) out.push_back(it->second);
            return out;
        };
        Paths extra;
        for (const auto& p : images) {
            const std::string n = name_of(p);
            // Any file whose name is a fixed one is kept out of the extra grid, even a duplicate
            // that lost in by_name, so such a duplicate appears in neither.
            const bool fixed = std::find(kRow1.begin(), kRow1.end(), n) != kRow1.end() ||
                               std::find(kRow2.begin(), kRow2.end(), n) != kRow2.end();
            if (!fixed) extra.push_back(p);
        }
        std::string extra_html;
        if (!extra.empty())
            extra_html =
                "\n  <div class=\"sub\">Data 其它图片（未纳入两行排版，自动网格）</div>\n  <div class=\"grid\">\n" +
                make_cards(extra) + "\n  </div>";
        // The image count includes every non-flowmark image, including duplicates that are not
        // shown.
        return "<section class=\"panel\">\n  <h2>Data</h2>\n  <div class=\"meta\">目录：" + esc(rel(data, results_)) +
               " ｜ 图片：" + std::to_string(images.size()) + " ｜ 其它文件：" + std::to_string(others) +
               "（下载在 Downloads 里）</div>\n  <div class=\"sub\">第一行（4张）</div>\n  <div class=\"grid4\">\n" +
               make_cards(row(kRow1)) +
               "\n  </div>\n  <div class=\"sub\">第二行（3张 curve）</div>\n  <div class=\"grid3\">\n" +
               make_cards(row(kRow2)) + "\n  </div>" + extra_html + "\n</section>";
    }

    std::string tabs_section() const {
        std::vector<std::pair<std::string, std::string>> preview, images;
        for (const char* tab : kTabs) {
            const fs::path dir = results_ / tab;
            // A missing preview becomes the JSON empty string "" rather than null.
            const auto p = pick_preview_for_tab(dir, lower_text(tab) + ".gif");
            preview.emplace_back(tab, script_json(p ? url_path(rel(*p, results_)) : ""));
            std::vector<std::string> list;
            // A tab without a png subfolder gets an empty JSON array.
            if (fs::exists(dir / "png"))
                for (const auto& img : list_images_by_name(dir / "png"))
                    list.push_back(script_json(url_path(rel(img, results_))));
            images.emplace_back(tab, json_array(list));
        }
        // Both arguments are already JSON object text keyed by tab name, for the page scripts.
        return report_page::tabs_block(json_object(preview), json_object(images));
    }

    std::string max_section() const {
        const fs::path max = results_ / "Max";
        if (!fs::exists(max))
            return "<section class=\"panel\">\n  <h2>Max（运行期最大值）</h2>\n  <div class=\"meta\">未找到 "
                   "<code>Results/Max/</code> 目录。</div>\n</section>";
        Paths imgs;
        // Every image under Max is counted in the meta line, but only those named in kMaxShown are
        // shown, in kMaxShown order.
        for (const auto& f : list_files_recursive(max))
            if (is_image_name(name_of(f))) imgs.push_back(f);
        std::map<std::string, fs::path> by_name;
        for (const auto& p : imgs) by_name[name_of(p)] = p;
        Paths shown;
        for (const char* n : kMaxShown)
            if (auto it = by_name.find(n); it != by_name.end()) shown.push_back(it->second);
        return "<section class=\"panel\">\n  <h2>Max（运行期最大值/出现时间）</h2>\n  <div class=\"meta\">目录：" +
               esc(rel(max, results_)) + " ｜ png：" + std::to_string(imgs.size()) +
               "</div>\n  <div class=\"grid3full\">\n" + make_max_cards(shown) + "\n  </div>\n</section>";
    }

    std::string gif_row() const {
        std::string s;
        for (std::size_t c = 0; c < kCats.size(); ++c) {
            if (c) s += "\n";
            s += std::string("    <div class=\"card\"><div class=\"cap\">") + kCats[c].name + "（GIF 总览）</div>";
            // Each category card either links its GIF or shows a placeholder; both variants close
            // the card's div.
            if (gifs_[c]) {
                const std::string link = link_attr(*gifs_[c], results_);
                s += "<a class=\"imgbox\" href=\"" + link + "\" target=\"_blank\" rel=\"noopener\"><img src=\"" + link +
                     "\"></a></div>";
            } else {
                s += "<div class=\"empty\" style=\"padding:10px;\">（未找到 gif，可忽略）</div></div>";
            }
        }
        return s;
    }

    std::string overlay_section(const std::string& gen_time) const {
        // This early return also protects keys_.front() and keys_.size() - 1 below from an empty
        // list.
        if (keys_.empty())
            return "<section class=\"panel\">\n  <h1>Talvo 灾害模拟结果一览</h1>\n  <div class=\"warn\">未找到可联动的 "
                   "Overlay "
                   "帧图：请确认存在<br><code>Results/Overlay/Thickness/png/thickness_overlay_XXXX.png</code><br>"
                   "<code>Results/Overlay/Velocity/png/velocity_overlay_XXXX.png</code><br>"
                   "<code>Results/Overlay/Impact/png/impact_overlay_XXXX.png</code></div>\n</section>";
        report_page::OverlayFields f;
        f.overlay_dir = esc(rel(results_ / "Overlay", results_));
        f.nframe = std::to_string(keys_.size());
        f.key_mode = esc(key_mode_);
        f.gen_time = esc(gen_time);
        f.gif_row = gif_row();
        // The last index for the frame player: 5 keys give "4".
        f.max_idx = std::to_string(keys_.size() - 1);
        // The first images come from the first key. In union mode a category may lack it and get
        // an empty source.
        f.init_th = esc(src_of(0, keys_.front()));
        f.init_v = esc(src_of(1, keys_.front()));
        f.init_im = esc(src_of(2, keys_.front()));
        std::vector<std::string> keys_json;
        for (const auto& k : keys_) keys_json.push_back(script_json(k));
        f.js_keys = json_array(keys_json);
        // The pointers follow the kCats order, so index c writes category c's map into its own
        // field.
        std::string* js_maps[3] = {&f.js_map_th, &f.js_map_v, &f.js_map_im};
        for (std::size_t c = 0; c < kCats.size(); ++c) {
            std::vector<std::pair<std::string, std::string>> members;
            // Each category's map lists all of its own keys, including ones left out of keys_ in
            // intersection mode.
            for (const auto& [key, path] : maps_[c].items()) members.emplace_back(key, script_json(src_of(c, key)));
            *js_maps[c] = json_object(members);
        }
        return report_page::overlay_block(f);
    }

private:
    fs::path results_;
    std::array<FrameMap, 3> maps_;
    std::array<std::optional<fs::path>, 3> gifs_;
    std::vector<std::string> keys_;
    std::string key_mode_;
};

// The Results folder as an absolute path with ".", ".." and symbolic links resolved.
fs::path resolved_folder(const std::string& results_dir) {
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(results_dir)));
    // A trailing slash leaves an empty filename, so "/data/Results/" becomes "/data/Results". The
    // root path is left as it is.
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

std::string fs_error_text(const fs::filesystem_error& e) {
    std::string where = e.path1().string();
    // Some filesystem errors carry no path, and then only the code's message is shown.
    if (where.empty()) return std::string("文件系统错误：") + e.code().message();
    return "无法读取：" + where + "（" + e.code().message() + "）";
}

}  // namespace

std::string script_json(const std::string& s) {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing. Because
    // ensure_ascii is false, other non-ASCII text stays as it is.
    const std::string text = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string downloads_section(const fs::path& results, const std::string& out_name) {
    using Group = std::pair<std::string, Paths>;             // second name, files
    using Top = std::pair<std::string, std::vector<Group>>;  // top name, groups
    std::vector<Top> tree;
    std::map<std::string, std::size_t> top_index;
    std::size_t n_files = 0;
    for (const auto& f : list_files_recursive(results)) {
        // This skips every file named out_name at any depth, not only the page itself.
        if (name_of(f) == out_name) continue;
        ++n_files;
        const std::string r = rel(f, results);
        const std::size_t slash = r.find('/');
        // A file directly in Results becomes its own top entry with group "(root)". A file
        // directly in a top folder, such as "Depth/a.png", forms a group named "a.png".
        // "Depth/png/x.png" goes to top Depth, group png.
        const std::string top = r.substr(0, slash);
        std::string second = "(root)";
        if (slash != std::string::npos) {
            const std::size_t next = r.find('/', slash + 1);
            second = r.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        }
        // top_index maps a top name to its position in tree, which keeps the listing's first-seen
        // order. Groups within a top are matched by linear search.
        auto [it, fresh] = top_index.emplace(top, tree.size());
        if (fresh) tree.emplace_back(top, std::vector<Group>{});
        auto& groups = tree[it->second].second;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.first == second; });
        if (g == groups.end()) {
            groups.emplace_back(second, Paths{});
            g = groups.end() - 1;
        }
        g->second.push_back(f);
    }
    if (n_files == 0)
        return "<section class=\"panel\">\n  <h2>Downloads（文件列表）</h2>\n  <div "
               "class=\"meta\">未找到任何文件。</div>\n</section>";

    auto render_group = [&](const std::vector<std::string>& top_list) {
        std::string blocks;
        for (const auto& top : top_list) {
            auto it = top_index.find(top);
            // Names in the list with no files are skipped; if none remain, the placeholder is
            // returned.
            if (it == top_index.end()) continue;
            // The groups are copied so they can be sorted here without reordering tree. The sort
            // compares lower-case names and is stable.
            std::vector<Group> groups = tree[it->second].second;
            std::size_t top_count = 0;
            for (const auto& g : groups) top_count += g.second.size();
            std::stable_sort(groups.begin(), groups.end(),
                             [](const Group& a, const Group& b) { return lower_text(a.first) < lower_text(b.first); });
            std::string subs;
            for (const auto& [second, files] : groups) {
                std::string items;
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const std::string r = rel(files[i], results);
                    items += (i ? "\n" : "") + std::string("<li><a href=\"") + esc(url_path(r)) +
                             "\" target=\"_blank\" rel=\"noopener\">" + esc(r) + "</a></li>";
                }
                subs += "<details class=\"dl\"><summary class=\"sum2\">" + esc(top) + "/" + esc(second) + "（" +
                        std::to_string(files.size()) + "）</summary><ul class=\"links\">\n" + items +
                        "\n</ul></details>";
            }
            blocks += "<details class=\"dl\" open><summary class=\"sum\">" + esc(top) + "（" +
                      std::to_string(top_count) + "）</summary><div class=\"dl-sub\">" + subs + "</div></details>";
        }
        return blocks.empty() ? std::string("<div class=\"empty\">（无文件）</div>") : blocks;
    };

    // These tops show in this fixed order. All others follow in their own column: Max first, then
    // the rest by lower-case name.
    const std::vector<std::string> pinned = {"Overlay", "Depth", "Impact", "Velocity"};
    std::vector<std::string> others;
    for (const auto& t : tree)
        if (std::find(pinned.begin(), pinned.end(), t.first) == pinned.end()) others.push_back(t.first);
    std::stable_sort(others.begin(), others.end(), [](const std::string& a, const std::string& b) {
        const int ka = a == "Max" ? 0 : 1, kb = b == "Max" ? 0 : 1;
        if (ka != kb) return ka < kb;
        return lower_text(a) < lower_text(b);
    });

    return "<section class=\"panel\">\n  <h2>Downloads（文件列表，按目录分组）</h2>\n"
           "  <div class=\"meta\">与磁盘目录一致：包含 png/gif/tif/txt/csv/json 等所有文件。</div>\n"
           "  <div class=\"dl2col\">\n    <div class=\"dlcol\"><div class=\"sub\">✅ 重点目录（Overlay / Depth / Impact "
           "/ "
           "Velocity）</div>" +
           render_group(pinned) + "</div>\n    <div class=\"dlcol\"><div class=\"sub\">👉 其它目录</div>" +
           render_group(others) + "</div>\n  </div>\n</section>";
}

std::string build_index(const std::string& results_dir, const std::string& out_name) {
    // The page name is a plain file name: it must not lead the page out of the Results folder,
    // where its relative links would no longer hold.
    if (out_name.empty() || out_name == "." || out_name == ".." || out_name.find('/') != std::string::npos ||
        out_name.find('\0') != std::string::npos)
        throw InvalidValue("报告页文件名无效：" + out_name);
    // Any filesystem_error from the steps below is rethrown as an IoError; other exceptions pass
    // through unchanged.
    try {
        const fs::path results = resolved_folder(results_dir);
        if (!fs::exists(results)) throw NotFound("未找到目录：" + results.string());
        const std::string gen_time = local_time_text();

        PageBuilder page(results);
        // scan_overlay must run before overlay_section. The sections are built in one order but
        // assembled as overlay, data, max, tabs, downloads.
        page.scan_overlay();
        const std::string data = page.data_section();
        const std::string tabs = page.tabs_section();
        const std::string max = page.max_section();
        // The listing is taken before the page is written, and out_name is skipped in it, so the
        // page never lists itself.
        const std::string downloads = downloads_section(results, out_name);
        const std::string overlay = page.overlay_section(gen_time);

        const std::string sep = "\n    ";
        const std::string html = report_page::page_head(esc("Talvo Results Viewer")) + overlay + sep + data + sep +
                                 max + sep + tabs + sep + downloads + report_page::page_tail();
        const fs::path out_path = results / out_name;
        write_file_atomic(out_path, html);
        // Returns the written page's path, which the C entry passes back through out_path.
        return out_path.string();
    } catch (const fs::filesystem_error& e) {
        throw IoError(fs_error_text(e));
    }
}

}  // namespace df
