// Writing a file so that it either appears complete or not at all: the content goes to a
// temporary file in the target's folder, which is renamed over the target when complete.
#pragma once

#include <filesystem>
#include <string>

namespace df {

// The temporary name used for a target: same folder, hidden, unique per process and call.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `content` to `target` atomically. Throws IoError naming the file on failure; the
// temporary file is removed and an earlier target stays as it was.
void write_file_atomic(const std::filesystem::path& target, const std::string& content);

// Scoped temporary path for writers that need a real file name (GDAL, libxlsxwriter, libgd):
// write to path(), then commit(); without commit() the temporary is removed.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    // Renames the temporary over the target. Throws IoError on failure.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool done_ = false;
};

}  // namespace df
