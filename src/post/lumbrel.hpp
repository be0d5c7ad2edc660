// Raster image for display: a three-channel picture with values from 0 to 1.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace df {

// rows x cols x 3 single-precision values in 0..1, row-major, channels last; row 0 is the
// raster's first stored row (the northern edge of a north-up raster).
struct DisplayImage {
    std::size_t rows = 0, cols = 0;
    std::vector<float> data;
    float at(std::size_t r, std::size_t c, std::size_t ch) const { return data[(r * cols + c) * 3 + ch]; }
};

// Reads the raster at `image_tif_path` (bands 1, 2, 3; two bands: 1, 2, 1; one band: 1, 1, 1)
// and stretches its 2nd..98th percentile, taken over every valid sample of the three channels,
// to 0..1, clipped. Samples below -1e20 or not finite are invalid: 0, and left out of the
// percentiles. An image without valid samples, or flat at its bulk, is all zeros. A missing path
// is NotFound, one that GDAL cannot open an IoError; both name it.
DisplayImage _read_rgb_tif_for_display(const std::string& image_tif_path);

}  // namespace df
