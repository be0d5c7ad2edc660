// Operations this library is bound to when it loads, though nothing here calls them: the derived
// fields and the Results layout of `paths`. Their addresses sit in a table the compiler must keep,
// so the linker records both libraries as needed and a library without them fails to load, as a
// missing one should.
#include "grids/fields.hpp"
#include "platform/paths/paths.hpp"

namespace df {
namespace {

[[gnu::used]] void* const kBoundAtLoad[] = {
    reinterpret_cast<void*>(&compute_speed),
    reinterpret_cast<void*>(static_cast<Grid (*)(const Grid&, const Grid&, double)>(&compute_impact_kpa)),
    reinterpret_cast<void*>(&get_results_dir),
    reinterpret_cast<void*>(&ensure_output_dirs),
};

}  // namespace
}  // namespace df
