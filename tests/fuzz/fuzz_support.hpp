// Shared pieces of the fuzz harnesses: a private working folder, file helpers and the rule that
// only the project's own error kinds may leave a reader.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.hpp"

namespace fuzz {

// A folder of this process's own under the system's temporary folder, made once and made the
// current directory (the solver reads its optional files from there).
inline const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "runout_fuzz_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::filesystem::current_path(tmpl);
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

inline void drop_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A finding: prints what went wrong and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::abort();
}

// Runs `body`; the project's own errors are expected answers to bad input, anything else
// thrown is a finding.
template <class F>
void expect_own_errors(F&& body) {
    try {
        body();
    } catch (const df::Error&) {
    } catch (const std::exception& e) {
        fail(std::string("foreign exception: ") + typeid(e).name() + ": " + e.what());
    } catch (...) {
        fail("foreign exception of unknown type");
    }
}

}  // namespace fuzz
