// The overlay frames and animations: what the report's frame player pairs, drawn over the
// case's terrain.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "platform/overlay/overlay.hpp"
#include "post/post_fixture.hpp"
#include "post/quillan.hpp"
#include "report/peltane.hpp"
#include "solver/talvo.hpp"
#include "support/geo_fixture.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) out.push_back(line);
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

Settings only(std::initializer_list<const char*> on) {
    Settings s;
    for (const char* k : {"export_monitor", "tessily", "export_stats", "export_overlays", "export_runtime_max",
                          "export_gifs", "export_history_csv"})
        s.set(k, Value(std::find_if(on.begin(), on.end(), [&](const char* o) { return std::string(o) == k; }) !=
                       on.end()));
    return s;
}

const char* const kCats[3][2] = {{"Thickness", "thickness"}, {"Velocity", "velocity"}, {"Impact", "impact"}};

}  // namespace

// A whole post-processing run leaves the Overlay tree that the report pairs with the per-frame
// exports: one frame per frame number in each category (the later of two records that share
// one), and the three GIFs, one frame each a frame number.
TEST(Overlay, PostProcessingWritesTheOverlayTreeThatTheReportPairs) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    posttest::write_dem("z_dem.tif", 6, 8);
    const std::vector<double> times{0.5, 1.0, 2.0, 2.4};
    auto sim = posttest::make_sim(6, 8, times);
    ConsoleCapture capture;
    Settings cfg = only({"tessily", "export_overlays"});
    cfg.set("overlay_duration", Value(0.5));
    cfg.set("draw_3d", Value(false));
    run_quillan(*sim, posttest::xo_of(8), posttest::yo_of(6), times, cfg);
    const std::string out = capture.text();

    for (const auto& [cat, stem] : kCats) {
        const fs::path dir = fs::path("Results/Overlay") / cat;
        const std::string s = stem;
        EXPECT_EQ(names_in(dir / "png"),
                  (std::vector<std::string>{s + "_overlay_0000.png", s + "_overlay_0001.png", s + "_overlay_0002.png"}))
            << cat;
        const auto gif = posttest::read_gif(dir / (s + "_overlay.gif"));
        EXPECT_EQ(gif.frames.size(), 3u) << cat;
        EXPECT_EQ(gif.frames.front().delay_cs, 50) << cat;
        EXPECT_EQ(gif.loop_count, 0) << cat;
        // The report's keys of this category are those of the per-frame exports.
        std::vector<std::string> keys;
        const FrameMap frames = build_map_from_png_dir(dir / "png");
        for (const auto& [k, p] : frames.items()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string>{"0000", "0001", "0002"})) << cat;
    }
    EXPECT_EQ(names_in("Results/Depth/png"),
              (std::vector<std::string>{"thickness_0000.png", "thickness_0001.png", "thickness_0002.png"}));

    // One line per frame in record order, then the three GIFs.
    const auto lines = lines_of(out);
    std::vector<std::string> frame_lines, gif_lines;
    for (const auto& l : lines) {
        if (l.rfind("✅ 叠加帧已输出：", 0) == 0) frame_lines.push_back(l);
        if (l.rfind("✅ 已成功生成 GIF: Results/Overlay/", 0) == 0) gif_lines.push_back(l);
    }
    EXPECT_EQ(frame_lines,
              (std::vector<std::string>{"✅ 叠加帧已输出：0000（t = 0.5 s）", "✅ 叠加帧已输出：0001（t = 1.0 s）",
                                        "✅ 叠加帧已输出：0002（t = 2.4 s）"}))
        << out;
    EXPECT_EQ(gif_lines, (std::vector<std::string>{"✅ 已成功生成 GIF: Results/Overlay/Thickness/thickness_overlay.gif",
                                                   "✅ 已成功生成 GIF: Results/Overlay/Velocity/velocity_overlay.gif",
                                                   "✅ 已成功生成 GIF: Results/Overlay/Impact/impact_overlay.gif"}))
        << out;

    // The page shows the frame player over the three categories.
    const std::string page = testsupport::read_text(build_index("Results"));
    EXPECT_EQ(page.find("未找到可联动的 Overlay 帧图"), std::string::npos);
    EXPECT_NE(page.find("对齐模式：intersection"), std::string::npos);
    EXPECT_NE(page.find("Overlay/Impact/png/impact_overlay_0002.png"), std::string::npos);
}

// A DEM in UTM beside an image left in longitude/latitude (the DEM preparation reprojects only
// the DEM): the overlay frames and the maximum maps show the terrain beside the values.
TEST(Overlay, FramesAndMaximumMapsShowALonLatImageUnderTheValues) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    const int rows = 20, cols = 40;
    const geofix::Bounds dem{500000.0, 500400.0, 3300000.0, 3300200.0};
    geofix::write_geotiff("z_dem.tif", rows, cols, {std::vector<double>(rows * cols, 50.0)}, dem, 32650, false,
                          -9999.0);
    const geofix::Bounds ll = geofix::transform_bounds(
        geofix::Bounds{dem.left - 100, dem.right + 100, dem.bottom - 100, dem.top + 100}, 32650, 4326);
    const std::vector<double> red(90 * 120, 255.0), zero(90 * 120, 0.0);
    geofix::write_geotiff("image.tif", 90, 120, {red, zero, zero}, ll, 4326, true);

    // One record covering the western half with 2 m moving east at 3 m/s; the maxima alike.
    Talvo2D sim(Grid(rows, cols, 0.0), Grid(rows, cols, 0.0), 10.0, 10.0);
    Grid h(rows, cols, 0.0), uh(rows, cols, 0.0), vh(rows, cols, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols / 2; ++c) {
            h(r, c) = 2.0;
            uh(r, c) = 6.0;
            sim.max_speed(r, c) = 3.0f;
            sim.max_thickness(r, c) = 2.0f;
            sim.max_impact(r, c) = 32400.0f;
        }
    sim.h_record = {h};
    sim.uh_record = {uh};
    sim.vh_record = {vh};
    std::vector<double> xo(cols), yo(rows);
    for (int c = 0; c < cols; ++c) xo[c] = dem.left + 10.0 * c;
    for (int r = 0; r < rows; ++r) yo[r] = dem.bottom + 10.0 * r;
    ConsoleCapture capture;
    run_quillan(sim, xo, yo, {3.0}, only({"export_overlays", "export_runtime_max"}));
    EXPECT_EQ(capture.text().find("⚠️"), std::string::npos) << capture.text();

    for (const char* png_path : {"Results/Overlay/Thickness/png/thickness_overlay_0003.png",
                                 "Results/Overlay/Velocity/png/velocity_overlay_0003.png",
                                 "Results/Overlay/Impact/png/impact_overlay_0003.png", "Results/Max/max_speed.png",
                                 "Results/Max/max_thickness.png"}) {
        const auto png = geofix::read_image(png_path);
        const auto bare = geofix::find_box(png, geofix::is_red, 30);
        const auto over = geofix::find_box(png, geofix::is_top_over_red, 30);
        ASSERT_GT(bare.width(), 80) << png_path;
        ASSERT_GT(over.width(), 80) << png_path;
        EXPECT_NEAR(over.x1 + 1, bare.x0, 3) << png_path;
        EXPECT_NEAR(over.width(), bare.width(), 4) << png_path;
        EXPECT_NEAR(over.y0, bare.y0, 2) << png_path;
        EXPECT_NEAR(over.y1, bare.y1, 2) << png_path;
    }
}

// Colour ranges: with one range per category a frame of lower values is drawn below the top
// colour; with one range per frame each frame reaches it.
TEST(Overlay, GlobalNormalisationSharesOneColourRangePerCategory) {
    for (const bool global : {true, false}) {
        testsupport::TempDir tmp;
        testsupport::ScopedCwd cwd(tmp.path());
        posttest::write_dem("z_dem.tif", 20, 20);
        Talvo2D sim(Grid(20, 20, 0.0), Grid(20, 20, 0.0), 5.0, 5.0);
        for (double depth : {1.0, 4.0}) {
            Grid h(20, 20, 0.0);
            for (int r = 5; r < 15; ++r)
                for (int c = 5; c < 15; ++c) h(r, c) = depth;
            sim.h_record.push_back(h);
            sim.uh_record.push_back(Grid(20, 20, 0.0));
            sim.vh_record.push_back(Grid(20, 20, 0.0));
        }
        ConsoleCapture capture;
        render_overlays_and_gifs(sim, posttest::xo_of(20), posttest::yo_of(20), {1.0, 2.0}, 0.3, global);
        // viridis' top at 0.85 over the grey terrain (not the colour bar's own top, opaque
        // (253, 231, 37))
        auto yellow = [](std::array<int, 4> p) {
            return p[0] > 215 && p[0] < 248 && p[1] > 195 && p[1] < 228 && p[2] > 40 && p[2] < 80;
        };
        const auto low = geofix::find_box(
            geofix::read_image("Results/Overlay/Thickness/png/thickness_overlay_0001.png"), yellow, 30);
        const auto high = geofix::find_box(
            geofix::read_image("Results/Overlay/Thickness/png/thickness_overlay_0002.png"), yellow, 30);
        EXPECT_GT(high.width(), 80) << global;
        if (global)
            EXPECT_LT(low.width(), 1);
        else
            EXPECT_GT(low.width(), 80);
    }
}

TEST(Overlay, RunWithoutRecordsWritesNothingAndSaysSo) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    Talvo2D sim(Grid(3, 3, 0.0), Grid(3, 3, 0.0), 1.0, 1.0);
    ConsoleCapture capture;
    render_overlays_and_gifs(sim, {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, {}, 0.3, true);
    EXPECT_EQ(capture.text(), "⚠️ 没有运行记录，未生成叠加帧与叠加动画。\n");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Overlay, UnusableFrameDurationIsRefusedBeforeAnythingIsWritten) {
    testsupport::TempDir tmp;
    testsupport::ScopedCwd cwd(tmp.path());
    posttest::write_dem("z_dem.tif", 6, 8);
    auto sim = posttest::make_sim(6, 8, {1.0});
    ConsoleCapture capture;
    for (double d : {-0.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(render_overlays_and_gifs(*sim, posttest::xo_of(8), posttest::yo_of(6), {1.0}, d, true),
                     InvalidValue);
    EXPECT_FALSE(fs::exists("Results"));
}

// Without a reference DEM of the grid's size the frames are still drawn, on the grid's own
// coordinates and without terrain, and the console says why.
TEST(Overlay, WithoutAUsableReferenceTheFramesAreDrawnWithoutTerrain) {
    for (const bool present : {false, true}) {
        testsupport::TempDir tmp;
        testsupport::ScopedCwd cwd(tmp.path());
        if (present) posttest::write_dem("z_dem.tif", 7, 8);  // one row more than the grid
        auto sim = posttest::make_sim(6, 8, {1.0});
        ConsoleCapture capture;
        render_overlays_and_gifs(*sim, posttest::xo_of(8), posttest::yo_of(6), {1.0}, 0.3, true);
        EXPECT_EQ(capture.text().rfind("⚠️ 参考 DEM 不可用（z_dem.tif：", 0), 0u) << capture.text();
        for (const auto& [cat, stem] : kCats)
            EXPECT_TRUE(
                fs::exists(fs::path("Results/Overlay") / cat / "png" / (std::string(stem) + "_overlay_0001.png")));
    }
}
