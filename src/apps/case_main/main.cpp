// The case entry: copied into every case folder, it runs the case of the folder it lies in.
// The libraries are found in core/ of the root two levels above the case folder.

#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "runner/sundrel.hpp"

namespace {

// The path of this program as the system started it.
std::string own_path(const char* argv0) {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) break;
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
    return argv0 ? argv0 : "main";
}

}  // namespace

int main(int /*argc*/, char** argv) {
    try {
        // A report page that could not be written has said so with its own line; the run's
        // other outputs stand, but the run did not give all it should.
        return df::run_case(own_path(argv[0])).report_failed ? 1 : 0;
    } catch (const std::bad_alloc&) {
        df::print_line("❌ 算例运行失败：内存不足（无法再分配内存）");
    } catch (const df::MissingKey& e) {
        // A key missing from the parameter set carries only the key; other readers (a grid
        // header) carry a message of their own that names their file.
        const std::string what = e.what();
        df::print_line("❌ 算例运行失败：" + (what == e.key() ? "缺少参数 " + e.key() : what));
    } catch (const std::exception& e) {
        df::print_line("❌ 算例运行失败：" + std::string(e.what()));
    } catch (...) {
        df::print_line("❌ 算例运行失败：未知错误");
    }
    return 1;
}
