// GIF assembly: one animated GIF from the numbered PNG frames of a folder.
#pragma once

#include <string>

namespace df {

// Writes <folder_path>/<output_name>, an endlessly looping GIF of the PNG frames in
// <folder_path>/<png_subdir> (in `folder_path` itself when `png_subdir` is empty) whose names
// begin with `prefix` (letter case counts) and end in ".png" (any letter case), in order of
// their names, each shown `duration` seconds (whole milliseconds, stored in hundredths).
// A missing frame folder or one without frames prints a warning and writes nothing; any
// other failure (an unreadable frame, an unwritable output) is raised and leaves no GIF and any
// earlier GIF of that name as it was.
void generate_gif_from_folder_pil(const std::string& folder_path, const std::string& output_name = "overlay.gif",
                                  const std::string& prefix = "overlay_", double duration = 1.2,
                                  const std::string& png_subdir = "png");

}  // namespace df
