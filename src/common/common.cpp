/*
 * Implements the shared helpers: number text and parsing, escaping user text for messages, Value
 * accessors, console redirection, reasons for failed system calls, and atomic file writing.
 * parse_double and parse_int are the single parsers: number_of, whole_number_of and the
 * temporary-name check all go through them. user_text makes Value::repr one readable line.
 * console() first looks for a thread's own buffer and then for the process-wide target.
 * AtomicFileWriter and PendingFile both name their temporaries with temp_path_for, report failures
 * through write_error and reason_text, and remove the temporary unless the rename over the target
 * succeeded.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/grid.hpp"
#include "common/numtext.hpp"
#include "common/ordered_map.hpp"
#include "common/user_text.hpp"
#include "common/value.hpp"

namespace df {

// ---------------------------------------------------------------- shapes

std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

// ---------------------------------------------------------------- number text

std::string float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Zero keeps its sign, so negative zero prints as "-0.0".
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back to the same
    // double, for example 1234.5 as "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+03" or "5e-07".
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    bool neg = false;
    if (!mant.empty() && mant[0] == '-') {
        neg = true;
        mant.erase(0, 1);
    }
    std::string digits;
    // Drops the point, leaving the significant digits alone: "1.2345" becomes "12345".
    for (char c : mant)
        if (c != '.') digits.push_back(c);

    std::string out = neg ? "-" : "";
    // Exponents from -4 to 15 print in fixed notation. For 5e-03 the branch below writes "0.",
    // then -(-3)-1 = 2 zeros, then "5", giving "0.005".
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else {
            const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            // When there are no more digits than integer places, zeros pad them out: 1e+03 has
            // digits "1" and int_len 4, giving "1000.0".
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                // For 1.2345e+03, int_len 4 splits the digits into "1234" and "5", giving
                // "1234.5".
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }
    // Outside that range the output is scientific with one leading digit, for example "1.5e+20",
    // or "5e-07" for a single digit.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    std::string e = std::to_string(std::abs(exp));
    // The exponent has at least two digits, so 7 becomes "07".
    if (e.size() < 2) e.insert(0, 1, '0');
    out += e;
    return out;
}

std::string int_text(std::int64_t v) { return std::to_string(v); }

std::string general_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // %g keeps six significant digits: 1234567.0 prints as "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

namespace {

// Treats the space and the control characters from tab to carriage return (9 to 13) as blanks.
bool is_blank_char(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank_char(s.back())) s.remove_suffix(1);
    return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The word of a non-finite number (after its sign): 1 for inf / infinity, 2 for nan, else 0.
int special_word(std::string_view s) {
    // OR-ing with 0x20 lowers ASCII capitals, so "INF", "Infinity" and "NaN" all match their
    // lowercase words.
    auto same = [&](std::string_view word) {
        if (s.size() != word.size()) return false;
        for (std::size_t k = 0; k < s.size(); ++k)
            if ((s[k] | 0x20) != word[k]) return false;
        return true;
    };
    if (same("inf") || same("infinity")) return 1;
    if (same("nan")) return 2;
    return 0;
}

// True when `s` (no sign, no blanks) is digits with an optional point and exponent.
bool unsigned_decimal(std::string_view s) {
    // Accepts "5", "5.", ".5" and "1e5". Rejects "." and "e5" (no mantissa digit) and "1e" or
    // "1e+" (no exponent digit).
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

// Unlike parse_double, this does not trim blanks, so " 1" is not decimal text.
bool is_decimal_text(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    return special_word(s) != 0 || unsigned_decimal(s);
}

bool parse_double(std::string_view text, double& out) {
    std::string_view t = trim_blanks(text);
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    // A second sign such as "--5" reaches this point with "-5" and fails, because it is neither a
    // digit nor one of the special words.
    if (!digit(t.front()) && t.front() != '.') {
        const int word = special_word(t);
        if (word == 0) return false;
        const double v = word == 1 ? INFINITY : NAN;
        out = neg ? -v : v;
        return true;
    }
    // From a digit or a point on, from_chars takes exactly the digits, point and exponent of a
    // number text, and the whole text must be taken.
    double v = 0.0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole trimmed text must be consumed, so "1.5x" fails. On range errors from_chars still
    // points past the matched number, so this check comes before the error check.
    if (res.ptr != t.data() + t.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as an infinity, underflow as zero or the nearest subnormal, as strtod does.
        v = std::strtod(std::string(t).c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return false;
    }
    out = neg ? -v : v;
    return true;
}

// from_chars takes a leading '-' but not '+', so '+' is stripped here and "+-5" is refused below.
// A value outside the int64 range is a range error and returns false.
bool parse_int(std::string_view text, std::int64_t& out) {
    std::string_view t = trim_blanks(text);
    bool plus = false;
    if (!t.empty() && t.front() == '+') {
        plus = true;
        t.remove_prefix(1);
    }
    if (t.empty() || (plus && t.front() == '-')) return false;
    std::int64_t v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
    out = v;
    return true;
}

// Numbers pass through unchanged. Any other value is read as text, so " 2.5 " gives 2.5 and
// as_text throws for a value that is not text.
std::optional<double> number_of(const Value& v) {
    if (v.is_number()) return v.as_double();
    double out = 0.0;
    if (parse_double(v.as_text(), out)) return out;
    return std::nullopt;
}

// Floating values are truncated toward zero (2.9 gives 2, -2.9 gives -2). Texts must be whole
// integers, so "2.0" gives nullopt.
std::optional<std::int64_t> whole_number_of(const Value& v) {
    if (v.is_integer()) return v.as_int();
    if (v.is_floating()) {
        const double d = std::trunc(v.as_double());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    std::int64_t out = 0;
    if (parse_int(v.as_text(), out)) return out;
    return std::nullopt;
}

// ---------------------------------------------------------------- user text in messages

std::size_t utf8_char_at(std::string_view s, std::size_t i, char32_t& cp) {
    // Returns the byte length of the character starting at i, or 0 when the bytes there are not
    // valid UTF-8. i must be below s.size(). For example, C3 A9 gives cp = (0x03 << 6) | 0x29 =
    // 0xE9 and length 2.
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0 in two bytes), surrogates and code points above
    // U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// An empty string counts as valid.
bool valid_utf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_char_at(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

std::string hex_escape(const char* prefix, unsigned value, int digits) {
    static const char* hex = "0123456789abcdef";
    std::string out = prefix;
    // Writes the lowest `digits` hex digits in lowercase: 0x1B with 2 digits gives "\x1b".
    for (int k = digits - 1; k >= 0; --k) out += hex[(value >> (4 * k)) & 0xF];
    return out;
}

}  // namespace

// max_chars limits shown characters, not bytes. An escape counts as one character per byte of its
// text, and any other character counts as one.
std::string user_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t shown = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_char_at(text, i, cp);
        std::string piece;
        std::size_t width = 1;
        if (len == 0) {
            // An invalid byte is escaped on its own. The index then moves on by one byte only, so
            // decoding picks up again at the next byte.
            piece = hex_escape("\\x", static_cast<unsigned char>(text[i]), 2);
        } else if (cp == '\t') {
            piece = "\\t";
        } else if (cp == '\n') {
            piece = "\\n";
        } else if (cp == '\r') {
            piece = "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            piece = hex_escape("\\x", static_cast<unsigned>(cp), 2);
        } else if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                   (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF) {
            // C1 controls, line and paragraph separators, and the marks that turn text around.
            piece = hex_escape("\\u", static_cast<unsigned>(cp), 4);
        } else {
            piece.assign(text.substr(i, len));
        }
        if (piece.size() > 1 && piece[0] == '\\') width = piece.size();
        // The ellipsis is added past the limit: with max_chars 3, "abcd" shows a, b and c (shown
        // 3); then "d" would make 4, so the result is "abc…".
        if (shown + width > max_chars) return out + "…";
        out += piece;
        shown += width;
        i += len == 0 ? 1 : len;
    }
    return out;
}

// ---------------------------------------------------------------- values

Value::Kind Value::kind() const {
    if (is_integer()) return Kind::Integer;
    if (is_floating()) return Kind::Floating;
    return Kind::Text;
}

std::int64_t Value::as_int() const {
    if (const auto* p = std::get_if<std::int64_t>(&v_)) return *p;
    // No conversion happens here: a floating or text value throws, with its repr in the message.
    throw InvalidValue("需要整数，得到 " + repr());
}

double Value::as_double() const {
    // Integers widen to double. Values above 2^53 may round.
    if (const auto* p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
    if (const auto* p = std::get_if<double>(&v_)) return *p;
    throw InvalidValue("需要数值，得到 " + repr());
}

const std::string& Value::as_text() const {
    if (const auto* p = std::get_if<std::string>(&v_)) return *p;
    throw InvalidValue("需要文本，得到 " + repr());
}

bool Value::truthy() const {
    if (const auto* p = std::get_if<std::int64_t>(&v_)) return *p != 0;
    if (const auto* p = std::get_if<double>(&v_)) return *p != 0.0;
    return !std::get<std::string>(v_).empty();
}

std::string Value::str() const {
    if (const auto* p = std::get_if<std::int64_t>(&v_)) {
        // Integers flagged as booleans print as True or False, not as 1 or 0.
        if (is_bool_) return *p ? "True" : "False";
        return int_text(*p);
    }
    if (const auto* p = std::get_if<double>(&v_)) return float_text(*p);
    return std::get<std::string>(v_);
}

std::string Value::repr() const {
    if (is_text()) {
        std::string escaped;
        for (char c : std::get<std::string>(v_)) {
            // Quotes and backslashes are escaped before user_text runs, so it's prints as 'it\'s'.
            if (c == '\'' || c == '\\') escaped += '\\';
            escaped += c;
        }
        // A value of any length or content prints as one readable line.
        return "'" + user_text(escaped) + "'";
    }
    return str();
}

std::string mapping_text(const OrderedMap<Value>& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        // Keys are wrapped in a Value so that text keys print quoted, giving for example {'a': 1},
        // in the map's own iteration order.
        out += Value(k).repr();
        out += ": ";
        out += v.repr();
    }
    return out + "}";
}

// ---------------------------------------------------------------- console

namespace {
std::ostream*& console_target() {
    // A function-local static is set up on first use, so console() works even when it is called
    // during other static initialisation.
    static std::ostream* target = &std::cout;
    return target;
}
}  // namespace

namespace {
// Null means the thread has no buffer of its own and uses the process-wide target.
thread_local std::ostream* t_thread_target = nullptr;
}  // namespace

std::ostream& console() { return t_thread_target ? *t_thread_target : *console_target(); }

void print_line(const std::string& text) {
    std::ostream& os = console();
    os << text << '\n';
    // Each line is flushed at once, so output appears even if the process dies afterwards.
    os.flush();
}

// The previous target is saved and restored in the destructor, so nested captures unwind in
// reverse order. The change covers every thread that has no ThreadConsoleBuffer.
ConsoleCapture::ConsoleCapture() : previous_(console_target()) { console_target() = &buf_; }
ConsoleCapture::~ConsoleCapture() { console_target() = previous_; }

ThreadConsoleBuffer::ThreadConsoleBuffer() : previous_(t_thread_target) { t_thread_target = &buf_; }
ThreadConsoleBuffer::~ThreadConsoleBuffer() { t_thread_target = previous_; }

// ---------------------------------------------------------------- reasons of failed calls

std::string reason_text(int errnum) {
    const std::string system = std::strerror(errnum);
    const char* words = nullptr;
    switch (errnum) {
        case ENOSPC: words = "磁盘已满"; break;
#ifdef EDQUOT
        case EDQUOT: words = "磁盘配额已满"; break;
#endif
        case EROFS: words = "文件系统为只读"; break;
        case ENOENT: words = "文件或文件夹不存在"; break;
        case ENOTDIR: words = "路径中有一段不是文件夹"; break;
        default: break;
    }
    // The system's text stays in full-width brackets after the plain words, giving "磁盘已满（" +
    // system text + "）".
    return words ? std::string(words) + "（" + system + "）" : system;
}

std::string reason_text(const std::error_code& ec) {
    // Only system and generic codes hold errno values that the switch above can know. Other
    // categories keep their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return reason_text(ec.value());
    return ec.message();
}

bool no_space_left(const std::filesystem::path& path) {
    std::filesystem::path p = path.empty() ? std::filesystem::path(".") : path;
    std::error_code ec;
    while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) return false;
    // Root may use the reserved blocks: what the caller's writes could still use.
    const unsigned long long blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    // A disk also counts as full when inodes run out. f_files > 0 leaves out file systems that
    // report no inode counts.
    return blocks == 0 || (st.f_files > 0 && st.f_favail == 0 && st.f_ffree == 0);
}

std::string write_failure_reason(const std::filesystem::path& file, int errnum, const std::string& detail) {
    bool quota = false;
#ifdef EDQUOT
    quota = errnum == EDQUOT;
#endif
    // The file system is checked even when errnum says something else, because libraries can lose
    // errno. For example, EIO on a full disk with detail "x" gives "磁盘已满（…）；x". A quota error
    // keeps its own words.
    if (errnum == ENOSPC || quota || no_space_left(file)) {
        const std::string full = reason_text(quota ? errnum : ENOSPC);
        return detail.empty() ? full : full + "；" + detail;
    }
    if (!detail.empty()) return detail;
    if (errnum != 0) return reason_text(errnum);
    return "原因未知";
}

IoError write_error(const std::filesystem::path& file, const std::string& reason) {
    return IoError("无法写入文件：" + file.string() + "（" + reason + "）");
}

// ---------------------------------------------------------------- atomic files

namespace {

// The later checks (mark + 4 and target_name.size() + 4) depend on this mark being four characters
// long.
constexpr const char* kTempMark = ".tmp";

// True for the name that temp_path_for gives: "." + target name + ".tmp" + pid + "_" + counter.
// `pid` receives the process that made it.
bool our_temp_name(const std::string& name, long long& pid) {
    if (name.size() < 8 || name[0] != '.') return false;
    // rfind takes the last mark, so a target whose own name contains ".tmp" still parses. mark < 2
    // requires at least one character of target name after the dot.
    const auto mark = name.rfind(kTempMark);
    if (mark == std::string::npos || mark < 2) return false;
    const std::string tail = name.substr(mark + 4);
    const auto sep = tail.find('_');
    if (sep == std::string::npos || sep == 0 || sep + 1 == tail.size()) return false;
    // The tail must be digits with a single underscore. Any further underscore fails this digit
    // test.
    for (std::size_t k = 0; k < tail.size(); ++k)
        if (k != sep && (tail[k] < '0' || tail[k] > '9')) return false;
    // At most nine pid digits keeps the number below 10^9.
    if (sep > 9) return false;
    std::int64_t number = 0;
    if (!parse_int(std::string_view(tail).substr(0, sep), number)) return false;
    pid = number;
    return pid > 0;
}

// A process that no longer exists cannot come back for its temporary.
bool process_gone(long long pid) {
    // This process's own temporaries may still be being written, so they never count as stale.
    if (pid == static_cast<long long>(::getpid())) return false;
    // Signal 0 only checks that the process exists. ESRCH alone means it is gone. EPERM (alive,
    // but owned by another user) keeps the file.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    // The atomic counter gives distinct names to calls from any thread: target "out/a.csv" in
    // process 1234 gets "out/.a.csv.tmp1234_0" first.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = target.parent_path();
    std::string name = "." + target.filename().string() + kTempMark + std::to_string(::getpid()) + "_" +
                       std::to_string(counter.fetch_add(1));
    return dir.empty() ? std::filesystem::path(name) : dir / name;
}

bool is_stale_temporary(const std::filesystem::path& file, const std::string& target_name) {
    long long pid = 0;
    const std::string name = file.filename().string();
    if (!our_temp_name(name, pid)) return false;
    // Compares the text after the leading dot with target_name + ".tmp": for "a.csv" the name must
    // start ".a.csv.tmp".
    if (!target_name.empty() && name.compare(1, target_name.size() + 4, target_name + kTempMark) != 0) return false;
    return process_gone(pid);
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, bool recursive,
                                     const std::string& target_name) {
    namespace fs = std::filesystem;
    std::size_t removed = 0;
    std::error_code ec;
    auto visit = [&](const fs::directory_entry& e) {
        std::error_code ignore;
        // is_regular_file follows links, so links are tested separately and skipped rather than
        // being removed through.
        if (!e.is_regular_file(ignore) || e.is_symlink(ignore)) return;
        if (!is_stale_temporary(e.path(), target_name)) return;
        // A file that cannot be removed is ignored and not counted.
        if (fs::remove(e.path(), ignore)) ++removed;
    };
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        // The first error while opening or advancing ends the walk, keeping what was removed so
        // far. Folders that refuse permission are skipped instead.
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    }
    return removed;
}

void write_file_atomic(const std::filesystem::path& target, const std::string& content) {
    // If write or finish throws, the writer's destructor removes the temporary.
    AtomicFileWriter out(target);
    out.write(content);
    out.finish();
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target)
    : target_(std::move(target)), temp_(temp_path_for(target_)) {
    // The temporary sits in the target's folder so that the final rename stays within one file
    // system. Mode 0666 is reduced by the umask.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw write_error(target_, reason_text(errno));
}

AtomicFileWriter::~AtomicFileWriter() {
    if (done_) return;
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
}

void AtomicFileWriter::write(const char* data, std::size_t size) {
    // write may store fewer bytes than asked, so the loop continues from where it stopped. A write
    // interrupted by a signal (EINTR) is retried.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw write_error(target_, reason_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::finish() {
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes it twice, even when close fails
    // and the temporary is then removed.
    fd_ = -1;
    // close can report a write failure that the writes themselves did not.
    if (::close(fd) != 0) throw write_error(target_, reason_text(errno));
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) throw write_error(target_, reason_text(ec));
    // done_ is set only once the rename has succeeded. Any failure before that leaves the
    // destructor to remove the temporary.
    done_ = true;
}

// No file is created here; the outside writer creates it at path(). The destructor's removal
// therefore tolerates a temporary that was never made.
PendingFile::PendingFile(std::filesystem::path target) : target_(std::move(target)), temp_(temp_path_for(target_)) {}

PendingFile::~PendingFile() {
    if (!done_) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

void PendingFile::commit() {
    std::error_code ec;
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
        // The rename's reason is the one to show; the clean-up keeps its own error code.
        std::error_code cleanup;
        std::filesystem::remove(temp_, cleanup);
        // The temporary is already removed, so done_ stops the destructor from trying again.
        done_ = true;
        throw write_error(target_, reason_text(ec));
    }
    done_ = true;
}

}  // namespace df
