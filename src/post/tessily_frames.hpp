// Pictures of the per-frame exports as they are drawn. Not part of the library's interface: the
// post-processing driver uses it to make GIF frames without decoding the PNG files again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace df {

// Receives each frame picture right after its PNG file is written: the file's path and the
// picture exactly as it went into the file (straight-alpha RGBA, rows top first, w x h). The
// pixels belong to the exporter: copy what you keep.
using DrawnFrameSink = std::function<void(const std::string& png, const std::uint8_t* rgba, int w, int h)>;

// Hands the frame pictures that the exporters draw on the calling thread to `sink` while it
// lives (nests; an empty sink hands them to nobody).
class DrawnFramesTo {
public:
    explicit DrawnFramesTo(const DrawnFrameSink* sink);
    ~DrawnFramesTo();
    DrawnFramesTo(const DrawnFramesTo&) = delete;
    DrawnFramesTo& operator=(const DrawnFramesTo&) = delete;

private:
    const DrawnFrameSink* previous_;
};

}  // namespace df
