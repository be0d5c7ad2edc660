// Where a case's results go, relative to the current directory (the case folder during a run).
#include "platform/paths/paths.hpp"

#include <filesystem>
#include <system_error>

#include "common/errors.hpp"

namespace df {

namespace fs = std::filesystem;

// Rejects an empty name, "." and "..", any slash or backslash, and an embedded NUL, so the result
// is always one folder directly under "Results"; for example "Overlay" gives "Results/Overlay".
std::string get_results_dir(const std::string& category) {
    if (category.empty() || category == "." || category == ".." || category.find_first_of("/\\") != std::string::npos ||
        category.find('\0') != std::string::npos)
        throw InvalidValue("结果类别名无效：'" + category + "'（须为单个文件夹名）。");
    return (fs::path("Results") / category).string();
}

// Creating the png folder also creates `category_dir`. The folder is also checked after creation,
// so that a path already taken by a file raises IoError even when the call itself reports no error
// code.
OutputDirs ensure_output_dirs(const std::string& category_dir) {
    const fs::path base(category_dir);
    OutputDirs dirs{(base / "png").string(), (base / "tif").string(), (base / "txt").string()};
    std::error_code ec;
    fs::create_directories(dirs.png_dir, ec);
    if (ec || !fs::is_directory(dirs.png_dir))
        throw IoError("无法创建文件夹：" + dirs.png_dir + "（" + (ec ? ec.message() : "路径已被文件占用") + "）");
    return dirs;
}

std::string get_ref_tif_path() { return "z_dem.tif"; }

std::string get_image_tif_path() { return "image.tif"; }

}  // namespace df
