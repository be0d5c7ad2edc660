// Test stand-in for the parameter editor: "saves" at once when the file is there (the file is
// left as it is), and reports a missing file like the real dialog (returns 0).
#include <filesystem>

#include "common/ordered_map.hpp"

extern "C" int coravel_edit_parameters_dialog(const char* param_file, const char*, df::ParameterSet* out) {
    if (!std::filesystem::exists(param_file)) return 0;
    if (out) out->set("saved", df::Value(1));
    return 1;
}
