// GIF frames made from pictures as they are drawn, so that the GIF step does not decode the PNG
// frames again. Not part of the library's interface: the post-processing driver uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace df {

// Encoded GIF frames of PNG files written in this run, each tied to the file as it was written
// (device, inode, size and modification time): a file replaced or touched since is decoded from
// disk as before. Safe to fill from several threads.
class GifFrameStore {
public:
    // Encodes the picture `rgba` (straight-alpha RGBA, rows top first, w x h) that was just
    // written as the PNG file `png`. A picture that cannot be encoded is simply not kept.
    void add(const std::filesystem::path& png, const std::uint8_t* rgba, int w, int h);

    struct Frame {
        std::string header;        // the GIF's header if this frame comes first (size, palette, loop)
        std::string body;          // the frame itself
        std::size_t delay_at = 0;  // offset of the frame time in `body` (two bytes, little-endian)
    };
    // The frame kept for `png` when the file on disk is still the one written; else nothing.
    // The caller shares the frame: it stays whole while another thread adds, replaces or clears.
    std::shared_ptr<const Frame> find(const std::filesystem::path& png) const;
    std::size_t size() const;
    void clear();

private:
    struct Entry {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0;
        std::shared_ptr<const Frame> frame;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

// generate_gif_from_folder_pil that takes a frame from `frames` wherever the store holds the
// very file the folder lists.
void generate_gif_from_folder(const std::string& folder_path, const std::string& output_name, const std::string& prefix,
                              double duration, const std::string& png_subdir, const GifFrameStore* frames);

}  // namespace df
