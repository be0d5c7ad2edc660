// Where a case's results go, relative to the current directory (the case folder during a run).
#pragma once

#include <string>

namespace df {

// The three output folders of one result category.
struct OutputDirs {
    std::string png_dir;  // <category>/png: the PNG frames (the GIF assembly and the report read it)
    std::string tif_dir;  // <category>/tif: the GeoTIFF rasters
    std::string txt_dir;  // <category>/txt: the ESRI ASCII grids
};

// The case's "Results" subfolder named `category` ("Results/Depth"). The category must be one
// plain folder name (no separators, not "." or "..").
std::string get_results_dir(const std::string& category);

// Creates `category_dir` and its "png" subfolder and returns the three folders; the GeoTIFF and
// ASCII folders are created by the writers.
OutputDirs ensure_output_dirs(const std::string& category_dir);

// The case's reference GeoTIFF, "z_dem.tif".
std::string get_ref_tif_path();

// The case's RGB image, "image.tif".
std::string get_image_tif_path();

}  // namespace df
