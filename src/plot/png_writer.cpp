// PNG encoding with libpng: one fixed row filter ("up": charts repeat their rows) and a moderate
// zlib level. Choosing the filter row by row (libpng's default) takes about three times as long
// and gives no smaller files for charts, which are written by the hundred.
#include "plot/png_writer.hpp"

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"

namespace df::plot::detail {

namespace {

std::atomic<int> g_filter{PNG_FILTER_UP};
std::atomic<int> g_level{4};

// State shared with libpng's callbacks; plain data only, since libpng leaves by longjmp.
struct WriteState {
    std::FILE* file = nullptr;
    int err = 0;              // errno of the first failed write
    char message[256] = {0};  // libpng's own error text
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, st->file) != length) {
        st->err = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Encodes the rows; returns false on failure (reason in `st`). No C++ object with a destructor
// lives in this frame between setjmp and a longjmp.
bool encode(WriteState& st, const RgbaBuffer& px, bool opaque, png_bytep* rows, int filter, int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &st, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(px.width), static_cast<png_uint_32>(px.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, Z_FILTERED);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows stay RGBA in memory
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool all_opaque(const RgbaBuffer& px) {
    const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
    const std::uint8_t* p = px.pixels.data();
    std::uint8_t acc = 0xff;
    for (std::size_t i = 0; i < n; ++i) acc &= p[4 * i + 3];
    return acc == 0xff;
}

}  // namespace

PngTuning png_tuning() { return {g_filter.load(), g_level.load()}; }
void set_png_tuning(PngTuning t) {
    g_filter = t.filter;
    g_level = t.level;
}

void write_png(const std::filesystem::path& path, const RgbaBuffer& px) {
    if (px.width < 1 || px.height < 1 || px.pixels.size() < static_cast<std::size_t>(px.width) * px.height * 4)
        throw InvalidValue("无法写入图片：" + path.string() + "（图像为空）");
    std::vector<png_bytep> rows(static_cast<std::size_t>(px.height));
    for (int y = 0; y < px.height; ++y)
        rows[y] = const_cast<png_bytep>(&px.pixels[static_cast<std::size_t>(y) * px.width * 4]);
    const bool opaque = all_opaque(px);

    PendingFile pending(path);
    WriteState st;
    errno = 0;
    st.file = std::fopen(pending.path().c_str(), "wb");
    if (!st.file)
        throw IoError("无法写入图片：" + path.string() + "（" + df::write_failure_reason(pending.path(), errno) + "）");
    bool ok = encode(st, px, opaque, rows.data(), g_filter.load(), g_level.load());
    if (ok && std::fflush(st.file) != 0) {
        ok = false;
        st.err = errno ? errno : EIO;
    }
    if (std::fclose(st.file) != 0 && ok) {
        ok = false;
        st.err = errno ? errno : EIO;
    }
    if (!ok) {
        const std::string why =
            st.err ? df::write_failure_reason(pending.path(), st.err)
                   : (st.message[0] ? std::string("PNG 编码失败：") + st.message : std::string("PNG 编码失败"));
        throw IoError("无法写入图片：" + path.string() + "（" + why + "）");
    }
    pending.commit();
}

}  // namespace df::plot::detail
