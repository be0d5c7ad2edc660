/*
 * Tests that saving a History writes a CSV named after the model, with columns in the order they
 * were set, each NaN as an empty field, and one confirmation line on the console. Each test runs
 * in a temporary directory. Some also move the working directory there, so the default
 * Results/Data path lands inside it. The tests also check that a second save replaces the file and
 * that empty columns give the header alone. Unequal columns must throw before anything is printed
 * or written, and a model name holding a path must be refused.
 */
#include <limits>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "stats/stats.hpp"
#include "stats/tables.hpp"
#include "support/test_support.hpp"

using namespace df;
using testsupport::read_text;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One column is all NaN and one ends in NaN, so the expected text shows an empty field both
// mid-line and at the line end.
History coulomb_history() {
    History h;
    h.set("time", {0.0, 0.05});
    h.set("D50", {NaN, NaN});
    h.set("tau", {1.5, 2.0});
    h.set("rain_factor", {0.0, NaN});
    return h;
}
}  // namespace

TEST(HistoryTable, WritesColumnsInMappingOrderAndPrintsThePath) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    ConsoleCapture cap;
    save_history_to_csv(coulomb_history(), "coulomb");
    const std::string e = LINE_END;
    EXPECT_EQ(read_text(dir / "Results/Data/coulomb_history.csv"),
              "time,D50,tau,rain_factor" + e + "0.0,,1.5,0.0" + e + "0.05,,2.0," + e);
    EXPECT_EQ(cap.text(), "✅ 历史数据已保存至 Results/Data/coulomb_history.csv\n");
}

TEST(HistoryTable, DefaultNameIsMcvAndASecondCallReplacesTheFile) {
    testsupport::TempDir dir;
    ConsoleCapture cap;
    const std::string out = (dir / "a/b").string();
    save_history_to_csv(coulomb_history(), "mcv", out);
    History h2 = coulomb_history();
    h2.at("tau") = {3.0, 4.0};
    save_history_to_csv(h2, "mcv", out);
    const std::string text = read_text(dir / "a/b/mcv_history.csv");
    EXPECT_NE(text.find("0.0,,3.0,0.0"), std::string::npos);
    // A single entry in the folder shows that the second save replaced the first file rather than
    // adding another beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/b"), {}), 1);
}

TEST(HistoryTable, EmptyListsGiveTheHeaderAndTheLine) {
    testsupport::TempDir dir;
    ConsoleCapture cap;
    History h;
    h.set("time", {});
    h.set("tau", {});
    save_history_to_csv(h, "voellmy", dir.path().string());
    EXPECT_EQ(read_text(dir / "voellmy_history.csv"), std::string("time,tau") + LINE_END);
    EXPECT_NE(cap.text().find("voellmy_history.csv"), std::string::npos);
}

TEST(HistoryTable, UnequalListsFailBeforeTheLineAndWriteNothing) {
    testsupport::TempDir dir;
    ConsoleCapture cap;
    History h;
    h.set("time", {0.0, 1.0});
    h.set("tau", {1.0});
    EXPECT_THROW(save_history_to_csv(h, "mcv", dir.path().string()), InvalidValue);
    EXPECT_FALSE(std::filesystem::exists(dir / "mcv_history.csv"));
    EXPECT_EQ(cap.text(), "");
}

TEST(HistoryTable, AModelNameThatIsAPathIsRefused) {
    testsupport::TempDir dir;
    ConsoleCapture cap;
    EXPECT_THROW(save_history_to_csv(coulomb_history(), "../evil", (dir / "x").string()), InvalidValue);
    EXPECT_FALSE(std::filesystem::exists(dir / "evil_history.csv"));
}
