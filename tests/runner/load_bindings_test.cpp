// Loading a library loads every library it is bound to, whether or not a call reaches it: the
// chain that the case runner pulls in when it loads. Each library is loaded in a child process
// of its own, so that one case never sees the libraries another case loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Binding {
    std::string library;            // file name stem in core/ ("quillan" for libquillan.so)
    std::vector<std::string> deps;  // stems that must be loaded with it
};

// Test names show the library alone.
void PrintTo(const Binding& b, std::ostream* os) { *os << b.library; }

std::string file_of(const std::string& stem) { return "lib" + stem + ".so"; }

// Runs in the child: loads the library from core/ and ends with 0 when every bound library is
// loaded too, else names the first one missing.
void load_and_check(const Binding& b) {
    const std::string path = std::string(RUNOUT_CORE_DIR) + "/" + file_of(b.library);
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::_Exit(2);
    }
    for (const std::string& dep : b.deps) {
        if (!dlopen(file_of(dep).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            std::fprintf(stderr, "not loaded with %s: %s\n", b.library.c_str(), dep.c_str());
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

class LoadBindings : public ::testing::TestWithParam<Binding> {};

TEST_P(LoadBindings, LoadingTheLibraryLoadsEveryLibraryItIsBoundTo) {
    EXPECT_EXIT(load_and_check(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Layout, LoadBindings,
                         ::testing::Values(Binding{"hollin", {"gravint"}},
                                           Binding{"stats", {"fields", "orvath", "runout_paths"}},
                                           Binding{"tessily", {"fields", "orvath", "runout_paths"}},
                                           Binding{"quillan",
                                                   {"stats", "tessily", "zephane", "lumbrel", "orvath", "fields",
                                                    "runout_paths", "runout_overlay", "quillan_config"}},
                                           Binding{"coravel", {"runout_config"}},
                                           Binding{"sundrel",
                                                   {"talvo", "hollin", "gravint", "stats", "quillan", "tessily",
                                                    "zephane", "lumbrel", "orvath", "fields", "runout_config",
                                                    "quillan_config", "visualize", "runout_paths", "runout_overlay"}}),
                         [](const ::testing::TestParamInfo<Binding>& case_info) { return case_info.param.library; });

}  // namespace
