// Solver construction from the case's parameter set.
#include <gtest/gtest.h>
#include <cmath>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {

struct Built {
    std::unique_ptr<Talvo2D> sim;
    std::string console;
};

// Builds on a small inclined plane with a body, in an empty folder (no monitor or supply files).
Built build(const ParameterSet& p) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    Grid z(5, 6), h(5, 6, 0.0);
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 6; ++c) z(r, c) = 50.0 - c;
    h(2, 1) = h(2, 2) = 1.0;
    ConsoleCapture capture;
    Built b;
    b.sim = build_simulator(p, z, h, 5.0, 5.0);
    b.console = capture.text();
    return b;
}

ParameterSet voellmy() {
    return {{"model", Value("voellmy")}, {"rho", Value(1800)}, {"mu", Value(0.2)}, {"xi", Value(500.0)}};
}
ParameterSet coulomb() {
    return {{"model", Value("coulomb")},
            {"rho", Value(2000)},
            {"coh", Value(1500)},
            {"phi", Value(28.0)},
            {"lamb_w", Value(0.3)}};
}
ParameterSet mcv() {
    return {{"model", Value("mcv")}, {"rho", Value(1900)}, {"xi", Value(400.0)}, {"coh", Value(1000)}};
}

}  // namespace

struct ModelCase {
    ParameterSet params;
    const char* model_text;
    const char* expected_model;
};

class ModelChoice : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelChoice, ChoosesTheBranchInAnyLetterCase) {
    ParameterSet p = GetParam().params;
    p.set("model", Value(GetParam().model_text));
    Built b = build(p);
    EXPECT_EQ(b.sim->model, GetParam().expected_model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelChoice,
    ::testing::Values(ModelCase{voellmy(), "voellmy", "voellmy"}, ModelCase{voellmy(), "Voellmy", "voellmy"},
                      ModelCase{voellmy(), "VOELLMY", "voellmy"}, ModelCase{coulomb(), "Coulomb", "coulomb"},
                      ModelCase{coulomb(), "COULOMB", "coulomb"}, ModelCase{mcv(), "mcv", "mcv"},
                      ModelCase{mcv(), "MCV", "mcv"}),
    [](const ::testing::TestParamInfo<ModelCase>& case_info) { return std::string(case_info.param.model_text); });

TEST(BuildSimulator, VoellmyPassesItsValuesAsTheFileGivesThem) {
    Built b = build(voellmy());
    EXPECT_EQ(b.sim->rho, Value(1800));
    EXPECT_EQ(b.sim->params.at("mu"), Value(0.2));
    EXPECT_EQ(b.sim->params.at("xi"), Value(500.0));
    EXPECT_NE(b.console.find("阻力模型选择: voellmy 参数: {'mu': 0.2, 'xi': 500.0}"), std::string::npos) << b.console;
}

TEST(BuildSimulator, CoulombWithoutRainKeysHasRainOff) {
    Built b = build(coulomb());
    EXPECT_EQ(b.sim->model, "coulomb");
    EXPECT_FALSE(b.sim->rain_cfg.enabled);
    EXPECT_EQ(b.sim->rain_cfg.intensity, 0.0);
    EXPECT_EQ(b.sim->params.at("coh"), Value(1500));
    EXPECT_EQ(b.sim->params.at("lamb_w"), Value(0.3));
}

TEST(BuildSimulator, CoulombRainValuesAreConverted) {
    ParameterSet p = coulomb();
    p.set("rain", Value(1.9));
    p.set("rain_intensity", Value("12.5"));
    p.set("rain_duration", Value(600));
    p.set("alpha_u", Value(0.5));
    p.set("alpha_phi", Value(0.25));
    Built b = build(p);
    EXPECT_TRUE(b.sim->rain_cfg.enabled);
    EXPECT_EQ(b.sim->rain_cfg.intensity, 12.5);
    EXPECT_EQ(b.sim->rain_cfg.duration, 600.0);
    EXPECT_EQ(b.sim->rain_cfg.alpha_u, 0.5);
    EXPECT_EQ(b.sim->rain_cfg.alpha_phi, 0.25);
}

TEST(BuildSimulator, McvTakesItsOwnValuesAndTheSolverDefaultsOtherwise) {
    ParameterSet p = mcv();
    p.set("D0", Value(0.05));
    p.set("mu_max", Value(0.3));
    p.set("alpha", Value(3));
    p.set("w", Value("0.7"));
    Built b = build(p);
    ASSERT_EQ(b.sim->model, "mcv");
    const ParameterSet& sp = b.sim->params;
    EXPECT_EQ(sp.at("xi"), Value(400.0));
    EXPECT_EQ(sp.at("coh"), Value(1000));
    EXPECT_EQ(sp.at("D0").as_double(), 0.05);
    EXPECT_EQ(sp.at("mu_max").as_double(), 0.3);
    EXPECT_EQ(sp.at("alpha").as_double(), 3.0);
    EXPECT_EQ(sp.at("w").as_double(), 0.7);
    // Not in the file: the solver's own defaults.
    EXPECT_EQ(sp.at("Dmin").as_double(), 0.002);
    EXPECT_EQ(sp.at("frag_rate").as_double(), 0.05);
    EXPECT_EQ(sp.at("mu_min").as_double(), 0.1);
    EXPECT_EQ(sp.at("u0").as_double(), 10.0);
    EXPECT_EQ(sp.at("r").as_double(), 0.1);
}

struct MissingCase {
    ParameterSet params;
    const char* removed;
};

class MissingRequiredKey : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingRequiredKey, IsAMissingKeyErrorNamingIt) {
    ParameterSet p = GetParam().params;
    p.erase(GetParam().removed);
    try {
        build(p);
        FAIL() << "built without " << GetParam().removed;
    } catch (const MissingKey& e) {
        EXPECT_EQ(e.key(), GetParam().removed);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingRequiredKey,
                         ::testing::Values(MissingCase{voellmy(), "model"}, MissingCase{voellmy(), "rho"},
                                           MissingCase{voellmy(), "mu"}, MissingCase{voellmy(), "xi"},
                                           MissingCase{coulomb(), "coh"}, MissingCase{coulomb(), "phi"},
                                           MissingCase{coulomb(), "lamb_w"}, MissingCase{mcv(), "rho"},
                                           MissingCase{mcv(), "xi"}, MissingCase{mcv(), "coh"}),
                         [](const ::testing::TestParamInfo<MissingCase>& case_info) {
                             return case_info.param.params.at("model").as_text() + "_" + case_info.param.removed;
                         });

TEST(BuildSimulator, EachModelBuildsWithoutTheOtherModelsKeys) {
    EXPECT_NO_THROW(build(voellmy()));  // no coh, phi, lamb_w
    EXPECT_NO_THROW(build(coulomb()));  // no mu, xi
    EXPECT_NO_THROW(build(mcv()));      // no mu, phi, lamb_w
}

struct BadValueCase {
    const char* key;
    Value value;
};

class BadValue : public ::testing::TestWithParam<BadValueCase> {};

// A value of the wrong kind ends the case with an invalid-value error naming the key, the rain
// values included for a Voellmy case (they are read for every model).
TEST_P(BadValue, IsAnInvalidValueNamingTheKey) {
    ParameterSet p = voellmy();
    p.set(GetParam().key, GetParam().value);
    try {
        build(p);
        FAIL() << "built with a bad " << GetParam().key;
    } catch (const InvalidValue& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().key), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadValue,
    ::testing::Values(BadValueCase{"rain_intensity", Value("heavy")}, BadValueCase{"rain", Value("1.5")},
                      BadValueCase{"rain", Value(std::nan(""))}, BadValueCase{"alpha_phi", Value("")},
                      BadValueCase{"rho", Value("dense")}, BadValueCase{"mu", Value("")},
                      BadValueCase{"h_dry", Value("dry")}, BadValueCase{"open_boundary", Value("yes")},
                      // The solver computes with them: only finite numbers.
                      BadValueCase{"mu", Value(std::nan(""))}, BadValueCase{"xi", Value(INFINITY)},
                      BadValueCase{"rho", Value(-INFINITY)}, BadValueCase{"rain_intensity", Value("nan")},
                      BadValueCase{"alpha_u", Value("-Infinity")}, BadValueCase{"rain_duration", Value(std::nan(""))}),
    [](const ::testing::TestParamInfo<BadValueCase>& case_info) {
        return std::string(case_info.param.key) + "_" + std::to_string(case_info.index);
    });

TEST(BuildSimulator, UnknownModelIsRefusedNamingIt) {
    ParameterSet p = coulomb();
    p.set("model", Value("bingham"));
    try {
        build(p);
        FAIL();
    } catch (const InvalidValue& e) {
        EXPECT_NE(std::string(e.what()).find("bingham"), std::string::npos);
    }
}
