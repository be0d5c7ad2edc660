// Post-processing on several threads: the same files with the same content and the same console
// lines as one call after another; GIF frames made from the drawn pictures equal those decoded
// from the PNG files; a GIF that cannot be written says why and leaves nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "plot/plot.hpp"
#include "post/post_fixture.hpp"
#include "post/quillan_steps.hpp"
#include "post/tessily.hpp"
#include "post/zephane.hpp"
#include "post/zephane_frames.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace {

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `root`, by relative path, with its content (the workbook, which carries its
// time of writing, by its presence only).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        out[rel] = e.path().extension() == ".xlsx" ? std::string("(workbook)") : bytes_of(e.path());
    }
    return out;
}

struct Outcome {
    std::map<std::string, std::string> files;
    std::string console;
    std::size_t kept_frames = 0;
};

// Records whose times share frame numbers (1.2 and 1.7, 3.0 and 3.4), so that the later record
// must win in every category, and one frame number of its own.
const std::vector<double> kTimes{0.5, 1.2, 1.7, 2.0, 3.0, 3.4, 4.9};

Outcome run_case(unsigned threads, bool keep_frames) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    const int rows = 6, cols = 8;
    write_dem(tmp / "z_dem.tif", rows, cols);
    auto sim = make_sim(rows, cols, kTimes);
    sim->monitor_log.set("point_1", MonitorSeries{{0.0, 0.1}, {1.2, 1.1}, {0.0, 0.5}, {0.0, 0.275}});
    GifFrameStore frames;
    const QuillanSteps steps = quillan_default_steps(threads, keep_frames ? &frames : nullptr);
    Outcome out;
    {
        ConsoleCapture capture;
        run_quillan_with(steps, *sim, xo_of(cols), yo_of(rows), kTimes, Settings{});
        out.console = capture.text();
    }
    out.files = tree(tmp / "Results");
    out.kept_frames = frames.size();
    return out;
}

}  // namespace

struct PoolCase {
    const char* name;
    unsigned threads;
    bool keep_frames;
};

class PoolSizes : public ::testing::TestWithParam<PoolCase> {
protected:
    static const Outcome& serial() {
        static const Outcome o = run_case(1, false);
        return o;
    }
};

TEST_P(PoolSizes, SameFilesSameContentSameConsoleAsOneAfterAnother) {
    const Outcome& ref = serial();
    const Outcome got = run_case(GetParam().threads, GetParam().keep_frames);
    ASSERT_FALSE(ref.files.empty());
    EXPECT_TRUE(ref.files.count("Depth/png/thickness_0001.png"));
    EXPECT_TRUE(ref.files.count("Data/flowmark/flow_markers_0003.png"));
    std::vector<std::string> ref_names, got_names;
    for (const auto& kv : ref.files) ref_names.push_back(kv.first);
    for (const auto& kv : got.files) got_names.push_back(kv.first);
    ASSERT_EQ(got_names, ref_names);
    for (const auto& [name, content] : ref.files) EXPECT_TRUE(got.files.at(name) == content) << name;
    EXPECT_EQ(got.console, ref.console);
    if (GetParam().keep_frames) {
        EXPECT_EQ(got.kept_frames, 3u * 5u);  // 5 frame numbers, 3 categories
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolSizes,
                         ::testing::Values(PoolCase{"one_thread_frames_kept", 1, true},
                                           PoolCase{"every_core", 0, false},
                                           PoolCase{"every_core_frames_kept", 0, true},
                                           PoolCase{"three_threads_frames_kept", 3, true}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(PoolSizes, FailingFrameStopsTheStepAndLinesOfEarlierJobsStayInOrder) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    auto sim = make_sim(4, 5, {0.0, 1.0, 2.0, 3.0});
    QuillanSteps steps;
    steps.max_threads = 0;
    auto say = [](const std::string& what, double t) { print_line(what + " " + std::to_string(int(t))); };
    steps.export_thickness_frame = [&](const Grid&, double t, const auto&, const auto&, bool) {
        say("thickness", t);
        if (t == 2.0) throw IoError("frame 2");
    };
    steps.export_velocity_frame = [&](const Grid&, const Grid&, const Grid&, double t, const auto&, const auto&, bool) {
        say("velocity", t);
    };
    steps.export_impact_frame = [&](const Grid&, const Grid&, const Grid&, const Value&, double t, const auto&,
                                    const auto&, bool) { say("impact", t); };
    bool later_step = false;
    steps.flow_stats = [&](const auto&, const auto&, const auto&, const auto&) { later_step = true; };
    Settings cfg{{"export_monitor", Value(false)}};
    ConsoleCapture capture;
    EXPECT_THROW(run_quillan_with(steps, *sim, xo_of(5), yo_of(4), {0.0, 1.0, 2.0, 3.0}, cfg), IoError);
    EXPECT_FALSE(later_step);
    // The jobs before the failed one, then the failed one's own line; nothing after it.
    EXPECT_EQ(capture.text(), "thickness 0\nvelocity 0\nimpact 0\nthickness 1\nvelocity 1\nimpact 1\nthickness 2\n");
}

// ---------------------------------------------------------------------------------------------

namespace {

class DrawnGif : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
        fs::create_directories(png_);
    }
    // The GIF of the folder with the store, and the one decoded from the PNG files alone.
    std::pair<std::string, std::string> both(const GifFrameStore& store) {
        ConsoleCapture quiet;
        generate_gif_from_folder("Results/Depth", "from_store.gif", "thickness_", 0.3, "png", &store);
        generate_gif_from_folder_pil("Results/Depth", "from_png.gif", "thickness_", 0.3);
        return {bytes_of(tmp_ / "Results/Depth/from_store.gif"), bytes_of(tmp_ / "Results/Depth/from_png.gif")};
    }
    // A figure saved into the frame folder, its picture handed to the store.
    void drawn(GifFrameStore& store, const std::string& name, const std::string& face, double phase) {
        plot::Figure fig(2.0, 1.5, 60.0);
        fig.set_facecolor(face);
        Grid g(10, 12, 0.0);
        for (std::size_t r = 0; r < g.rows(); ++r)
            for (std::size_t c = 0; c < g.cols(); ++c) g(r, c) = std::sin(phase + 0.4 * r + 0.3 * c);
        fig.add_subplot().imshow(g);
        const fs::path p = png_ / name;
        fig.save_png(p, plot::SaveOptions{},
                     [&](const plot::RgbaBuffer& px) { store.add(p, px.pixels.data(), px.width, px.height); });
    }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    fs::path png_ = fs::path("Results") / "Depth" / "png";
};

}  // namespace

TEST_F(DrawnGif, FramesOfTheExporterEqualThoseDecodedFromItsPngFiles) {
    write_dem(tmp_ / "z_dem.tif", 6, 8);
    auto sim = make_sim(6, 8, {0.0, 1.0, 2.0});
    GifFrameStore store;
    const QuillanSteps steps = quillan_default_steps(0, &store);
    for (int i = 0; i < 3; ++i) steps.export_thickness_frame(sim->h_record[i], double(i), xo_of(8), yo_of(6), i != 1);
    ASSERT_EQ(store.size(), 3u);
    const auto [from_store, from_png] = both(store);
    EXPECT_EQ(read_gif(tmp_ / "Results/Depth/from_store.gif").frames.size(), 3u);
    EXPECT_TRUE(from_store == from_png);
}

TEST_F(DrawnGif, OpaqueAndTranslucentPicturesGiveTheSameGifEitherWay) {
    GifFrameStore store;
    drawn(store, "thickness_0000.png", "white", 0.0);
    drawn(store, "thickness_0001.png", "none", 1.0);       // transparent background
    drawn(store, "thickness_0002.png", "#3366ff80", 2.0);  // translucent background
    ASSERT_EQ(store.size(), 3u);
    const auto [from_store, from_png] = both(store);
    EXPECT_TRUE(from_store == from_png);
}

TEST_F(DrawnGif, FileReplacedSinceItWasDrawnIsReadFromDisk) {
    GifFrameStore store;
    drawn(store, "thickness_0000.png", "white", 0.0);
    drawn(store, "thickness_0001.png", "white", 1.0);
    write_png(png_ / "thickness_0001.png", 120, 90, {200, 10, 10});  // another picture, same name
    write_png(png_ / "thickness_0002.png", 120, 90, {10, 200, 10});  // a frame of an earlier run
    EXPECT_NE(store.find(png_ / "thickness_0000.png"), nullptr);
    EXPECT_EQ(store.find(png_ / "thickness_0001.png"), nullptr);
    const auto [from_store, from_png] = both(store);
    EXPECT_EQ(read_gif(tmp_ / "Results/Depth/from_store.gif").frames.size(), 3u);
    EXPECT_TRUE(from_store == from_png);
}

// A frame handed out is shared, not lent: it stays whole when the picture is drawn again (its
// entry replaced) and when the store is cleared, as other threads may do meanwhile.
TEST_F(DrawnGif, AFoundFrameOutlivesReplacementAndClear) {
    GifFrameStore store;
    drawn(store, "thickness_0000.png", "white", 0.0);
    const auto found = store.find(png_ / "thickness_0000.png");
    ASSERT_NE(found, nullptr);
    const GifFrameStore::Frame copy = *found;
    drawn(store, "thickness_0000.png", "#3366ff80", 2.0);
    const auto again = store.find(png_ / "thickness_0000.png");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, found);
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(found->header, copy.header);
    EXPECT_EQ(found->body, copy.body);
    EXPECT_EQ(static_cast<unsigned char>(found->body[0]), 0x21);
}

TEST_F(DrawnGif, FailedWriteSaysWhyAndLeavesNoFile) {
    write_png(png_ / "thickness_0000.png", 300, 200, {10, 20, 30});
    write_png(png_ / "thickness_0001.png", 300, 200, {200, 20, 30});
    const fs::path folder = tmp_ / "Results" / "Depth";
    // A file-size limit cuts the write short, as a full disk does.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string what;
    try {
        ConsoleCapture quiet;
        generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    } catch (const IoError& e) {
        what = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_NE(what.find("thickness.gif"), std::string::npos) << what;
    EXPECT_NE(what.find(std::strerror(EFBIG)), std::string::npos) << what;
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "png");
}

TEST_F(DrawnGif, OutputInAMissingFolderSaysSo) {
    write_png(png_ / "thickness_0000.png", 30, 20, {10, 20, 30});
    try {
        ConsoleCapture quiet;
        generate_gif_from_folder_pil("Results/Depth", "nowhere/thickness.gif", "thickness_", 0.3);
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("不存在"), std::string::npos) << e.what();
    }
}
