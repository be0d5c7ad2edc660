// The overview picture of one case: the image with the source outline, its depth label, the
// monitor points and the north arrow, titled with the depth; drawn without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

// "overview (hmax=2.5 m)"
std::string overview_title(double h_value);

// Reads the display image of `image_path` and draws the picture into `out_png` (12 x 10 inches,
// 300 dots per inch, tight bounding box), whole or not at all.
void render_overview(const std::string& image_path, const std::optional<SourceOutline>& coords_image, double h_value,
                     const std::vector<PixelPoint>& monitor_points_img, const std::filesystem::path& out_png);

// The same from a display image already read.
void render_overview(const DisplayImage& image, const std::optional<SourceOutline>& coords_image, double h_value,
                     const std::vector<PixelPoint>& monitor_points_img, const std::filesystem::path& out_png);

}  // namespace df::builder
