// Small helpers for code that calls GDAL (header only: users link GDAL themselves).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <cpl_error.h>
#include <gdal.h>

namespace df::gdal {

// Registers GDAL's drivers once per process.
inline void ensure_registered() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Keeps GDAL's own messages off the console while it lives; the last message goes into the
// errors we raise instead (last_message).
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

struct DatasetCloser {
    void operator()(void* ds) const {
        if (ds) GDALClose(static_cast<GDALDatasetH>(ds));
    }
};
// An open dataset, closed when it goes.
using Dataset = std::unique_ptr<void, DatasetCloser>;

}  // namespace df::gdal
