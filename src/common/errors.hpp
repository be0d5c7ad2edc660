// The error kinds the system raises. Messages carry the user-facing (Chinese) text.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace df {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad input: a value, a shape or a file content that cannot be used.
class InvalidValue : public Error {
public:
    using Error::Error;
};

// A file, folder or raster that should be there and is not.
class NotFound : public Error {
public:
    using Error::Error;
};

// An operation that could not be carried out (a folder that cannot be deleted, a library that
// cannot be loaded, a write that failed).
class Failure : public Error {
public:
    using Error::Error;
};

// A required key absent from a header or a mapping. what() is the key itself.
class MissingKey : public Error {
public:
    explicit MissingKey(const std::string& key) : Error(key), key_(key) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// An operating-system level input/output error (open, read, write, rename).
class IoError : public Error {
public:
    using Error::Error;
};

// ---------------------------------------------------------------- reasons of failed calls

// The reason of a failed system call as messages show it: the system's text, with a plain
// "磁盘已满" in front for a full disk (ENOSPC) and "磁盘配额已满" for an exhausted quota (EDQUOT).
std::string reason_text(int errnum);
std::string reason_text(const std::error_code& ec);

// True when the file system that holds `path` (or its nearest existing folder) has no room
// left for a block of data.
bool no_space_left(const std::filesystem::path& path);

// The reason of a failed write of `file` for its message. `errnum` is errno as the failing call
// left it (0 when unknown); `detail` is what a library that wrote for us says (cairo, GDAL, libgd,
// libxlsxwriter), empty when nothing. A full disk reads "磁盘已满" whether errno says so or the
// file system is found full (libraries do not always keep errno); otherwise the detail, else
// errno's text, else "原因未知".
std::string write_failure_reason(const std::filesystem::path& file, int errnum, const std::string& detail = {});

// "无法写入文件：<file>（<reason>）" as an IoError.
IoError write_error(const std::filesystem::path& file, const std::string& reason);

}  // namespace df
