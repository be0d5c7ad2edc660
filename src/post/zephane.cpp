// GIF assembly from numbered PNG frames, through libgd.
//
// Frames are decoded, reduced to a palette and written one after another, so memory holds one
// frame at a time however many frames a run leaves. The GIF goes to a temporary file that
// replaces the target only once the last frame is in: a frame that cannot be read leaves no GIF
// and any earlier GIF of that name unchanged.
#include "post/zephane.hpp"

#include <cerrno>
#include <algorithm>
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
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw IoError("无法读取 PNG 帧：" + path.string());
    ImagePtr im(gdImageCreateFromPng(f.get()));
    if (!im) throw IoError("无法解码 PNG 帧：" + path.string());
    if (!gdImageTrueColor(im.get())) gdImagePaletteToTrueColor(im.get());
    im = flatten_alpha(std::move(im));
    ImagePtr pal(gdImageCreatePaletteFromTrueColor(im.get(), 0, 256));
    if (!pal) throw Failure("无法为 GIF 帧生成调色板：" + path.string());
    return pal;
}

std::string display_path(const fs::path& p) {
    std::string s = p.lexically_normal().generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

}  // namespace

void generate_gif_from_folder_pil(const std::string& folder_path, const std::string& output_name,
                                  const std::string& prefix, double duration,
                                  const std::string& png_subdir) {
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

    const fs::path out = fs::path(folder_path) / output_name;
    PendingFile pending(out);
    {
        FilePtr f(std::fopen(pending.path().c_str(), "wb"));
        if (!f) throw IoError("无法写入 GIF：" + out.string() + "（" + reason_text(errno) + "）");
        for (std::size_t i = 0; i < names.size(); ++i) {
            ImagePtr frame = read_frame(frame_dir / names[i]);
            if (i == 0) gdImageGifAnimBegin(frame.get(), f.get(), 1, 0);
            gdImageGifAnimAdd(frame.get(), f.get(), 1, 0, 0, delay, gdDisposalRestoreBackground, nullptr);
        }
        gdImageGifAnimEnd(f.get());
        errno = 0;
        if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
            throw IoError("无法写入 GIF：" + out.string() + "（" + write_failure_reason(pending.path(), errno) + "）");
        std::FILE* raw = f.release();
        if (std::fclose(raw) != 0)
            throw IoError("无法写入 GIF：" + out.string() + "（" + write_failure_reason(pending.path(), errno) + "）");
    }
    pending.commit();
    print_line("✅ 已成功生成 GIF: " + display_path(out));
}

}  // namespace df
