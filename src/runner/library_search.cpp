// The list of folders under which the run-time libraries are looked up, and their loading.

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/errors.hpp"
#include "runner/sundrel.hpp"

namespace fs = std::filesystem;

namespace df {

std::vector<std::string>& library_search_list() {
    static std::vector<std::string> folders;
    return folders;
}

void _ensure_project_root_in_syspath(const std::string& case_file) {
    const fs::path case_dir = fs::absolute(fs::path(case_file)).lexically_normal().parent_path();
    const std::string root = fs::absolute(case_dir / ".." / "..").lexically_normal().string();
    // The lexically normal form of a folder keeps a trailing separator after "..": drop it so the
    // entry reads like any other folder path.
    std::string entry = root;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    auto& folders = library_search_list();
    if (std::find(folders.begin(), folders.end(), entry) == folders.end()) folders.insert(folders.begin(), entry);
}

void* load_runtime_library(const std::string& name) {
    // Handles stay open for the rest of the process: a library with a Tk interpreter or with
    // registered C++ types must not be unloaded under its users.
    static std::map<std::string, void*> loaded;
    const std::string file = "lib" + name + ".so";
    std::string looked;
    for (const std::string& folder : library_search_list()) {
        const fs::path candidate = fs::path(folder) / "core" / file;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            looked += (looked.empty() ? "" : "，") + candidate.string();
            continue;
        }
        const std::string key = candidate.string();
        if (auto it = loaded.find(key); it != loaded.end()) return it->second;
        dlerror();
        void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw Failure("无法加载库 " + name + "：" + key + "\n原因：" + (why ? why : "未知错误"));
        }
        loaded.emplace(key, handle);
        return handle;
    }
    throw Failure("未找到库 " + name + "（" + file + "），已查找：" +
                  (looked.empty() ? std::string("（查找列表为空）") : looked));
}

}  // namespace df
