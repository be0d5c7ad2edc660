// The terrain under a map of result values: the case's image (or its DEM in grey) placed on the
// grid of the reference DEM, and the drawing of value maps over it. Serves the run-time maximum
// maps and the overlay frames alike.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/grid.hpp"
#include "stats/stats_internal.hpp"

namespace df {

// The background of a map whose values lie on the reference raster `ref_tif` (the case's
// "z_dem.tif"), read from `bg_tif` (the case's "image.tif", or the DEM itself):
// - when the background has the reference's coordinate system and bounds, it is read as it is
//   (read_background);
// - otherwise it is warped (bilinear) onto the reference's bounds and coordinate system, about
//   `map_pixels` pixels along the longer side, so that it lies exactly under the values; where it
//   does not cover the reference's bounds the map stays blank. A raster without a coordinate
//   system is taken to be in the reference's.
// A background that cannot be opened, read or warped prints one "⚠️ " line naming the file and
// the reason and gives nothing: the map is then drawn without background.
std::optional<Background> load_map_background(const std::string& bg_tif, const std::string& ref_tif, int map_pixels);

// A background loaded on first use, for maps drawn one after another.
class LazyBackground {
public:
    LazyBackground(std::string bg_tif, std::string ref_tif, int map_pixels)
        : bg_tif_(std::move(bg_tif)), ref_tif_(std::move(ref_tif)), map_pixels_(map_pixels) {}
    // The background, loaded (or found unusable, with its warning) on the first call; nullptr
    // when there is none.
    const Background* get() {
        if (!loaded_) {
            bg_ = load_map_background(bg_tif_, ref_tif_, map_pixels_);
            loaded_ = true;
        }
        return bg_ ? &*bg_ : nullptr;
    }

private:
    std::string bg_tif_, ref_tif_;
    int map_pixels_;
    bool loaded_ = false;
    std::optional<Background> bg_;
};

// How a value map is drawn.
struct ValueMapStyle {
    double width_in = 6.0, height_in = 5.0, dpi = 200.0;
    std::string title;
    std::string clabel;  // colour-bar label
    double vmin = 0.0, vmax = 1.0;
    double alpha = 0.85;  // opacity of the values over the background
    double colorbar_shrink = 0.75;
};

// A background made ready once for many maps drawn over it (the overlay frames): drawing from
// several threads at once is safe.
class MapPainter {
public:
    explicit MapPainter(const Background* bg);  // nullptr: maps without background
    ~MapPainter();
    MapPainter(const MapPainter&) = delete;
    MapPainter& operator=(const MapPainter&) = delete;

    // As draw_value_map.
    void draw(const Grid& values, const Extent& value_extent, const ValueMapStyle& style,
              const std::string& out_png) const;

private:
    struct Layer;
    std::unique_ptr<Layer> layer_;
};

// Draws `values` (rows south first, NaN transparent; viridis over vmin..vmax) over the
// background (when there is one, over its own bounds) with the axes spanning `value_extent`, a
// title and a colour bar, and writes the PNG whole. Safe to call from several threads at once.
void draw_value_map(const Background* bg, const GridF& values, const Extent& value_extent, const ValueMapStyle& style,
                    const std::string& out_png);

}  // namespace df
