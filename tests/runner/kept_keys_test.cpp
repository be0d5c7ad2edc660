// Keys of a case file that the parameter dialog has no row for reach the solver after a save
// through the dialog, with comment lines beside them: the dialog's save writes them back, the
// run reads the file again and builds the solver from it.
#include <gtest/gtest.h>

#include "common/console.hpp"
#include "config/config.hpp"
#include "editor/coravel.hpp"
#include "editor/editor_model.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;

namespace {

// Saves the file as the dialog does when it is opened and saved without a change.
void save_unchanged(const std::string& path) {
    const std::vector<ParameterLine> file_lines = read_parameter_lines(path);
    const ParameterSet loaded = read_parameters(path);
    const auto layout = editor::build_layout(loaded);
    OrderedMap<std::string> rows;
    for (const auto& g : layout)
        for (const auto& r : g.rows) rows.set(r.key, r.initial);
    const auto out = editor::save_parameters(path, loaded, editor::type_map_of(layout), rows, _kept_lines(file_lines));
    ASSERT_TRUE(out.saved) << out.message;
}

std::unique_ptr<Talvo2D> build_from(const std::string& path, const testsupport::TempDir& dir) {
    testsupport::ScopedCwd cwd(dir.path());
    Grid z(5, 6), h(5, 6, 0.0);
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 6; ++c) z(r, c) = 50.0 - static_cast<double>(c);
    h(2, 1) = h(2, 2) = 1.0;
    ConsoleCapture quiet;
    return build_simulator(read_parameters(path), z, h, 5.0, 5.0);
}

}  // namespace

TEST(KeptKeys, McvConstantsOfTheFileReachTheSolverAfterADialogSave) {
    testsupport::TempDir dir;
    const std::string path = (dir / "parameters.txt").string();
    testsupport::write_text(path,
                            "# calibrated on the 2019 event\nD0 = 0.123\n"
                            "# ===== 模型与通用参数 =====\nmodel = mcv\nrho = 1800\n\n"
                            "# ===== Voellmy 参数 =====\nmu = 0.2\nxi = 500.0\n\n"
                            "# ===== Mohr\xE2\x80\x93"
                            "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
                            "# ===== 降雨机制 =====\nrain = 0\nrain_intensity = 0.0\nrain_duration = 0\n"
                            "alpha_u = 0.0\nalpha_phi = 0.0\n\n"
                            "# ===== 模拟控制 =====\ntall = 10\noutput_interval = 1.0\ndt = 0.01\ncfl = 0.3\n\n"
                            "mu_min = 0.05\n# alpha = 5.0 gave too long a runout\nalpha = 7.5\nh_dry = 1e-3\n");
    save_unchanged(path);
    // The notes stay in the file, which the run reads as before.
    const std::string saved = testsupport::read_text(path);
    EXPECT_NE(saved.find("\n# calibrated on the 2019 event\nD0 = 0.123\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n# alpha = 5.0 gave too long a runout\nalpha = 7.5\n"), std::string::npos) << saved;
    const auto sim = build_from(path, dir);
    // The file's values, not the solver's defaults (D0 0.02, mu_min 0.1, alpha 5.0).
    EXPECT_EQ(sim->params.at("D0"), Value(0.123));
    EXPECT_EQ(sim->params.at("mu_min"), Value(0.05));
    EXPECT_EQ(sim->params.at("alpha"), Value(7.5));
    EXPECT_EQ(read_parameters(path).at("h_dry"), Value(1e-3));
}
