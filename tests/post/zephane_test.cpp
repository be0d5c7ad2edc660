// GIF assembly: frame choice and order, frame time, loop, and the warnings and errors.
#include <gtest/gtest.h>

#include <cmath>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "post/post_fixture.hpp"
#include "post/zephane.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace {

// Each test runs in a fresh temporary folder made current. The frame folder Results/Depth/png is
// created up front, and gif_ is where "thickness.gif" is expected to land.
class Gif : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::make_unique<testsupport::ScopedCwd>(tmp_.path());
        fs::create_directories(png_);
    }
    // A frame whose width tells it apart.
    void frame(const std::string& name, int width) { write_png(png_ / name, width, 12, {20 * width % 256, 90, 160}); }
    // Each test frame has its own width, so the list of widths in stored order shows which PNGs
    // went into the GIF and in what order.
    std::vector<int> widths(const fs::path& gif) {
        std::vector<int> w;
        for (const auto& f : read_gif(gif).frames) w.push_back(f.width);
        return w;
    }
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
    fs::path png_ = fs::path("Results") / "Depth" / "png";
    fs::path gif_ = fs::path("Results") / "Depth" / "thickness.gif";
};

}  // namespace

// Only names starting with "thickness_" in exact case and ending in .png in any case are taken,
// sorted by name: 0000 (width 10), 0001.PNG (11), 0002 (12). Thickness_0003, velocity_0000 and the
// .bak file are skipped. A frame time of 0.3 s is stored as 30 hundredths, and loop count 0 means
// the GIF repeats forever.
TEST_F(Gif, FramesInNameOrderEachWithTheFrameTimeLoopingForEver) {
    frame("thickness_0002.png", 12);
    frame("thickness_0000.png", 10);
    frame("thickness_0001.PNG", 11);  // any letter case of the ending
    frame("Thickness_0003.png", 13);  // the prefix's case counts
    frame("velocity_0000.png", 14);
    testsupport::write_text(png_ / "thickness_0004.png.bak", "x");
    ConsoleCapture capture;
    generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    EXPECT_EQ(capture.text(), "✅ 已成功生成 GIF: Results/Depth/thickness.gif\n");
    const GifInfo info = read_gif(gif_);
    EXPECT_EQ(info.loop_count, 0);
    EXPECT_EQ(widths(gif_), (std::vector<int>{10, 11, 12}));
    for (const auto& f : info.frames) {
        EXPECT_EQ(f.delay_cs, 30);
        EXPECT_EQ(f.disposal, 2);
        EXPECT_EQ(f.height, 12);
    }
}

// Names compare as text. After "1000", '.' sorts before '0', so 1000.png comes before 10000.png,
// which comes before 1001.png because its fourth digit '0' is less than '1'.
TEST_F(Gif, FiveDigitFrameNumbersSortAsText) {
    frame("thickness_1001.png", 12);
    frame("thickness_10000.png", 11);
    frame("thickness_1000.png", 10);
    ConsoleCapture quiet;
    generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    EXPECT_EQ(widths(gif_), (std::vector<int>{10, 11, 12}));
}

// Pairs a frame time in seconds with the delay in hundredths the GIF must store.
struct DurationCase {
    double seconds;
    int delay_cs;
    friend void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.seconds << " s"; }
};
class GifDuration : public Gif, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(GifDuration, WholeMillisecondsStoredInHundredths) {
    frame("overlay_0000.png", 10);
    ConsoleCapture quiet;
    generate_gif_from_folder_pil("Results/Depth", "overlay.gif", "overlay_", GetParam().seconds);
    const GifInfo info = read_gif(fs::path("Results/Depth/overlay.gif"));
    ASSERT_EQ(info.frames.size(), 1u);
    EXPECT_EQ(info.frames[0].delay_cs, GetParam().delay_cs);
}

// 0.3 s is 300 ms and is stored as 30. 0.0005 s has no whole millisecond, so it is stored as 0, as
// is 0.0.
INSTANTIATE_TEST_SUITE_P(Seconds, GifDuration,
                         ::testing::Values(DurationCase{0.3, 30}, DurationCase{1.2, 120}, DurationCase{0.0005, 0},
                                           DurationCase{0.0, 0}, DurationCase{2.0, 200}));

// With only the folder given, the call uses prefix "overlay_", output "overlay.gif", subfolder png
// and a frame time of 1.2 s, stored as 120 hundredths.
TEST_F(Gif, DefaultsTakeOverlayFramesFromPng) {
    frame("overlay_0000.png", 10);
    frame("overlay_0001.png", 10);
    ConsoleCapture quiet;
    generate_gif_from_folder_pil("Results/Depth");
    const GifInfo info = read_gif(fs::path("Results/Depth/overlay.gif"));
    EXPECT_EQ(info.frames.size(), 2u);
    EXPECT_EQ(info.frames[0].delay_cs, 120);
}

// An empty subfolder name makes the call read frames from Results/Depth itself.
TEST_F(Gif, EmptySubfolderTakesTheFramesFromTheFolderItself) {
    write_png("Results/Depth/thickness_0000.png", 9, 12, {1, 2, 3});
    ConsoleCapture quiet;
    generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3, "");
    EXPECT_EQ(widths(gif_), (std::vector<int>{9}));
}

// A missing frame folder prints the warning line and returns without throwing, and it creates
// nothing, not even Results/Impact.
TEST_F(Gif, MissingFrameFolderWarnsAndWritesNothing) {
    ConsoleCapture capture;
    generate_gif_from_folder_pil("Results/Impact", "impact.gif", "impact_", 0.3);
    EXPECT_EQ(capture.text(), "⚠️ PNG 文件夹不存在: Results/Impact/png\n");
    EXPECT_FALSE(fs::exists("Results/Impact"));
}

// When no file matches the prefix, the call warns and writes no GIF.
TEST_F(Gif, FolderWithoutMatchingFramesWarnsAndWritesNothing) {
    frame("velocity_0000.png", 10);
    testsupport::write_text(png_ / "thickness_0001.png.bak", "x");
    ConsoleCapture capture;
    generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    EXPECT_EQ(capture.text(), "⚠️ 未找到 PNG 帧: Results/Depth/png\n");
    EXPECT_FALSE(fs::exists(gif_));
}

// The success line normalises "Results//./Depth/" to Results/Depth before naming the GIF.
TEST_F(Gif, SuccessLineNamesTheNormalisedPath) {
    frame("thickness_0000.png", 10);
    ConsoleCapture capture;
    generate_gif_from_folder_pil("Results//./Depth/", "thickness.gif", "thickness_", 0.3);
    EXPECT_EQ(capture.text(), "✅ 已成功生成 GIF: Results/Depth/thickness.gif\n");
}

// A frame that is plain text and a folder named like a frame make the call throw Error with no
// console output. The earlier GIF stays byte for byte, and besides png only that GIF remains in
// Results/Depth.
TEST_F(Gif, UnreadableFrameFailsAndKeepsTheEarlierGif) {
    frame("thickness_0000.png", 10);
    ConsoleCapture capture;
    generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3);
    const std::string before = testsupport::read_text(gif_);
    testsupport::write_text(png_ / "thickness_0001.png", "not a picture");
    fs::create_directories(png_ / "thickness_0002.png");
    capture.clear();
    EXPECT_THROW(generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", 0.3), Error);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(testsupport::read_text(gif_), before);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator("Results/Depth")) entries += e.path().filename() != "png";
    EXPECT_EQ(entries, 1u);  // no temporary left beside the GIF
}

// An output name inside a folder that does not exist makes the call throw Error.
TEST_F(Gif, OutputInAMissingFolderIsAnError) {
    frame("thickness_0000.png", 10);
    ConsoleCapture quiet;
    EXPECT_THROW(generate_gif_from_folder_pil("Results/Depth", "nowhere/thickness.gif", "thickness_", 0.3), Error);
}

// A negative or NaN frame time throws InvalidValue, and no GIF is written.
TEST_F(Gif, NegativeOrNonNumericFrameTimeIsRefused) {
    frame("thickness_0000.png", 10);
    ConsoleCapture quiet;
    EXPECT_THROW(generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", -0.3), InvalidValue);
    EXPECT_THROW(generate_gif_from_folder_pil("Results/Depth", "thickness.gif", "thickness_", std::nan("")),
                 InvalidValue);
    EXPECT_FALSE(fs::exists(gif_));
}
