// Test stand-in for the report library: writes a small page into the results folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"
#include "report/peltane_entry.hpp"

extern "C" int peltane_build_index(const char* results_dir, const char* out_name, std::string* out_path) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::absolute(results_dir);
    if (!fs::is_directory(dir)) throw df::NotFound("未找到目录：" + dir.string());
    const fs::path page = dir / out_name;
    std::ofstream(page) << "<html><body>report</body></html>\n";
    if (out_path) *out_path = page.string();
    return 1;
}
