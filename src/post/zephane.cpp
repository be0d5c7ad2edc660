// GIF assembly from numbered PNG frames, through libgd.
//
// Every frame is reduced to a palette and encoded on its own (no frame refers to another), so a
// frame can be encoded as soon as its picture is drawn (see GifFrameStore) or, for a file of
// another origin, decoded and encoded here, on several threads. Only the encoded frames are
// kept. The GIF is assembled in memory and goes to a temporary file that replaces the target
// once complete: a frame that cannot be read leaves no GIF and any earlier GIF of that name
// unchanged.
#include "post/zephane.hpp"
#include "post/zephane_frames.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <gd.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/task_pool.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct ImageFree {
    void operator()(gdImagePtr im) const {
        if (im) gdImageDestroy(im);
    }
};
using ImagePtr = std::unique_ptr<gdImage, ImageFree>;

bool ends_with_png(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// The frame's pixels over white where it is not opaque, as a true-colour image.
ImagePtr flatten_alpha(ImagePtr im) {
    const int w = gdImageSX(im.get()), h = gdImageSY(im.get());
    bool translucent = false;
    for (int y = 0; y < h && !translucent; ++y) {
        const int* row = im->tpixels[y];
        for (int x = 0; x < w; ++x)
            if (gdTrueColorGetAlpha(row[x]) != gdAlphaOpaque) {
                translucent = true;
                break;
            }
    }
    if (!translucent) return im;
    ImagePtr flat(gdImageCreateTrueColor(w, h));
    if (!flat) throw Failure("无法为 GIF 帧分配内存。");
    gdImageAlphaBlending(flat.get(), 0);
    gdImageFilledRectangle(flat.get(), 0, 0, w - 1, h - 1, gdTrueColor(255, 255, 255));
    gdImageAlphaBlending(flat.get(), 1);
    gdImageCopy(flat.get(), im.get(), 0, 0, 0, 0, w, h);
    return flat;
}

// Reads one PNG frame as a palette image of at most 256 colours.
ImagePtr read_frame(const fs::path& path) {
    errno = 0;
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw IoError("无法读取 PNG 帧：" + path.string() + "（" + reason_text(errno ? errno : EIO) + "）");
    ImagePtr im(gdImageCreateFromPng(f.get()));
    if (!im) throw IoError("无法解码 PNG 帧：" + path.string());
    if (!gdImageTrueColor(im.get())) gdImagePaletteToTrueColor(im.get());
    im = flatten_alpha(std::move(im));
    ImagePtr pal(gdImageCreatePaletteFromTrueColor(im.get(), 0, 256));
    if (!pal) throw Failure("无法为 GIF 帧生成调色板：" + path.string());
    return pal;
}

// The picture as libgd's PNG reader would give it: a true-colour image with 7-bit alpha.
ImagePtr truecolor_from_rgba(const std::uint8_t* rgba, int w, int h) {
    ImagePtr im(gdImageCreateTrueColor(w, h));
    if (!im) return nullptr;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * w * 4;
        int* row = im->tpixels[y];
        for (int x = 0; x < w; ++x, src += 4)
            row[x] = gdTrueColorAlpha(src[0], src[1], src[2], gdAlphaMax - (src[3] >> 1));
    }
    return im;
}

std::string take_gd_bytes(void* p, int size) {
    if (!p) throw Failure("GIF 编码失败（内存不足）。");
    std::string out(static_cast<const char*>(p), static_cast<std::size_t>(std::max(size, 0)));
    gdFree(p);
    return out;
}

std::string gif_header(gdImagePtr pal) {
    int size = 0;
    void* p = gdImageGifAnimBeginPtr(pal, &size, 1, 0);
    return take_gd_bytes(p, size);
}

std::string gif_frame(gdImagePtr pal, int delay) {
    int size = 0;
    void* p = gdImageGifAnimAddPtr(pal, &size, 1, 0, 0, delay, gdDisposalRestoreBackground, nullptr);
    return take_gd_bytes(p, size);
}

std::string gif_trailer() {
    int size = 0;
    void* p = gdImageGifAnimEndPtr(&size);
    return take_gd_bytes(p, size);
}

// A frame time that marks where the frame's delay bytes are, to be replaced at assembly.
constexpr int kMarkDelay = 0x1234;

std::string store_key(const fs::path& png) {
    std::error_code ec;
    fs::path abs = fs::absolute(png, ec);
    return (ec ? png : abs).lexically_normal().string();
}

bool file_identity(const fs::path& p, std::uint64_t& dev, std::uint64_t& ino, std::uint64_t& size,
                   std::int64_t& mtime_ns) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    size = static_cast<std::uint64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// Writes `parts` one after another to `out`, whole or not at all, saying why on failure.
void write_parts_atomic(const fs::path& out, const std::vector<const std::string*>& parts) {
    PendingFile pending(out);
    errno = 0;
    FilePtr f(std::fopen(pending.path().c_str(), "wb"));
    if (!f) throw IoError("无法写入 GIF：" + out.string() + "（" + write_failure_reason(pending.path(), errno) + "）");
    for (const std::string* part : parts) {
        if (part->empty()) continue;
        errno = 0;
        if (std::fwrite(part->data(), 1, part->size(), f.get()) != part->size())
            throw IoError("无法写入 GIF：" + out.string() + "（" +
                          write_failure_reason(pending.path(), errno ? errno : EIO) + "）");
    }
    errno = 0;
    if (std::fflush(f.get()) != 0)
        throw IoError("无法写入 GIF：" + out.string() + "（" +
                      write_failure_reason(pending.path(), errno ? errno : EIO) + "）");
    std::FILE* raw = f.release();
    errno = 0;
    if (std::fclose(raw) != 0)
        throw IoError("无法写入 GIF：" + out.string() + "（" +
                      write_failure_reason(pending.path(), errno ? errno : EIO) + "）");
    pending.commit();
}

std::string display_path(const fs::path& p) {
    std::string s = p.lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void GifFrameStore::add(const fs::path& png, const std::uint8_t* rgba, int w, int h) try {
    if (!rgba || w < 1 || h < 1) return;
    Entry e;
    if (!file_identity(png, e.dev, e.ino, e.size, e.mtime_ns)) return;
    ImagePtr im = truecolor_from_rgba(rgba, w, h);
    if (!im) return;
    im = flatten_alpha(std::move(im));
    ImagePtr pal(gdImageCreatePaletteFromTrueColor(im.get(), 0, 256));
    if (!pal) return;
    im.reset();
    auto frame = std::make_shared<Frame>();
    frame->header = gif_header(pal.get());
    frame->body = gif_frame(pal.get(), kMarkDelay);
    // The frame begins with its graphic control extension: 21 F9 04, flags, then the delay.
    const std::string& b = frame->body;
    if (b.size() < 8 || static_cast<unsigned char>(b[0]) != 0x21 || static_cast<unsigned char>(b[1]) != 0xF9 ||
        static_cast<unsigned char>(b[2]) != 0x04 || static_cast<unsigned char>(b[4]) != (kMarkDelay & 0xFF) ||
        static_cast<unsigned char>(b[5]) != (kMarkDelay >> 8))
        return;  // not the layout expected: the GIF step decodes this file instead
    frame->delay_at = 4;
    e.frame = std::move(frame);
    std::lock_guard<std::mutex> lock(mu_);
    entries_[store_key(png)] = std::move(e);
} catch (const std::exception&) {
    // Not kept: the GIF step decodes this frame from its file instead.
}

std::shared_ptr<const GifFrameStore::Frame> GifFrameStore::find(const fs::path& png) const {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime = 0;
    if (!file_identity(png, dev, ino, size, mtime)) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(store_key(png));
    if (it == entries_.end()) return nullptr;
    const Entry& e = it->second;
    if (e.dev != dev || e.ino != ino || e.size != size || e.mtime_ns != mtime) return nullptr;
    return e.frame;
}

std::size_t GifFrameStore::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
}

void GifFrameStore::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
}

void generate_gif_from_folder_pil(const std::string& folder_path, const std::string& output_name,
                                  const std::string& prefix, double duration, const std::string& png_subdir) {
    generate_gif_from_folder(folder_path, output_name, prefix, duration, png_subdir, nullptr);
}

void generate_gif_from_folder(const std::string& folder_path, const std::string& output_name, const std::string& prefix,
                              double duration, const std::string& png_subdir, const GifFrameStore* frames) {
    const fs::path frame_dir = png_subdir.empty() ? fs::path(folder_path) : fs::path(folder_path) / png_subdir;
    std::error_code ec;
    if (!fs::exists(frame_dir, ec)) {
        print_line("⚠️ PNG 文件夹不存在: " + frame_dir.string());
        return;
    }

    std::vector<std::string> names;
    fs::directory_iterator it(frame_dir, ec);
    if (ec) throw IoError("无法列出文件夹：" + frame_dir.string() + "（" + ec.message() + "）");
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw IoError("无法列出文件夹：" + frame_dir.string() + "（" + ec.message() + "）");
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && ends_with_png(name)) names.push_back(name);
    }
    if (ec) throw IoError("无法列出文件夹：" + frame_dir.string() + "（" + ec.message() + "）");
    if (names.empty()) {
        print_line("⚠️ 未找到 PNG 帧: " + frame_dir.string());
        return;
    }
    std::sort(names.begin(), names.end());

    // Whole milliseconds, then hundredths of a second as the GIF format holds them.
    if (!std::isfinite(duration) || duration < 0.0)
        throw InvalidValue("GIF 帧时长须为不小于 0 的有限秒数，而不是 " + std::to_string(duration) + "。");
    const double ms = std::trunc(duration * 1000.0);
    if (ms / 10.0 > 65535.0) throw InvalidValue("GIF 帧时长过长（至多 655.35 秒）。");
    const int delay = static_cast<int>(ms) / 10;

    // Frames drawn in this run come encoded; the others are decoded and encoded here.
    const std::size_t n = names.size();
    std::vector<std::string> header(1), body(n);
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < n; ++i) {
        const std::shared_ptr<const GifFrameStore::Frame> f = frames ? frames->find(frame_dir / names[i]) : nullptr;
        if (!f) {
            todo.push_back(i);
            continue;
        }
        body[i] = f->body;
        body[i][f->delay_at] = static_cast<char>(delay & 0xFF);
        body[i][f->delay_at + 1] = static_cast<char>((delay >> 8) & 0xFF);
        if (i == 0) header[0] = f->header;
    }
    shared_pool().run(todo.size(), [&](std::size_t k) {
        const std::size_t i = todo[k];
        ImagePtr frame = read_frame(frame_dir / names[i]);
        if (i == 0) header[0] = gif_header(frame.get());
        body[i] = gif_frame(frame.get(), delay);
    });

    const std::string trailer = gif_trailer();
    std::vector<const std::string*> parts;
    parts.reserve(n + 2);
    parts.push_back(&header[0]);
    for (const std::string& b : body) parts.push_back(&b);
    parts.push_back(&trailer);
    const fs::path out = fs::path(folder_path) / output_name;
    write_parts_atomic(out, parts);
    print_line("✅ 已成功生成 GIF: " + display_path(out));
}

}  // namespace df
