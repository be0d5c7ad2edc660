// The C entry that the case runner binds with dlsym.

#include "report/peltane.hpp"
#include "report/peltane_entry.hpp"

extern "C" int peltane_build_index(const char* results_dir, const char* out_name, std::string* out_path) {
    const std::string page = df::build_index(results_dir ? results_dir : "Results", out_name ? out_name : "index.html");
    if (out_path) *out_path = page;
    return 1;
}
