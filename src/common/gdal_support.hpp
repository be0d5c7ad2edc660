// The one way the system reaches GDAL: driver registration, the owning dataset type, opening a
// raster with the system's errors, and a guard that keeps GDAL's own messages off the console.
// Header only, so the DEM program can use it without loading a project library; targets that
// include it link `runout_gdal`, which brings GDAL itself.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "common/errors.hpp"

namespace df::gdal {

// An open dataset, closed when it goes.
using Dataset = GDALDatasetUniquePtr;

// Registers GDAL's drivers once per process.
inline void ensure_registered() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Keeps GDAL's own messages off the console while it lives and starts with no pending error; the
// last message goes into the errors the system raises instead (last_message).
class Quiet {
public:
    Quiet() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~Quiet() { CPLPopErrorHandler(); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// GDAL's last error message, or `fallback` when it has none.
inline std::string last_message(const std::string& fallback = "未知错误") {
    const char* m = CPLGetLastErrorMsg();
    return (m && *m) ? std::string(m) : fallback;
}

// True when GDAL's last error is a failure (not a warning).
inline bool failed() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }

// Opens the raster at `path` for reading. A path where nothing exists is NotFound, any other
// failure IoError; the message is `lead`, "：", the path and GDAL's reason in brackets.
inline Dataset open_raster(const std::string& path, std::string_view lead = "无法打开栅格") {
    ensure_registered();
    Quiet quiet;
    Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
    if (ds) return ds;
    const std::string msg = std::string(lead) + "：" + path + "（" + last_message() + "）";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw NotFound(msg);
    throw IoError(msg);
}

// Closes a dataset that was written. False when GDAL reported a failure while flushing it; the
// reason is then last_message().
inline bool close_written(Dataset& ds) {
    CPLErrorReset();
    ds.reset();
    return !failed();
}

}  // namespace df::gdal
