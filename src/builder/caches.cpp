/*
 * Stores the builder's source mask and outline caches as NumPy .npy files and reads them back. The
 * npy namespace encodes a version 1.0 file with a C-order header padded to a multiple of 64 bytes.
 * It decodes versions 1 to 3 by checking the magic, parsing the header literal with HeaderParser,
 * and validating the dtype size, the byte order and that the data length equals the shape's
 * product times the element size. save_mask and load_mask keep a 2-D byte array of 0/1 values.
 * save_polygon and load_polygon flatten an outline into one float64 vector of flags, counts and
 * coordinates. A damaged mask cache throws InvalidValue, while a damaged polygon cache is treated
 * as absent.
 */
#include "builder/caches.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/user_text.hpp"

namespace fs = std::filesystem;

namespace df::builder {

namespace npy {

namespace {

// The literal also carries a trailing NUL, so every use takes exactly its first 6 bytes.
constexpr char k_magic[] = "\x93NUMPY";

// Returns the byte width from a dtype text such as "<f8" or "|u1": a kind letter at index 1 (u, i,
// f or b), then a decimal size from 1 to 16. The order mark at index 0 is not checked here, so
// "<f8" gives 8 and "<f32" throws because 32 exceeds 16.
std::size_t element_size(const std::string& descr) {
    if (descr.size() < 3) throw InvalidValue("unsupported dtype '" + user_text(descr) + "'");
    const char kind = descr[1];
    if (kind != 'u' && kind != 'i' && kind != 'f' && kind != 'b')
        throw InvalidValue("unsupported dtype '" + user_text(descr) + "'");
    std::size_t n = 0;
    for (std::size_t i = 2; i < descr.size(); ++i) {
        if (descr[i] < '0' || descr[i] > '9') throw InvalidValue("unsupported dtype '" + user_text(descr) + "'");
        n = n * 10 + static_cast<std::size_t>(descr[i] - '0');
        // Checking after each digit stops the running number from overflowing on a long run of
        // digits.
        if (n > 16) throw InvalidValue("unsupported dtype '" + user_text(descr) + "'");
    }
    if (n == 0) throw InvalidValue("unsupported dtype '" + user_text(descr) + "'");
    return n;
}

// A tiny reader of the header's Python literal: {'descr': '<f8', 'fortran_order': False,
// 'shape': (3, 4), } with the keys in any order. Nothing else is accepted.
class HeaderParser {
public:
    explicit HeaderParser(const std::string& s) : s_(s) {}

    // Each of the three keys is accepted once, followed by ':' and its value, with entries
    // separated by commas. An optional trailing comma before '}' is allowed, since after a comma
    // the loop checks for '}' first. A duplicate or unknown key throws.
    Array parse() {
        Array a;
        bool have_descr = false, have_order = false, have_shape = false;
        skip();
        expect('{');
        for (;;) {
            skip();
            if (peek() == '}') {
                ++i_;
                break;
            }
            const std::string key = quoted();
            skip();
            expect(':');
            skip();
            if (key == "descr" && !have_descr) {
                a.descr = quoted();
                have_descr = true;
            } else if (key == "fortran_order" && !have_order) {
                a.fortran_order = boolean();
                have_order = true;
            } else if (key == "shape" && !have_shape) {
                a.shape = tuple();
                have_shape = true;
            } else {
                throw InvalidValue("unexpected header key '" + user_text(key) + "'");
            }
            skip();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            skip();
            expect('}');
            break;
        }
        skip();
        // skip consumes the padding blanks and the final newline, so only other characters after
        // '}' fail here.
        if (i_ != s_.size()) throw InvalidValue("trailing text after the header");
        if (!have_descr || !have_order || !have_shape) throw InvalidValue("incomplete header");
        return a;
    }

private:
    // Past the end it yields NUL, which matches no expected character, so every check fails
    // cleanly at the end of the text.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t')) ++i_;
    }
    void expect(char c) {
        if (peek() != c) throw InvalidValue(std::string("malformed header, expected '") + c + "'");
        ++i_;
    }
    // Reads up to the next quote of the same kind, with no escape handling, so a key or dtype
    // containing that quote cannot be read.
    std::string quoted() {
        const char q = peek();
        if (q != '\'' && q != '"') throw InvalidValue("malformed header, expected a quoted text");
        ++i_;
        const std::size_t end = s_.find(q, i_);
        if (end == std::string::npos) throw InvalidValue("malformed header, unterminated text");
        std::string out = s_.substr(i_, end - i_);
        i_ = end + 1;
        return out;
    }
    bool boolean() {
        // compare with a count past the end compares only what is there, so a truncated "Tru" does
        // not match.
        if (s_.compare(i_, 4, "True") == 0) {
            i_ += 4;
            return true;
        }
        if (s_.compare(i_, 5, "False") == 0) {
            i_ += 5;
            return false;
        }
        throw InvalidValue("malformed header, expected True or False");
    }
    // Parses forms such as "(3, 4)", "(5,)" and "()". The empty tuple gives an empty shape, whose
    // element count in decode is 1.
    std::vector<std::uint64_t> tuple() {
        std::vector<std::uint64_t> out;
        expect('(');
        for (;;) {
            skip();
            if (peek() == ')') {
                ++i_;
                break;
            }
            std::uint64_t v = 0;
            std::size_t digits = 0;
            while (peek() >= '0' && peek() <= '9') {
                // Stops before v * 10 + 9 could exceed UINT64_MAX.
                if (v > (UINT64_MAX - 9) / 10) throw InvalidValue("shape too large");
                v = v * 10 + static_cast<std::uint64_t>(peek() - '0');
                ++i_;
                ++digits;
            }
            if (peek() == 'L') ++i_;  // written by old Python 2 NumPy
            if (digits == 0) throw InvalidValue("malformed shape");
            out.push_back(v);
            skip();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            expect(')');
            break;
        }
        return out;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

// One-element shapes get the trailing comma Python tuples need, "(5,)". The header length goes
// into two bytes, so the padded header must stay under 65536 characters.
std::string encode(const std::string& descr, const std::vector<std::uint64_t>& shape, const std::string& data) {
    std::string shape_txt = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) shape_txt += ", ";
        shape_txt += std::to_string(shape[i]);
    }
    if (shape.size() == 1) shape_txt += ",";
    shape_txt += ")";
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape_txt + ", }";
    // magic (6) + version (2) + length (2) + header + padding + '\n' = multiple of 64
    const std::size_t unpadded = 10 + header.size() + 1;
    // With a 70-character header, unpadded is 81; 81 % 64 = 17, so 47 blanks are added and the
    // data starts at byte 128.
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    std::string out(k_magic, 6);
    out.push_back('\x01');
    out.push_back('\x00');
    // The length is stored little-endian, low byte first.
    out.push_back(static_cast<char>(header.size() & 0xFF));
    out.push_back(static_cast<char>((header.size() >> 8) & 0xFF));
    out += header;
    out += data;
    return out;
}

Array decode(const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 6, std::string(k_magic, 6)) != 0) throw InvalidValue("not a .npy file");
    // Version 1 stores the header length in two little-endian bytes at offsets 8 and 9. Versions 2
    // and 3 use four bytes at 8 to 11, assembled here from byte 11 down to byte 8.
    const auto major = static_cast<unsigned char>(bytes[6]);
    std::size_t header_len = 0, offset = 0;
    if (major == 1) {
        header_len = static_cast<unsigned char>(bytes[8]) |
                     (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
        offset = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12) throw InvalidValue("truncated .npy header");
        for (int k = 3; k >= 0; --k) header_len = (header_len << 8) | static_cast<unsigned char>(bytes[8 + k]);
        offset = 12;
    } else {
        throw InvalidValue("unsupported .npy version");
    }
    // The earlier size checks (at least 10 bytes, or 12 for versions 2 and 3) ensure offset never
    // exceeds the size, so this subtraction cannot wrap.
    if (bytes.size() - offset < header_len) throw InvalidValue("truncated .npy header");
    Array a = HeaderParser(bytes.substr(offset, header_len)).parse();
    const std::size_t esize = element_size(a.descr);
    // Multi-byte elements must be little-endian. Single bytes may carry any order mark, such as
    // "|u1".
    if (esize > 1 && a.descr[0] != '<') throw InvalidValue("unsupported byte order '" + a.descr + "'");
    std::uint64_t count = 1;
    for (std::uint64_t d : a.shape) {
        // A zero dimension makes the count 0, which needs no data bytes. The division test catches
        // overflow before the multiply.
        if (d != 0 && count > UINT64_MAX / d) throw InvalidValue("shape too large");
        count *= d;
    }
    const std::size_t data_len = bytes.size() - offset - header_len;
    // The first comparison rules out overflow of count * esize before the exact match is tested.
    // For example, shape (2, 3) of "<f8" needs exactly 48 data bytes.
    if (count > data_len / esize || count * esize != data_len)
        throw InvalidValue("data length does not match the shape");
    a.data = bytes.substr(offset + header_len);
    return a;
}

}  // namespace npy

namespace {

// Whether anything is there (a link counts by what it points to, as a dangling one is nothing).
bool something_at(const fs::path& p) {
    // With the error_code overload, an error such as a permission failure returns false instead of
    // throwing, so it reads as nothing there.
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw IoError("无法打开文件：" + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw IoError("无法读取文件：" + p.string());
    return ss.str();
}

void put_double(std::string& out, double v) {
    static_assert(sizeof(double) == 8);
    char b[8];
    std::memcpy(b, &v, 8);  // little-endian machines only (x86-64, arm64)
    out.append(b, 8);
}

}  // namespace

void save_mask(const fs::path& path, const SourceMask& mask_bool) {
    // One byte per cell, 1 for any nonzero mask value, in the order of data(), which load_mask
    // reads back as row-major.
    std::string data(mask_bool.size(), '\0');
    for (std::size_t k = 0; k < mask_bool.size(); ++k) data[k] = mask_bool.data()[k] ? 1 : 0;
    write_file_atomic(path, npy::encode("|u1", {mask_bool.rows(), mask_bool.cols()}, data));
}

std::optional<SourceMask> load_mask(const fs::path& path) {
    // A missing file means there is no cache. A directory or an undecodable file throws, with the
    // path in the message.
    if (!something_at(path)) return std::nullopt;
    if (fs::is_directory(path)) throw InvalidValue("无法读取 mask 缓存：" + path.string() + "（不是文件）");
    npy::Array a;
    try {
        a = npy::decode(read_whole(path));
    } catch (const InvalidValue& e) {
        throw InvalidValue("无法读取 mask 缓存：" + path.string() + "（" + e.what() + "）");
    }
    // Accepts unsigned-byte or boolean one-byte dtypes with either order mark.
    if (a.shape.size() != 2 || (a.descr != "|u1" && a.descr != "|b1" && a.descr != "<u1" && a.descr != "<b1"))
        throw InvalidValue("无法读取 mask 缓存：" + path.string() + "（不是二维 uint8 数组）");
    const std::size_t rows = a.shape[0], cols = a.shape[1];
    SourceMask mask(rows, cols, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            // Fortran-ordered data is column-major, so cell (r, c) lies at c * rows + r. With 3
            // rows and 4 columns, cell (1, 2) is at index 7 instead of 6.
            const std::size_t k = a.fortran_order ? c * rows + r : r * cols + c;
            mask(r, c) = static_cast<unsigned char>(a.data[k]) > 0 ? 1 : 0;
        }
    return mask;
}

// The layout is a flag (1 for a ring list, 0 for a single ring), the ring count, then for each
// ring its vertex count followed by x, y pairs, all float64. With no outline nothing is written,
// so any existing file stays.
void save_polygon(const fs::path& path, const std::optional<SourceOutline>& coords_image) {
    if (!coords_image) return;
    const SourceOutline& o = *coords_image;
    std::string data;
    // One ring that holds nothing is the empty outline: zero rings.
    const bool empty_outline = !o.ring_list && (o.rings.empty() || o.rings.front().empty());
    put_double(data, o.ring_list ? 1.0 : 0.0);
    if (empty_outline) {
        put_double(data, 0.0);
    } else {
        const std::size_t nrings = o.ring_list ? o.rings.size() : 1;
        put_double(data, static_cast<double>(nrings));
        for (std::size_t i = 0; i < nrings; ++i) {
            const Ring& ring = o.rings[i];
            put_double(data, static_cast<double>(ring.size()));
            for (const ImagePoint& p : ring) {
                put_double(data, p.x);
                put_double(data, p.y);
            }
        }
    }
    // The flat values are stored as a 1-D "<f8" array of data.size() / 8 elements.
    write_file_atomic(path, npy::encode("<f8", {data.size() / 8}, data));
}

// Any departure from save_polygon's layout returns nullopt instead of throwing: a non-file, the
// wrong dtype, a bad flag or count, or leftover values.
std::optional<SourceOutline> load_polygon(const fs::path& path) {
    if (!something_at(path)) return std::nullopt;
    try {
        if (!fs::is_regular_file(path)) return std::nullopt;
        const npy::Array a = npy::decode(read_whole(path));
        if (a.descr != "<f8" || a.shape.size() != 1 || a.fortran_order) return std::nullopt;
        const std::size_t n = a.shape[0];
        std::vector<double> v(n);
        // decode already checked that the data holds exactly n * 8 bytes, so this copy stays in
        // range.
        if (n) std::memcpy(v.data(), a.data.data(), n * 8);
        // A count must be a whole number that fits in what is left of the array.
        auto count_at = [&](std::size_t i, std::size_t room, std::size_t& out) {
            if (i >= n) return false;
            const double c = v[i];
            // The negated comparison also rejects NaN. Bounding the count by room keeps the later
            // reads inside the vector.
            if (!(c >= 0.0) || c != std::floor(c) || c > static_cast<double>(room)) return false;
            out = static_cast<std::size_t>(c);
            return true;
        };
        // At least the flag and the ring count must be present.
        if (n < 2 || (v[0] != 0.0 && v[0] != 1.0)) return std::nullopt;
        SourceOutline out;
        out.ring_list = v[0] == 1.0;
        std::size_t nrings = 0;
        if (!count_at(1, n, nrings)) return std::nullopt;
        // A single-ring file may hold at most one ring.
        if (!out.ring_list && nrings > 1) return std::nullopt;
        std::size_t i = 2;
        for (std::size_t r = 0; r < nrings; ++r) {
            std::size_t nv = 0;
            // Each vertex needs two values after the count at i, so at most (n - i - 1) / 2
            // vertices fit. With n = 9 and i = 2 that is 3.
            if (!count_at(i, (n - i - 1) / 2, nv)) return std::nullopt;
            ++i;
            Ring ring;
            ring.reserve(nv);
            for (std::size_t k = 0; k < nv; ++k, i += 2) ring.push_back(ImagePoint{v[i], v[i + 1]});
            out.rings.push_back(std::move(ring));
        }
        // Every value must be consumed exactly; extra trailing values make the file invalid.
        if (i != n) return std::nullopt;
        // Zero rings in a single outline become one empty ring, the reverse of save_polygon's
        // empty outline.
        if (!out.ring_list && out.rings.empty()) out.rings.emplace_back();  // the empty outline
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace df::builder
