// Writing a file so that it either appears complete or not at all: the content goes to a
// temporary file in the target's folder, which is renamed over the target when complete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace df {

// The temporary name used for a target: same folder, hidden, unique per process and call.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// True when `file` is a temporary that temp_path_for named (for the target `target_name`, or for
// any target when it is empty) and the process that made it no longer exists: it was left by a
// process that was killed while it wrote. Any other name, a user's file above all, is false.
bool is_stale_temporary(const std::filesystem::path& file, const std::string& target_name = {});

// Removes the stale temporaries (is_stale_temporary) in `folder`, in its sub-folders too when
// `recursive`; symbolic links are neither followed nor removed. Returns how many went; a folder
// that cannot be read is skipped.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, bool recursive,
                                     const std::string& target_name = {});

// Writes `content` to `target` atomically. Throws IoError naming the file and the reason of the
// failing call on failure (a full disk reads "磁盘已满"); the temporary file is removed and an
// earlier target stays as it was.
void write_file_atomic(const std::filesystem::path& target, const std::string& content);

// Writes a file piece by piece so that it either appears complete or not at all, as
// write_file_atomic does for content held whole: the pieces go to a temporary file in the
// target's folder, which finish() closes and renames over the target. Failures throw IoError as
// write_file_atomic's; a writer destroyed before finish() (an error on the way) removes the
// temporary and leaves an earlier target as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void finish();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool done_ = false;
};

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
    // Renames the temporary over the target. Throws IoError naming the target and the reason of
    // the failed rename.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool done_ = false;
};

}  // namespace df
