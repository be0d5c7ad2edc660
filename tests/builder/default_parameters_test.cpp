// The parameter file installed beside the case builder, which copies it into every new case.
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "editor/coravel.hpp"
#include "support/test_support.hpp"

namespace {

// The values of the demonstration case, which a new case starts from.
struct Expected {
    const char* name;
    df::Value value;
};

// Integers and doubles are built with distinct types because the test compares each value's kind
// as well as its text: rho is the integer 1800, xi the double 500.0.
const Expected kValues[] = {
    {"model", df::Value(std::string("voellmy"))},
    {"rho", df::Value(std::int64_t{1800})},
    {"mu", df::Value(0.2)},
    {"xi", df::Value(500.0)},
    {"coh", df::Value(std::int64_t{2000})},
    {"phi", df::Value(30.0)},
    {"lamb_w", df::Value(0.0)},
    {"rain", df::Value(std::int64_t{0})},
    {"rain_intensity", df::Value(0.0)},
    {"rain_duration", df::Value(0.0)},
    {"alpha_u", df::Value(0.0)},
    {"alpha_phi", df::Value(0.0)},
    {"tall", df::Value(40.0)},
    {"output_interval", df::Value(5.0)},
    {"dt", df::Value(0.1)},
    {"cfl", df::Value(0.3)},
};

}  // namespace

// Reading and rewriting the installed file must give back its exact bytes, both as text from
// _parameters_file_text and as a file from _write_parameters_txt.
TEST(DefaultParameters, ReadBackItIsByteForByteWhatTheDialogWrites) {
    const std::string text = testsupport::read_text(DEFAULT_PARAMETERS_FILE);
    const df::ParameterSet params = df::read_parameters(DEFAULT_PARAMETERS_FILE);
    EXPECT_EQ(df::_parameters_file_text(params), text);

    testsupport::TempDir tmp;
    const std::string saved = (tmp / "parameters.txt").string();
    df::_write_parameters_txt(saved, params);
    EXPECT_EQ(testsupport::read_text(saved), text);
}

TEST(DefaultParameters, HoldsEveryKnownParameterWithTheDemonstrationValues) {
    const df::ParameterSet params = df::read_parameters(DEFAULT_PARAMETERS_FILE);
    std::size_t known = 0;
    // The expected count is the number of names over all GROUPS, so the file may hold no parameter
    // beyond those the groups list.
    for (const auto& group : df::GROUPS) known += group.names.size();
    EXPECT_EQ(params.size(), known);
    for (const auto& e : kValues) {
        SCOPED_TRACE(e.name);
        const df::Value* v = params.find(e.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind(), e.value.kind());
        // Values are compared through their written form, so doubles are not compared bit for bit.
        EXPECT_EQ(df::_format_value(*v), df::_format_value(e.value));
    }
}
