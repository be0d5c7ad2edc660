// Test stand-in for the parameter editor that holds the run inside the dialog until the test
// lets it go: it opens the FIFO "entered" of the case folder for writing (the test's reader sees
// that the run is in the dialog), then waits for the FIFO "gate" to be opened and closed by the
// test, then "saves" like the plain stand-in.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "common/ordered_map.hpp"

extern "C" int coravel_edit_parameters_dialog(const char* param_file, const char*, df::ParameterSet* out) {
    if (!std::filesystem::exists(param_file)) return 0;
    const int entered = ::open("entered", O_WRONLY);
    if (entered >= 0) ::close(entered);
    const int gate = ::open("gate", O_RDONLY);
    if (gate >= 0) {
        char c;
        while (::read(gate, &c, 1) > 0) {
        }
        ::close(gate);
    }
    if (out) out->set("saved", df::Value(1));
    return 1;
}
