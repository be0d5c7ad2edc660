// Test stand-in for the parameter editor: the user cancels.
#include "common/ordered_map.hpp"

extern "C" int coravel_edit_parameters_dialog(const char*, const char*, df::ParameterSet*) { return 0; }
