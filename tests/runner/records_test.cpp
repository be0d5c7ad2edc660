// The run records of the time loop against whole copies of the grids taken at the same steps, on
// a grid with no-data cells, source supply and monitor points: the records read back bit for bit
// as the copies, and the frames written from them are the same files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "post/tessily.hpp"
#include "post_fixture.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kRows = 24, kCols = 36;

bool bitwise_equal(const Grid& a, const Grid& b) {
    return a.same_shape(b) && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::string bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A valley falling to the east, a body near its upper end that is also the supplied area, a
// block of no-data cells, and far from the flow a cell of negative thickness (the supply's floor
// at 0 changes it at the first step) and one of negative zero.
struct ValleyCase {
    Grid z = Grid(kRows, kCols), h = Grid(kRows, kCols, 0.0);
    ValleyCase() {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const double y = (r - (kRows - 1) / 2.0) * 5.0;
                z(r, c) = 200.0 - 2.5 * c + 0.02 * y * y;
            }
        for (int r = 10; r < 14; ++r)
            for (int c = 3; c < 7; ++c) h(r, c) = 2.0;
        for (int r = 0; r < 4; ++r)
            for (int c = 28; c < 33; ++c) z(r, c) = h(r, c) = NaN;
        h(22, 34) = -0.5;
        h(1, 1) = -0.0;
    }
};

std::unique_ptr<Talvo2D> make_solver(const ValleyCase& v) {
    TalvoOptions o;
    o.model = "voellmy";
    o.mu = 0.1;
    o.xi = 300;
    return std::make_unique<Talvo2D>(v.z, v.h, 5.0, 5.0, o);
}

struct WholeCopies {
    std::vector<Grid> h, uh, vh;
    std::vector<double> t;
};

// The loop's record rule, stepping by hand and copying the whole grids; after every step the
// three grids equal the state before the run outside the solver's changed box.
WholeCopies run_with_whole_copies(Talvo2D& sim, double tall, double dt, double cfl, double interval) {
    const Grid h0 = sim.h, uh0 = sim.uh, vh0 = sim.vh;
    sim.reset_changed_box();
    WholeCopies out;
    double t = 0.0, next = 0.0;
    while (t < tall) {
        const std::optional<double> r = sim.step(dt, cfl);
        if (!r || sim.reach_boundary) break;
        const GridBox box = sim.changed_box();
        for (int i = 0; i < kRows; ++i)
            for (int j = 0; j < kCols; ++j) {
                const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
                if (ui >= box.i0 && ui < box.i1 && uj >= box.j0 && uj < box.j1) continue;
                EXPECT_EQ(std::memcmp(&sim.h(ui, uj), &h0(ui, uj), sizeof(double)), 0) << i << "," << j;
                EXPECT_EQ(std::memcmp(&sim.uh(ui, uj), &uh0(ui, uj), sizeof(double)), 0) << i << "," << j;
                EXPECT_EQ(std::memcmp(&sim.vh(ui, uj), &vh0(ui, uj), sizeof(double)), 0) << i << "," << j;
            }
        t = t + *r;
        if (t >= next) {
            out.h.push_back(sim.h);
            out.uh.push_back(sim.uh);
            out.vh.push_back(sim.vh);
            out.t.push_back(t);
            next = next + interval;
        }
    }
    return out;
}

class RunRecords : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_.path());
        testsupport::write_text("monitor_points.txt", "12 5\n12 20\n30 30\n");
        testsupport::write_text("source_supply.txt", "source supply\ntime(s) thickness(mm)\n----\n0 40\n3 10\n");
        ConsoleCapture quiet;
        const ValleyCase v;
        boxed_ = make_solver(v);
        init_records(*boxed_);
        times_ = run_simulation(*boxed_, kTall, kDt, kCfl, kInterval);
        whole_solver_ = make_solver(v);
        whole_ = run_with_whole_copies(*whole_solver_, kTall, kDt, kCfl, kInterval);
    }

    static constexpr double kTall = 6.0, kDt = 0.2, kCfl = 0.4, kInterval = 0.5;
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    std::unique_ptr<Talvo2D> boxed_, whole_solver_;
    std::vector<double> times_;
    WholeCopies whole_;
};

}  // namespace

TEST_F(RunRecords, ReadBitForBitAsWholeCopiesTakenAtTheSameSteps) {
    ASSERT_TRUE(boxed_->use_source_supply);
    ASSERT_EQ(boxed_->monitor_points.size(), 3u);
    ASSERT_GE(times_.size(), 10u);
    ASSERT_EQ(times_, whole_.t);
    ASSERT_EQ(boxed_->h_record.size(), times_.size());
    ASSERT_EQ(boxed_->uh_record.size(), times_.size());
    ASSERT_EQ(boxed_->vh_record.size(), times_.size());
    for (std::size_t i = 0; i < times_.size(); ++i) {
        EXPECT_TRUE(bitwise_equal(boxed_->h_record[i], whole_.h[i])) << "h, record " << i;
        EXPECT_TRUE(bitwise_equal(boxed_->uh_record[i], whole_.uh[i])) << "uh, record " << i;
        EXPECT_TRUE(bitwise_equal(boxed_->vh_record[i], whole_.vh[i])) << "vh, record " << i;
    }
    // The flow moved and the floor at 0 reached the far cell: the records are not all alike.
    EXPECT_FALSE(bitwise_equal(whole_.h.front(), whole_.h.back()));
    EXPECT_EQ(whole_.h.front()(22, 34), 0.0);
    // The monitor samples of both runs agree too (the same steps were taken).
    EXPECT_EQ(boxed_->monitor_log.find("point_1")->h, whole_solver_->monitor_log.find("point_1")->h);
}

TEST_F(RunRecords, FramesWrittenFromTheRecordsAreTheFilesOfTheWholeCopies) {
    posttest::write_dem("z_dem.tif", kRows, kCols);
    const std::vector<double> xo = posttest::xo_of(kCols), yo = posttest::yo_of(kRows);
    ConsoleCapture quiet;
    for (const char* which : {"records", "copies"}) {
        const bool from_records = std::string(which) == "records";
        for (std::size_t i = 0; i < times_.size(); i += 3) {
            const Grid h = from_records ? boxed_->h_record[i] : whole_.h[i];
            const Grid uh = from_records ? boxed_->uh_record[i] : whole_.uh[i];
            const Grid vh = from_records ? boxed_->vh_record[i] : whole_.vh[i];
            const fs::path out = fs::path(which);
            export_thickness_frame(h, times_[i], xo, yo, (out / "Depth").string(), false);
            export_velocity_frame(h, uh, vh, times_[i], xo, yo, (out / "Velocity").string(), false);
            export_impact_frame(h, uh, vh, boxed_->rho, times_[i], xo, yo, (out / "Impact").string(), false);
        }
    }
    std::size_t compared = 0;
    for (const auto& e : fs::recursive_directory_iterator("records")) {
        if (!e.is_regular_file()) continue;
        const fs::path twin = fs::path("copies") / fs::relative(e.path(), "records");
        ASSERT_TRUE(fs::exists(twin)) << twin;
        EXPECT_TRUE(bytes_of(e.path()) == bytes_of(twin)) << e.path();
        ++compared;
    }
    // Three categories of PNG, GeoTIFF and ESRI ASCII frames.
    EXPECT_EQ(compared, 9 * ((times_.size() + 2) / 3));
}
