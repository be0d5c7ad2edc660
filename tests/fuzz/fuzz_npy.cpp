// The ".npy" cache reader: decode on arbitrary bytes; every array it accepts re-encodes to bytes
// that decode to the same array and encode again to the same bytes. The two cache loaders run on
// the same bytes as a file.
#include <cstdint>
#include <string>

#include "builder/caches.hpp"
#include "fuzz_support.hpp"

namespace npy = df::builder::npy;

namespace {

bool same_array(const npy::Array& a, const npy::Array& b) {
    return a.descr == b.descr && a.fortran_order == b.fortran_order && a.shape == b.shape && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::expect_own_errors([&] {
        const npy::Array a = npy::decode(bytes);
        if (a.fortran_order) return;  // encode writes C order only
        const std::string once = npy::encode(a.descr, a.shape, a.data);
        const npy::Array b = npy::decode(once);
        if (!same_array(a, b)) fuzz::fail("an accepted array decodes differently after encoding");
        if (npy::encode(b.descr, b.shape, b.data) != once) fuzz::fail("an array re-encodes differently");
    });
    const auto path = fuzz::work_dir() / "cache.npy";
    fuzz::put_file(path, bytes);
    fuzz::expect_own_errors([&] { (void)df::builder::load_mask(path); });
    fuzz::expect_own_errors([&] { (void)df::builder::load_polygon(path); });
    return 0;
}
