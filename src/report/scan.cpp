// Scanning of a Results folder: escaping, relative links, frame keys and the ordered listings
// that the page builder and the Downloads list share. Nothing here writes a file.

#include <locale.h>
#include <clocale>
#include <cwctype>

#include <algorithm>
#include <array>
#include <iterator>

#include "common/errors.hpp"
#include "common/user_text.hpp"
#include "report/peltane.hpp"

namespace fs = std::filesystem;

namespace df {

const std::set<std::string> IMG_EXT = {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp"};

namespace {

// Decodes the UTF-8 sequence at s[i]; advances i past it. nullopt (and one byte consumed) for a
// byte that does not start a valid, shortest-form sequence.
std::optional<char32_t> next_code_point(const std::string& s, std::size_t& i) {
    // The UTF-8 sequence at s[i] is decoded by the shared helper into cp; a returned length of 0
    // marks an invalid start byte.
    char32_t cp = 0;
    const std::size_t len = utf8_char_at(s, i, cp);
    // Advancing by at least one byte even on failure is what lets every caller's while loop reach
    // the end of the string.
    i += len == 0 ? 1 : len;
    if (len == 0) return std::nullopt;
    return cp;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3,
// then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character tables of the UTF-8 C locale, whatever the process's own locale is.
locale_t utf8_ctype() {
    // Built once on first call and shared afterwards; both spellings of the UTF-8 C locale are
    // tried, and the result stays null when neither exists.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char32_t lower_code_point(char32_t cp) {
    // ASCII is lowered by arithmetic without any locale, for example 'A' (65) + 32 = 'a' (97), so
    // file suffixes lower the same way on every system.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t loc = utf8_ctype();
    // Without a UTF-8 locale, non-ASCII characters are returned unchanged rather than lowered.
    if (!loc) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

// First code points of the runs of ten decimal digits (general category Nd) of Unicode 15.
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

// The value 0..9 of a decimal digit, or -1 for any other character.
int digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    // Below the table's second entry only the ASCII digits, already handled above, can be decimal
    // digits.
    if (cp < 0x660) return -1;
    // upper_bound finds the first run start above cp, so the entry before it is the nearest run
    // start at or below cp; cp is a digit only when it lies fewer than 10 code points past that
    // start.
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
    if (it == kDigitZeros.begin()) return -1;
    const char32_t zero = *std::prev(it);
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// The digit values of a frame key without leading zeros ("" for zero).
std::string key_digits(const std::string& key) {
    // Digits of any script are rewritten as ASCII, so keys written in different scripts but with
    // equal values give equal strings here.
    std::string digits;
    std::size_t i = 0;
    while (i < key.size()) {
        const auto cp = next_code_point(key, i);
        const int v = cp ? digit_value(*cp) : -1;
        // Bytes that are not digits, and invalid bytes, are skipped and do not end the key.
        if (v < 0) continue;
        // Dropping leading zeros lets string length stand for magnitude: "007" gives "7" and "000"
        // gives "".
        if (digits.empty() && v == 0) continue;
        digits += static_cast<char>('0' + v);
    }
    return digits;
}

bool is_file(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_regular_file(ec);
}

std::string file_name(const fs::path& p) { return p.filename().string(); }

}  // namespace

std::string name_suffix(const std::string& filename) {
    const std::size_t dot = filename.rfind('.');
    // A leading dot marks a hidden name, not a suffix, and a trailing dot leaves nothing after it,
    // so both give "".
    if (dot == std::string::npos || dot == 0 || dot + 1 == filename.size()) return "";
    return filename.substr(dot);
}

bool is_image_name(const std::string& filename) { return IMG_EXT.count(lower_text(name_suffix(filename))) > 0; }

std::string lower_text(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const auto cp = next_code_point(s, i);
        // An invalid byte is copied exactly as it was, so lowering never drops or changes bytes it
        // cannot decode.
        if (!cp) {
            out.append(s, start, i - start);
        } else if (*cp == 0x130) {
            // Capital I with dot above lowers to two characters: i and the combining dot.
            out += "i\xCC\x87";
        } else {
            append_utf8(out, lower_code_point(*cp));
        }
    }
    return out;
}

std::string esc(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    // Working byte by byte is enough because every escaped character is ASCII, and bytes of
    // multi-byte UTF-8 sequences are all 0x80 or above.
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string rel(const fs::path& p, const fs::path& base) {
    // Empty components and "." are dropped so that "R/./x" and "R/" compare like "R/x" and "R";
    // ".." is not resolved, so the comparison is purely by text.
    auto parts = [](const fs::path& x) {
        std::vector<std::string> v;
        for (const auto& c : x) {
            const std::string t = c.string();
            if (t.empty() || t == ".") continue;
            v.push_back(t);
        }
        return v;
    };
    const auto pp = parts(p);
    const auto bp = parts(base);
    // Every base component must match the start of p in order; for example base "R" and p
    // "R/x/y.png" give "x/y.png".
    if (pp.size() < bp.size() || !std::equal(bp.begin(), bp.end(), pp.begin()))
        throw InvalidValue("路径不在目录之下：" + p.string() + "（目录：" + base.string() + "）");
    std::string out;
    for (std::size_t i = bp.size(); i < pp.size(); ++i) {
        if (!out.empty()) out += '/';
        out += pp[i];
    }
    // When p is base itself, no components remain and "." is returned instead of an empty link.
    return out.empty() ? "." : out;
}

std::string url_path(const std::string& rel_path) {
    static const char* const hex = "0123456789ABCDEF";
    auto percent_encode = [&](std::string& out, unsigned char c) {
        // Each byte becomes % followed by two upper-case hex digits, high nibble first, so '#'
        // (0x23) becomes "%23".
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    };
    std::string out;
    out.reserve(rel_path.size());
    std::size_t i = 0;
    while (i < rel_path.size()) {
        const std::size_t start = i;
        if (!next_code_point(rel_path, i)) {
            // Bytes of a name that is no valid UTF-8 reach the file only percent-encoded.
            for (std::size_t k = start; k < i; ++k) percent_encode(out, static_cast<unsigned char>(rel_path[k]));
            continue;
        }
        // A valid multi-byte character is copied raw, which keeps non-ASCII names readable in the
        // page.
        if (i - start > 1) {
            out.append(rel_path, start, i - start);
            continue;
        }
        const auto c = static_cast<unsigned char>(rel_path[start]);
        // A blank is encoded only as the very first or very last byte; blanks inside the path stay
        // literal.
        const bool edge_blank = c == ' ' && (start == 0 || start + 1 == rel_path.size());
        if (c < 0x20 || c == 0x7F || c == '%' || c == '#' || c == '?' || c == ':' || c == '\\' || edge_blank)
            percent_encode(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::optional<std::string> extract_frame_key(const std::string& filename) {
    std::optional<std::string> last;
    std::size_t i = 0;
    std::size_t run_start = std::string::npos;
    // run_start holds the byte offset of the digit run currently open, or npos when none is open;
    // an invalid byte counts as a non-digit and closes the run.
    while (i < filename.size()) {
        const std::size_t start = i;
        const auto cp = next_code_point(filename, i);
        const bool digit = cp && digit_value(*cp) >= 0;
        if (digit && run_start == std::string::npos) run_start = start;
        if (!digit && run_start != std::string::npos) {
            // Each closed run overwrites the previous one, so only the last run survives; for
            // example "shot_12_v003.png" gives "003".
            last = filename.substr(run_start, start - run_start);
            run_start = std::string::npos;
        }
    }
    // A run that reaches the end of the name is closed here, because the loop closes runs only
    // when it meets a non-digit.
    if (run_start != std::string::npos) last = filename.substr(run_start);
    return last;
}

bool frame_key_less(const std::string& a, const std::string& b) {
    const std::string da = key_digits(a), db = key_digits(b);
    // Because leading zeros are gone, the shorter digit string is the smaller number ("9" before
    // "10"), and values of any length compare without integer overflow.
    if (da.size() != db.size()) return da.size() < db.size();
    if (da != db) return da < db;
    // For equal values the raw keys decide, so "007" orders before "7" and the order stays strict.
    return a < b;
}

const fs::path* FrameMap::find(const std::string& key) const {
    auto it = index_.find(key);
    // The pointer points into items_ and stays valid only until a later set appends a new key and
    // the vector reallocates.
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

void FrameMap::set(const std::string& key, const fs::path& path) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        // Replacing in place keeps the key at the position where it first appeared.
        items_[it->second].second = path;
        return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(key, path);
}

FrameMap build_map_from_png_dir(const fs::path& png_dir) {
    FrameMap map;
    // A missing folder gives an empty map instead of a listing error.
    if (!fs::exists(png_dir)) return map;
    for (const auto& entry : fs::directory_iterator(png_dir)) {
        if (!is_file(entry)) continue;
        const std::string name = file_name(entry.path());
        if (!is_image_name(name)) continue;
        const auto key = extract_frame_key(name);
        // Image names without any digit have no frame key and are left out of the map.
        if (!key) continue;
        const fs::path* held = map.find(*key);
        // The strict comparison keeps the file already held when the lowered names are equal, so
        // the first file listed wins ties.
        if (!held || lower_text(name) < lower_text(file_name(*held))) map.set(*key, entry.path());
    }
    return map;
}

std::optional<fs::path> find_gif(const fs::path& cat_dir, const std::string& prefer_name) {
    const fs::path preferred = cat_dir / prefer_name;
    // exists accepts an entry of any kind, a folder included, so the preferred name wins without a
    // check that it is a file.
    if (fs::exists(preferred)) return preferred;
    if (!fs::exists(cat_dir)) return std::nullopt;
    // The first match depends on directory_iterator's order, which the standard leaves
    // unspecified.
    for (const auto& entry : fs::directory_iterator(cat_dir)) {
        if (is_file(entry) && lower_text(name_suffix(file_name(entry.path()))) == ".gif") return entry.path();
    }
    return std::nullopt;
}

std::vector<fs::path> list_files_recursive(const fs::path& folder) {
    if (!fs::exists(folder)) return {};
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Sorting by the lowered relative path keeps each folder's files together, and the stable
        // sort keeps listing order for paths that differ only in case.
        if (is_file(entry)) found.emplace_back(lower_text(rel(entry.path(), folder)), entry.path());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::vector<fs::path> list_images_by_name(const fs::path& folder) {
    if (!fs::exists(folder)) return {};
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = file_name(entry.path());
        // Sub-folders and files that are not images are skipped before sorting, so the sort key is
        // just the lowered file name.
        if (is_file(entry) && is_image_name(name)) found.emplace_back(lower_text(name), entry.path());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::optional<fs::path> pick_preview_for_tab(const fs::path& tab_dir, const std::string& prefer_gif) {
    if (!prefer_gif.empty()) {
        if (auto g = find_gif(tab_dir, prefer_gif)) return g;
    }
    // A name no result carries: this gives the first GIF of the folder in listing order.
    if (auto g = find_gif(tab_dir, "__nope__.gif")) return g;
    // Images in the "png" sub-folder are preferred over loose images in the tab folder itself.
    if (fs::exists(tab_dir / "png")) {
        const auto imgs = list_images_by_name(tab_dir / "png");
        if (!imgs.empty()) return imgs.front();
    }
    if (fs::exists(tab_dir)) {
        const auto imgs = list_images_by_name(tab_dir);
        if (!imgs.empty()) return imgs.front();
    }
    return std::nullopt;
}

}  // namespace df
