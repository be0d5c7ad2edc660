// The ESRI ASCII grid reader on arbitrary file content.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "grids/gravint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::work_dir() / "grid.txt";
    fuzz::put_file(path, std::string(reinterpret_cast<const char*>(data), size));
    fuzz::expect_own_errors([&] {
        const df::AsciiGrid g = df::read_arc_ascii(path);
        // What the reader hands back is consistent with itself.
        if (g.xo.size() != g.z.cols() || g.yo.size() != g.z.rows())
            fuzz::fail("coordinate vectors do not match the grid");
        if (g.z.size() != g.z.rows() * g.z.cols()) fuzz::fail("grid storage does not match its shape");
        if (!std::isfinite(g.dx) || !std::isfinite(g.dy)) fuzz::fail("non-finite cell size accepted");
    });
    return 0;
}
