/*
 * Tests the plotting layer by building figures through Figure, Axes and Axes3D and then checking
 * one of three outputs. These are the RGBA buffer from render_rgba, read pixel by pixel; the PNG
 * written by save_png, whose size comes from its header; and drawn_texts, whose boxes are checked
 * for overlaps. FullFigure gives a 200 x 200 canvas whose single axes fills it with no axis drawn,
 * so data coordinates map straight to pixels. Font families and the ASCII-minus switch are
 * process-wide, so tests that change them put back DejaVu Sans plus WenQuanYi Zen Hei and ASCII
 * minus off. Bad input is expected to raise df::InvalidValue, and failed writes df::IoError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "common/errors.hpp"
#include "plot/detail.hpp"
#include "plot/plot.hpp"
#include "support/test_support.hpp"

using namespace df::plot;
namespace fs = std::filesystem;

namespace {

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Zero-filled, so a short or missing file yields zeros rather than leftover bytes.
    unsigned char h[24] = {};
    in.read(reinterpret_cast<char*>(h), 24);
    // Bytes 1 to 3 of the PNG signature spell PNG, so a file that is not a PNG fails here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 1), 3), "PNG");
    // A big-endian 32-bit read: the IHDR chunk puts the width at byte 16 and the height at byte 20
    // of the file.
    auto be = [&](int o) { return (h[o] << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]; };
    return {be(16), be(20)};
}

// Whole 0..255 channels, so colours can be compared with an integer tolerance.
struct Rgb {
    int r, g, b;
};

// Compares only the colour channels of an RGBA pixel, each within tol; alpha is ignored, and a tol
// of 0 demands an exact match.
void expect_near_rgb(std::array<std::uint8_t, 4> px, Rgb want, int tol = 1) {
    EXPECT_NEAR(px[0], want.r, tol);
    EXPECT_NEAR(px[1], want.g, tol);
    EXPECT_NEAR(px[2], want.b, tol);
}

Rgb rgb8(const Color& c) {
    // Rounds each 0..1 channel to 0..255; for example 0.5 gives 127.5, which lround takes up to
    // 128.
    return Rgb{int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255))};
}

// A figure whose one axes fills it, with the axis hidden, so data maps straight to pixels.
struct FullFigure {
    // 2 x 2 inches at 100 dpi gives a 200 x 200 canvas, so one data unit is 200 / span pixels.
    Figure fig{2.0, 2.0, 100.0};
    // A reference into fig's axes; fig is declared first, so it is built before this reference is
    // bound.
    Axes& ax;
    FullFigure() : ax(fig.add_axes(Rect{0, 0, 1, 1})) { ax.set_axis_off(); }
};

// Builds a rows x cols image of three interleaved channels, with every pixel the same colour.
ColorImage uniform_rgb(std::size_t rows, std::size_t cols, float r, float g, float b) {
    ColorImage im;
    im.rows = rows, im.cols = cols, im.channels = 3;
    for (std::size_t i = 0; i < rows * cols; ++i) im.data.insert(im.data.end(), {r, g, b});
    return im;
}

}  // namespace

// ---- figure sizes -------------------------------------------------------------------------------

struct SizeCase {
    // The size in inches and dots per inch, and the expected pixel size, which is inches times
    // dpi, for example 6.4 x 100 = 640.
    double w, h, dpi;
    int px, py;
};

class FigureSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FigureSize, PngHasExactPixelSize) {
    const auto& c = GetParam();
    testsupport::TempDir tmp;
    Figure fig(c.w, c.h, c.dpi);
    Axes& ax = fig.add_subplot();
    ax.plot({0, 1, 2}, {1, 3, 2});
    ax.set_title("标题 title");
    fig.save_png(tmp / "a.png");
    // The header size, width_px and height_px must all agree, and a title with CJK text must not
    // grow the picture.
    EXPECT_EQ(png_size(tmp / "a.png"), std::make_pair(c.px, c.py));
    EXPECT_EQ(fig.width_px(), c.px);
    EXPECT_EQ(fig.height_px(), c.py);
}

INSTANTIATE_TEST_SUITE_P(Charts, FigureSize,
                         ::testing::Values(SizeCase{6.4, 4.8, 100, 640, 480}, SizeCase{8, 6, 150, 1200, 900},
                                           SizeCase{8, 5, 150, 1200, 750}, SizeCase{6, 5, 200, 1200, 1000},
                                           SizeCase{10, 6, 300, 3000, 1800}, SizeCase{18, 9, 150, 2700, 1350}));

TEST(FigureSize, SaveAtOtherResolutionScalesThePicture) {
    testsupport::TempDir tmp;
    Figure fig;  // 6.4 x 4.8 in at 100 dpi
    fig.add_subplot().plot({0, 1}, {0, 1});
    // Saving at 150 dpi scales the picture by 1.5, from 640 x 480 to 960 x 720.
    fig.save_png(tmp / "a.png", SaveOptions{150.0});
    EXPECT_EQ(png_size(tmp / "a.png"), std::make_pair(960, 720));
}

TEST(FigureSize, InvalidSizesAreRefused) {
    // Each of these is refused: a zero size, a NaN size, a zero dpi, and a width of 1000 inches.
    EXPECT_THROW(Figure(0, 5, 100), df::InvalidValue);
    EXPECT_THROW(Figure(5, NAN, 100), df::InvalidValue);
    EXPECT_THROW(Figure(5, 5, 0), df::InvalidValue);
    EXPECT_THROW(Figure(1000, 5, 100), df::InvalidValue);
    Figure fig;
    // A third cell in a 1 x 2 grid is out of range.
    EXPECT_THROW(fig.add_subplot(1, 2, 3), df::InvalidValue);
}

TEST(FigureSave, FailedWriteLeavesNothingAndRaises) {
    testsupport::TempDir tmp;
    Figure fig;
    fig.add_subplot();
    // The missing parent folder is not created; the write fails with IoError and leaves nothing
    // behind.
    EXPECT_THROW(fig.save_png(tmp / "missing" / "a.png"), df::IoError);
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    // an existing picture is replaced whole
    testsupport::write_text(tmp / "b.png", "old");
    fig.save_png(tmp / "b.png");
    EXPECT_EQ(png_size(tmp / "b.png"), std::make_pair(640, 480));
    int files = 0;
    // Counts the folder's entries: only b.png may remain, so no temporary file is left next to it.
    for (auto& e : fs::directory_iterator(tmp.path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
}

TEST(FigureSave, AnnotationWithItsTipOutsideTheViewIsLeftOut) {
    testsupport::TempDir tmp;
    // Draws a 16 x 12 image with an annotation whose text lies far outside it; only the tip
    // position changes between the two calls.
    auto picture = [&](bool tip_inside, const char* name) {
        Figure fig(4, 4, 50);
        Axes& ax = fig.add_subplot();
        ax.imshow(uniform_rgb(16, 12, 0.2f, 0.4f, 0.6f));
        ax.set_axis_off();
        // the text far outside; the tip either inside the image or outside it
        ax.annotate("N", tip_inside ? 6.0 : 200.0, 4.0, 400.0, -300.0);
        // No dpi override, the tight flag on, and 0.1 as the last option.
        fig.save_png(tmp / name, SaveOptions{std::nullopt, true, 0.1});
        return png_size(tmp / name);
    };
    const auto outside = picture(false, "out.png");
    EXPECT_LT(outside.first, 200);  // the tight picture stays the size of the image
    EXPECT_LT(outside.second, 200);
    const auto inside = picture(true, "in.png");
    EXPECT_GT(inside.first, outside.first);  // a drawn annotation is part of the picture
}

TEST(FigureSave, TightSaveFitsTheContent) {
    testsupport::TempDir tmp;
    // 12 x 10 inches at 30 dpi is a 360 x 300 canvas, the bounds that the tight picture must stay
    // under.
    Figure fig(12, 10, 30);
    Axes& ax = fig.add_subplot();
    ax.imshow(uniform_rgb(40, 40, 0.2f, 0.4f, 0.6f));
    ax.set_axis_off();
    ax.set_title("overview (hmax=2.5 m)");
    fig.save_png(tmp / "t.png", SaveOptions{std::nullopt, true, 0.1});
    auto [w, h] = png_size(tmp / "t.png");
    // the square image box plus its title and 0.1 in of padding, much less than the figure
    EXPECT_LT(w, 360);
    EXPECT_LT(h, 300);
    EXPECT_GT(w, 100);
    EXPECT_GT(h, w);  // the title adds height
}

// ---- colour maps --------------------------------------------------------------------------------

struct CmapCase {
    const char* name;
    double x;
    Rgb want;  // the usual plotting library's 8-bit colour at x
};

class ColormapValues : public ::testing::TestWithParam<CmapCase> {};

TEST_P(ColormapValues, MatchKnownColours) {
    const auto& c = GetParam();
    const Colormap& cm = Colormap::get(c.name);
    // at takes a position from 0 to 1 along the map; the expected entries are 8-bit references
    // matched within 1.
    const Rgb got = rgb8(cm.at(c.x));
    EXPECT_NEAR(got.r, c.want.r, 1) << c.name << " at " << c.x;
    EXPECT_NEAR(got.g, c.want.g, 1) << c.name << " at " << c.x;
    EXPECT_NEAR(got.b, c.want.b, 1) << c.name << " at " << c.x;
}

// viridis_r at 0 must equal viridis at 1, so the _r suffix reverses a map.
INSTANTIATE_TEST_SUITE_P(
    Tables, ColormapValues,
    ::testing::Values(CmapCase{"viridis", 0.0, {68, 1, 84}}, CmapCase{"viridis", 0.5, {33, 145, 140}},
                      CmapCase{"viridis", 1.0, {253, 231, 37}}, CmapCase{"gray", 0.0, {0, 0, 0}},
                      CmapCase{"gray", 1.0, {255, 255, 255}}, CmapCase{"Reds", 0.0, {255, 245, 240}},
                      CmapCase{"Reds", 1.0, {103, 0, 13}}, CmapCase{"Blues", 0.0, {247, 251, 255}},
                      CmapCase{"Blues", 1.0, {8, 48, 107}}, CmapCase{"Greens", 1.0, {0, 68, 27}},
                      CmapCase{"Oranges", 1.0, {127, 39, 4}}, CmapCase{"jet", 0.0, {0, 0, 128}},
                      CmapCase{"jet", 1.0, {128, 0, 0}}, CmapCase{"plasma", 0.0, {13, 8, 135}},
                      CmapCase{"magma", 1.0, {252, 253, 191}}, CmapCase{"inferno", 1.0, {252, 255, 164}},
                      CmapCase{"cividis", 0.0, {0, 34, 78}}, CmapCase{"turbo", 0.0, {48, 18, 59}},
                      CmapCase{"coolwarm", 0.0, {59, 76, 192}}, CmapCase{"coolwarm", 1.0, {180, 4, 38}},
                      CmapCase{"terrain", 0.0, {51, 51, 153}}, CmapCase{"viridis_r", 0.0, {253, 231, 37}}));

TEST(Colormap, LookupAndErrors) {
    const Colormap& cm = Colormap::get("viridis");
    // index_of picks one of 256 entries: 0.5 lands on 128, and values outside 0..1 clamp to 0 or
    // 255.
    EXPECT_EQ(Colormap::index_of(0.0), 0);
    EXPECT_EQ(Colormap::index_of(0.5), 128);
    EXPECT_EQ(Colormap::index_of(1.0), 255);
    EXPECT_EQ(Colormap::index_of(-3.0), 0);
    EXPECT_EQ(Colormap::index_of(7.0), 255);
    // NaN maps to a transparent colour, which is what lets NaN image cells show whatever lies
    // beneath.
    EXPECT_TRUE(cm.at(NAN).transparent());
    EXPECT_THROW(Colormap::get("no_such_map"), df::InvalidValue);
    // grey is accepted and gives the same map entries as gray.
    EXPECT_EQ(Colormap::get("grey").entry(200), Colormap::get("gray").entry(200));
}

struct ColorCase {
    const char* input;
    Color want;
};

class ColorParsing : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorParsing, Parses) {
    // Each spec must match within 1e-9, so named and hex colours must be exact ratios of 255.
    const Color c = parse_color(GetParam().input);
    const Color w = GetParam().want;
    EXPECT_NEAR(c.r, w.r, 1e-9);
    EXPECT_NEAR(c.g, w.g, 1e-9);
    EXPECT_NEAR(c.b, w.b, 1e-9);
    EXPECT_NEAR(c.a, w.a, 1e-9);
}

// The short hex #f00 widens to full channels, a bare number is a gray level, and none is fully
// transparent black.
INSTANTIATE_TEST_SUITE_P(Specs, ColorParsing,
                         ::testing::Values(ColorCase{"red", {1, 0, 0, 1}}, ColorCase{"yellow", {1, 1, 0, 1}},
                                           ColorCase{"gray", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
                                           ColorCase{"C0", {0x1f / 255.0, 0x77 / 255.0, 0xb4 / 255.0, 1}},
                                           ColorCase{"C1", {1.0, 0x7f / 255.0, 0x0e / 255.0, 1}},
                                           ColorCase{"#00ff00", {0, 1, 0, 1}}, ColorCase{"#f00", {1, 0, 0, 1}},
                                           ColorCase{"0.8", {0.8, 0.8, 0.8, 1}}, ColorCase{"none", {0, 0, 0, 0}},
                                           ColorCase{"k", {0, 0, 0, 1}}));

TEST(ColorParsingErrors, UnknownColourIsRefused) {
    EXPECT_THROW(parse_color("reddish"), df::InvalidValue);
    EXPECT_THROW(parse_color("#12345"), df::InvalidValue);
    // A gray level above 1 is refused like an unknown name.
    EXPECT_THROW(parse_color("1.5"), df::InvalidValue);
    Figure fig;
    LineOptions o;
    o.color = "notacolour";
    // An unparseable line colour is refused when the line is added, not later when it is drawn.
    EXPECT_THROW(fig.add_subplot().plot({0}, {0}, o), df::InvalidValue);
}

// ---- images -------------------------------------------------------------------------------------

TEST(Image, NanCellsAreTransparentOverTheBackground) {
    // The red under-image spans the whole view, and the value grid covers the same extent, so each
    // of its cells is 100 x 100 pixels.
    FullFigure f;
    ImageOptions bo;
    bo.extent = Extent{0, 2, 0, 2};
    f.ax.imshow(uniform_rgb(4, 4, 1.0f, 0.0f, 0.0f), bo);  // red background
    df::Grid v(2, 2, 0.5);
    v(0, 0) = NAN;  // origin lower: row 0 at the bottom, column 0 at the left
    v(1, 0) = NAN;
    ImageOptions vo;
    vo.origin = Origin::lower;
    vo.extent = Extent{0, 2, 0, 2};
    vo.vmin = 0.0, vo.vmax = 1.0;
    f.ax.imshow(v, vo);
    RgbaBuffer b = f.fig.render_rgba();
    ASSERT_EQ(b.width, 200);
    // Pixel x 50 lies in column 0, where both cells are NaN, so the red background must show
    // exactly.
    expect_near_rgb(b.pixel(50, 100), Rgb{255, 0, 0}, 0);                        // NaN: background shows
    // Column 1 holds 0.5 with limits 0..1, which is the middle of viridis.
    expect_near_rgb(b.pixel(150, 100), rgb8(Colormap::get("viridis").at(0.5)));  // value 0.5
}

TEST(Image, AlphaBlendsOverTheBackground) {
    FullFigure f;
    ImageOptions bo;
    bo.extent = Extent{0, 1, 0, 1};
    f.ax.imshow(uniform_rgb(2, 2, 1.0f, 1.0f, 1.0f), bo);
    df::Grid v(1, 1, 1.0);
    ImageOptions vo;
    vo.extent = Extent{0, 1, 0, 1};
    vo.vmin = 0.0, vo.vmax = 1.0, vo.alpha = 0.85;
    f.ax.imshow(v, vo);
    const Color top = Colormap::get("viridis").at(1.0);
    // Blends viridis' top colour at alpha 0.85 over white: 0.85 c + 0.15 x 1.
    auto mix = [](double c) { return int(std::lround((0.85 * c + 0.15) * 255)); };
    // A tolerance of 2 allows for rounding in both the blend and the 8-bit output.
    expect_near_rgb(f.fig.render_rgba().pixel(100, 100), Rgb{mix(top.r), mix(top.g), mix(top.b)}, 2);
}

TEST(Image, OriginPlacesRowZero) {
    for (Origin o : {Origin::lower, Origin::upper}) {
        FullFigure f;
        df::Grid v(2, 1);
        v(0, 0) = 0.0;
        v(1, 0) = 1.0;
        ImageOptions io;
        io.origin = o;
        io.extent = Extent{0, 1, 0, 2};
        f.ax.imshow(v, io);
        RgbaBuffer b = f.fig.render_rgba();
        const Rgb low = rgb8(Colormap::get("viridis").at(0.0)), high = rgb8(Colormap::get("viridis").at(1.0));
        // With origin lower, row 0 (value 0, the lowest colour) is drawn at the bottom; with upper
        // it is drawn at the top.
        const Rgb bottom = o == Origin::lower ? low : high, top = o == Origin::lower ? high : low;
        // y 190 is near the bottom edge of the 200-pixel canvas and y 10 near the top, each well
        // inside one row's 100-pixel half.
        expect_near_rgb(b.pixel(100, 190), bottom);
        expect_near_rgb(b.pixel(100, 10), top);
    }
}

TEST(Image, ColourLimitsDefaultToTheFiniteRange) {
    df::Grid v(1, 3);
    v(0, 0) = 2.0, v(0, 1) = NAN, v(0, 2) = 6.0;
    Figure fig;
    ImageLayer& im = fig.add_subplot().imshow(v);
    // The NaN cell is skipped, so the limits come from 2 and 6 only.
    EXPECT_DOUBLE_EQ(im.norm().vmin, 2.0);
    EXPECT_DOUBLE_EQ(im.norm().vmax, 6.0);
}

TEST(Image, EverythingNanOrConstantStillDraws) {
    testsupport::TempDir tmp;
    Figure fig;
    Axes& ax = fig.add_subplot();
    // An all-NaN grid has no finite range, and a constant grid has vmin equal to vmax; both must
    // still render with their colour bars.
    auto& im = ax.imshow(df::Grid(3, 3, NAN));
    fig.colorbar(im, ax, ColorbarOptions{"x"});
    Axes& ax2 = fig.add_subplot(1, 2, 2);
    auto& im2 = ax2.imshow(df::Grid(3, 3, 4.0));
    fig.colorbar(im2, ax2);
    fig.tight_layout();
    fig.save_png(tmp / "a.png");
    EXPECT_TRUE(fs::exists(tmp / "a.png"));
}

// ---- lines, markers, geometry ---------------------------------------------------------------------

TEST(Lines, NanBreaksTheLine) {
    FullFigure f;
    f.ax.set_xlim(0, 10);
    f.ax.set_ylim(0, 1);
    std::vector<double> x, y;
    // Every point sits at y 0.5 except x 5, which is NaN and removes both segments that touch it.
    for (int i = 0; i <= 10; ++i) x.push_back(i), y.push_back(i == 5 ? NAN : 0.5);
    LineOptions o;
    o.color = "blue";
    o.linewidth = 3;
    f.ax.plot(x, y, o);
    RgbaBuffer b = f.fig.render_rgba();
    // Over 200 pixels each x unit is 20 pixels and pixel row 100 is y 0.5; the gap runs from x 4
    // to 6, so pixel 100 carries no ink.
    expect_near_rgb(b.pixel(40, 100), Rgb{0, 0, 255}, 0);       // x = 2
    expect_near_rgb(b.pixel(100, 100), Rgb{255, 255, 255}, 0);  // x = 5: gap
    expect_near_rgb(b.pixel(160, 100), Rgb{0, 0, 255}, 0);      // x = 8
}

TEST(Lines, DefaultColoursFollowTheCycle) {
    Figure fig;
    Axes& ax = fig.add_subplot();
    // Each plot without a colour takes the next colour of the cycle, in order.
    EXPECT_EQ(ax.plot({0}, {0}).color(), parse_color("#1f77b4"));
    EXPECT_EQ(ax.plot({0}, {0}).color(), parse_color("#ff7f0e"));
    EXPECT_EQ(ax.plot({0}, {0}).color(), parse_color("#2ca02c"));
    // x and y of different lengths are refused.
    EXPECT_THROW(ax.plot({0, 1}, {0}), df::InvalidValue);
}

TEST(Lines, LiveDataReplacementRescales) {
    Figure fig;
    Axes& ax = fig.add_subplot();
    // An empty line gives no limits, so set_data must recompute them from the new points.
    LineSeries& l = ax.plot({}, {});
    l.set_data({0, 10}, {0, 100});
    auto [y0, y1] = ax.ylim();
    // Autoscaling adds a margin on both sides, so the limits lie beyond 0 and 100.
    EXPECT_LT(y0, 0.0);
    EXPECT_GT(y1, 100.0);
}

TEST(Geometry, InvertedLimitsAndPixelRoundTrip) {
    // 400 x 300 pixels with limits equal to the pixel counts, so the mapping is the identity even
    // with y inverted.
    Figure fig(4, 3, 100);
    Axes& ax = fig.add_axes(Rect{0, 0, 1, 1});
    ax.set_xlim(0, 400);
    ax.set_ylim(300, 0);  // row 0 at the top, as in the image windows
    auto [px, py] = ax.data_to_pixel(100, 50);
    EXPECT_NEAR(px, 100, 1e-9);
    EXPECT_NEAR(py, 50, 1e-9);
    auto [x, y] = ax.pixel_to_data(250, 120);
    EXPECT_NEAR(x, 250, 1e-9);
    EXPECT_NEAR(y, 120, 1e-9);
    // Pixel (10, 10) is inside the full-figure axes, so this axes is the one found.
    EXPECT_EQ(fig.axes_at(10, 10), &ax);
}

TEST(Geometry, EqualAspectShrinksTheBox) {
    Figure fig(8, 4, 100);
    Axes& ax = fig.add_axes(Rect{0, 0, 1, 1});
    ax.set_xlim(0, 10);
    ax.set_ylim(0, 10);
    ax.set_aspect_equal(true);
    auto b = ax.pixel_box();
    // 800 x 400 pixels with equal 10 x 10 limits: the box shrinks to 400 x 400 and is centred, so
    // it starts at (800 - 400) / 2 = 200.
    EXPECT_NEAR(b.width(), 400, 1e-6);
    EXPECT_NEAR(b.height(), 400, 1e-6);
    EXPECT_NEAR(b.x0, 200, 1e-6);
}

TEST(Geometry, ImageSetsStickyLimitsAndLinesGetMargins) {
    Figure fig;
    Axes& ax = fig.add_subplot();
    ImageOptions io;
    io.extent = Extent{0, 495, 0, 295};
    io.origin = Origin::lower;
    ax.imshow(df::Grid(60, 100, 1.0), io);
    // An image makes the limits stick to its extent, with no margin added.
    EXPECT_EQ(ax.xlim(), std::make_pair(0.0, 495.0));
    EXPECT_EQ(ax.ylim(), std::make_pair(0.0, 295.0));
    Axes& ax2 = fig.add_subplot(2, 1, 2);
    ax2.plot({0, 10}, {0, 1});
    // A line gets a 5 % margin: a span of 10 gives 0.5 on each side, so -0.5 to 10.5.
    EXPECT_NEAR(ax2.xlim().first, -0.5, 1e-12);
    EXPECT_NEAR(ax2.xlim().second, 10.5, 1e-12);
    ax2.set_ylim_bottom(0);
    EXPECT_EQ(ax2.ylim().first, 0.0);
    // Fixing the bottom at 0 leaves the top at 1 + 0.05 x 1 = 1.05.
    EXPECT_NEAR(ax2.ylim().second, 1.05, 1e-12);
}

// A lower limit that was set stays where it was set, even over flat data (a run whose speed
// stays 0 draws its curve on the x axis, not in the middle of a symmetric range); the other
// end follows the data with room above a flat line.
struct BottomCase {
    // The line's y data and the open range that the top limit must fall within.
    std::vector<double> y;
    double top_min, top_max;
};

class BottomLimit : public ::testing::TestWithParam<BottomCase> {};

TEST_P(BottomLimit, StaysAtZeroAndTheTopFollowsTheData) {
    Figure fig;
    Axes& ax = fig.add_subplot();
    // x is just the index of each y value.
    std::vector<double> x(GetParam().y.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
    ax.plot(x, GetParam().y);
    // The bottom is set after plotting, so it must hold against autoscaling of the data already
    // present.
    ax.set_ylim_bottom(0.0);
    const auto [lo, hi] = ax.ylim();
    EXPECT_EQ(lo, 0.0);
    EXPECT_GT(hi, GetParam().top_min);
    EXPECT_LT(hi, GetParam().top_max);
}

INSTANTIATE_TEST_SUITE_P(Table, BottomLimit,
                         ::testing::Values(BottomCase{{0.0, 0.0, 0.0}, 0.0, 0.1},  // flat at zero
                                           BottomCase{{0.0}, 0.0, 0.1},            // one point at zero
                                           BottomCase{{2.0, 2.0}, 2.0, 2.5},    // flat above zero: room above the line
                                           BottomCase{{0.0, 1.0}, 1.0, 1.1}));  // ordinary data: 5 % margin

// ---- text ---------------------------------------------------------------------------------------

namespace {

// 3 x 1 inches at 100 dpi is a 300 x 100 canvas; the axes has almost no height, so only the
// 40-point suptitle draws ink.
RgbaBuffer title_only(const std::string& title) {
    Figure fig(3, 1, 100);
    Axes& ax = fig.add_axes(Rect{0, 0, 1, 0.01});
    ax.set_axis_off();
    fig.suptitle(title, 40);
    return fig.render_rgba();
}

// Counts pixels whose red byte is below 128, stepping 4 bytes per RGBA pixel, so dark text on
// white counts as ink.
long ink(const RgbaBuffer& b) {
    long n = 0;
    for (std::size_t i = 0; i < b.pixels.size(); i += 4)
        if (b.pixels[i] < 128) ++n;
    return n;
}

}  // namespace

TEST(ChineseText, GlyphsAreDrawnNotEmptyBoxes) {
    // Runs once with a font list that has no CJK family and once with the simhei list; both must
    // still render the glyphs.
    for (auto fams : {std::vector<std::string>{"DejaVu Sans"}, simhei_font_families()}) {
        set_font_families(fams);
        const RgbaBuffer a = title_only("最大速度");
        const RgbaBuffer b = title_only("厚度随时");
        EXPECT_GT(ink(a), 500);
        EXPECT_GT(ink(b), 500);
        // missing glyphs would all be drawn as the same box: different words must differ
        EXPECT_NE(a.pixels, b.pixels);
        EXPECT_NE(ink(a), ink(b));
    }
    // Font families are global state, so the default list is put back for later tests.
    set_font_families({"DejaVu Sans", "WenQuanYi Zen Hei"});
}

TEST(ChineseText, FontListAlwaysKeepsACjkFamily) {
    set_font_families({"SimHei"});
    auto f = font_families();
    EXPECT_EQ(f.front(), "SimHei");
    // A list without a CJK family gets WenQuanYi Zen Hei appended at the end.
    EXPECT_EQ(f.back(), "WenQuanYi Zen Hei");
    set_font_families({"DejaVu Sans", "WenQuanYi Zen Hei"});
}

TEST(TickLabels, MinusSignFollowsTheSetting) {
    set_ascii_minus(false);
    // Ticks for -2..2 with about 4 intervals; only the first label is checked.
    auto t = df::plot::detail::make_ticks(-2, 2, 4, std::nullopt);
    ASSERT_FALSE(t.labels.empty());
    // With ASCII minus off, the label starts with the escaped multibyte sign; the literal is split
    // so the escape does not absorb the following 2 as another hex digit.
    EXPECT_EQ(t.labels.front(),
              "\xE2\x88\x92"
              "2");
    set_ascii_minus(true);
    t = df::plot::detail::make_ticks(-2, 2, 4, std::nullopt);
    EXPECT_EQ(t.labels.front(), "-2");
    // Ends with ASCII minus off again, the setting that other tests assume.
    set_ascii_minus(false);
}

TEST(TickLabels, NiceValuesAndDecimals) {
    auto t = df::plot::detail::make_ticks(0, 1, 5, std::nullopt);
    // A step of 0.2 needs one decimal, and every label keeps it, so 0 is written as 0.0.
    EXPECT_EQ(t.labels, (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
    t = df::plot::detail::make_ticks(0, 1000, 5, std::nullopt);
    // Whole-number steps print without decimals.
    EXPECT_EQ(t.labels.front(), "0");
    EXPECT_EQ(t.labels.back(), "1000");
}

TEST(TickLabels, MapCoordinatesInFullOtherLargeValuesWithAMultiplier) {
    struct Case {
        double lo, hi;
        const char* first;
        const char* offset;
    };
    // Labels stay in full up to map-coordinate sizes, so offset stays empty; only far larger or
    // tiny values get a multiplier in offset, and the small one is split the same way as above.
    const Case cases[] = {
        {3300000, 3300300, "3300000", ""},  // UTM northing, 100 m ticks
        {500000, 500400, "500000", ""},     // UTM easting
        {0, 4e8, "0", "1e8"},               // beyond map coordinates
        {1.2e6, 1.20001e6, "1200000", ""},  // whole ticks stay whole
        {0, 5e-5, "0",
         "1e\xE2\x88\x92"
         "5"},  // small values: multiplier
    };
    for (const auto& c : cases) {
        auto t = df::plot::detail::make_ticks(c.lo, c.hi, 5, std::nullopt);
        ASSERT_FALSE(t.labels.empty()) << c.lo;
        EXPECT_EQ(t.labels.front(), c.first) << c.lo << " " << c.hi;
        EXPECT_EQ(t.offset, c.offset) << c.lo << " " << c.hi;
    }
}

// ---- contours ---------------------------------------------------------------------------------------

TEST(Contour, CircleGivesOneClosedLinePerLevel) {
    const int n = 41;
    std::vector<double> x(n), y(n);
    df::Grid z(n, n);
    // 41 samples from -20 to 20 in each direction, with z the distance from the centre, so level
    // 10 is a circle of radius 10.
    for (int i = 0; i < n; ++i) x[i] = y[i] = i - 20.0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) z(r, c) = std::hypot(x[c], y[r]);
    auto lines = df::plot::detail::contour_lines(x, y, z, 10.0);
    // The circle lies fully inside the grid, so it comes back as one line rather than pieces cut
    // at the border.
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines.front();
    EXPECT_NEAR(l.front()[0], l.back()[0], 1e-9);  // closed
    EXPECT_NEAR(l.front()[1], l.back()[1], 1e-9);
    // Points are interpolated between grid samples, and 0.3 allows for the error of straight
    // segments on a unit grid.
    for (const auto& p : l) EXPECT_NEAR(std::hypot(p[0], p[1]), 10.0, 0.3);
    // automatic levels lie strictly inside the range and are evenly spaced
    auto lev = df::plot::detail::auto_levels(0.0, 28.2, 10);
    ASSERT_GE(lev.size(), 5u);
    EXPECT_GT(lev.front(), 0.0);
    EXPECT_LT(lev.back(), 28.2);
}

TEST(Contour, LabelledContoursDrawAndCheckTheirFormat) {
    testsupport::TempDir tmp;
    Figure fig(8, 6, 50);
    Axes& ax = fig.add_subplot();
    std::vector<double> x(30), y(20);
    df::Grid z(20, 30);
    for (int i = 0; i < 30; ++i) x[i] = i * 5.0;
    for (int i = 0; i < 20; ++i) y[i] = i * 5.0;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 30; ++c) z(r, c) = std::exp(-((c - 15.0) * (c - 15.0) + (r - 10.0) * (r - 10.0)) / 30.0);
    ContourOptions co;
    co.levels = 10;
    co.colors = "gray";
    ContourSet& cs = ax.contour(x, y, z, co);
    EXPECT_GE(cs.levels().size(), 5u);
    ClabelOptions cl;
    cl.fmt = "%.1f";
    ax.clabel(cs, cl);
    fig.save_png(tmp / "c.png");
    EXPECT_TRUE(fs::exists(tmp / "c.png"));
    cl.fmt = "%s";  // not a number format: refused at drawing
    ax.clabel(cs, cl);
    // The bad format fails during save_png, and no file is written.
    EXPECT_THROW(fig.save_png(tmp / "d.png"), df::InvalidValue);
    EXPECT_FALSE(fs::exists(tmp / "d.png"));
    // A z grid of 1 row does not match 20 y values by 30 x values, so contour is refused.
    EXPECT_THROW(ax.contour(x, y, df::Grid(1, 30)), df::InvalidValue);
    // a constant grid has no line and still draws
    ax.contour(x, y, df::Grid(20, 30, 1.0));
}

// Keeps the drawn texts with the given role, in their original order.
std::vector<DrawnText> texts_of_role(const std::vector<DrawnText>& all, const std::string& role) {
    std::vector<DrawnText> out;
    for (const auto& t : all)
        if (t.role == role) out.push_back(t);
    return out;
}

// Crowded contour lines (a steep cone, many levels, a small chart, as the trajectory charts draw
// the last record): every label placed is clear of every other one, and labels are still placed.
struct CrowdCase {
    // The number of contour levels, the figure size in inches, the dpi and the label font size.
    int levels;
    double fig_w, fig_h, dpi, fontsize;
};
class ContourLabels : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(ContourLabels, NeverOverlapEachOther) {
    const auto& c = GetParam();
    Figure fig(c.fig_w, c.fig_h, c.dpi);
    Axes& ax = fig.add_subplot();
    const int n = 60;
    std::vector<double> x(n), y(n);
    df::Grid z(n, n);
    for (int i = 0; i < n; ++i) x[i] = y[i] = i * 5.0;
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col) z(r, col) = std::max(0.0, 8.0 - std::hypot(col - 20.0, r - 35.0) * 0.3);
    ContourOptions co;
    co.levels = c.levels;
    co.colors = "gray";
    co.linewidth = 0.8;
    ContourSet& cs = ax.contour(x, y, z, co);
    ClabelOptions cl;
    cl.fontsize = c.fontsize;
    cl.fmt = "%.1f";
    ax.clabel(cs, cl);
    // drawn_texts is read without saving, and labels are picked out by their clabel role.
    const auto labels = texts_of_role(fig.drawn_texts(), "clabel");
    // At least three labels must remain once overlaps are avoided.
    EXPECT_GE(labels.size(), 3u);
    // Checks every pair of labels once.
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i].overlaps(labels[j])) << labels[i].text << " / " << labels[j].text;
}

INSTANTIATE_TEST_SUITE_P(Charts, ContourLabels,
                         ::testing::Values(CrowdCase{10, 8, 6, 150, 8}, CrowdCase{30, 8, 6, 150, 8},
                                           CrowdCase{20, 3, 2.5, 100, 10}));

// A maximum map: absolute coordinates, y tick labels turned upright. The lowest y tick label
// reaches below the axes, where the first x tick label stands; it never runs into it.
struct MaxMapCase {
    // The lower-left corner of a 400 x 300 extent, from zero up to UTM-sized values.
    double left, bottom;
};
class RotatedTickLabels : public ::testing::TestWithParam<MaxMapCase> {};

TEST_P(RotatedTickLabels, LowestYLabelNeverRunsIntoTheXLabels) {
    const auto& c = GetParam();
    Figure fig(6, 5, 200);
    Axes& ax = fig.add_subplot();
    ImageOptions io;
    io.origin = Origin::lower;
    io.extent = Extent{c.left, c.left + 400.0, c.bottom, c.bottom + 300.0};
    df::Grid g(30, 40);
    for (std::size_t r = 0; r < 30; ++r)
        for (std::size_t col = 0; col < 40; ++col) g(r, col) = double(r + col);
    ImageLayer& im = ax.imshow(g, io);
    ax.set_title("Max Flow Depth");
    ColorbarOptions cb;
    cb.label = "Depth (m)";
    cb.shrink = 0.75;
    fig.colorbar(im, ax, cb);
    fig.tight_layout();
    // Rotation is applied after tight_layout, and the upright labels must still clear the x
    // labels.
    ax.set_ytick_rotation(90);
    const auto all = fig.drawn_texts();
    const auto xs = texts_of_role(all, "xtick"), ys = texts_of_role(all, "ytick");
    ASSERT_GE(xs.size(), 2u);
    ASSERT_GE(ys.size(), 2u);
    for (const auto& y : ys) {
        // Only labels of three or more characters are checked for shape, since a short label can
        // be about as wide as it is tall.
        if (y.text.size() >= 3) {
            EXPECT_GT(y.y1 - y.y0, y.x1 - y.x0);  // drawn upright
        }
        for (const auto& x : xs) EXPECT_FALSE(y.overlaps(x)) << y.text << " / " << x.text;
    }
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (std::size_t j = i + 1; j < ys.size(); ++j) EXPECT_FALSE(ys[i].overlaps(ys[j]));
}

INSTANTIATE_TEST_SUITE_P(Charts, RotatedTickLabels,
                         ::testing::Values(MaxMapCase{500000.0, 3300000.0}, MaxMapCase{0.0, 0.0},
                                           MaxMapCase{412345.0, 3712300.0}));

// ---- 3-D panel --------------------------------------------------------------------------------------

TEST(Surface3D, DegenerateInputNeverEndsTheProcess) {
    testsupport::TempDir tmp;
    std::vector<double> x = {0, 5, 10}, y = {0, 5};
    // Zero, NaN and a constant fill each give a flat surface with no real z range.
    for (double fill : {0.0, std::nan(""), 2.5}) {
        Figure fig(18, 9, 30);
        Axes& ax = fig.add_subplot(1, 2, 1);
        ax.imshow(df::Grid(2, 3, fill));
        Axes3D& a3 = fig.add_subplot_3d(1, 2, 2);
        a3.plot_surface(x, y, df::Grid(2, 3, fill));
        a3.set_title("3D Thickness");
        a3.set_zlabel("h (m) #1");
        fig.save_png(tmp / "s.png");
        // 18 x 9 inches at 30 dpi is 540 x 270 pixels.
        EXPECT_EQ(png_size(tmp / "s.png"), std::make_pair(540, 270));
    }
    // a panel too small to hold anything is skipped, not handed over
    Figure tiny(0.05, 0.05, 100);
    tiny.add_subplot_3d().plot_surface(x, y, df::Grid(2, 3, 1.0));
    tiny.save_png(tmp / "tiny.png");
    // The z label above contains a #, which this escaping doubles.
    EXPECT_EQ(df::plot::detail::escape_plplot_text("a#b"), "a##b");
}

TEST(Surface3D, SurfaceIsColouredThroughTheMap) {
    // 6 x 6 inches at 60 dpi is 360 x 360 pixels, and z rises from 0 to 38 across the diagonal.
    Figure fig(6, 6, 60);
    Axes3D& a3 = fig.add_subplot_3d();
    std::vector<double> x(20), y(20);
    df::Grid z(20, 20);
    for (int i = 0; i < 20; ++i) x[i] = y[i] = i;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) z(r, c) = r + c;
    a3.plot_surface(x, y, z);
    RgbaBuffer b = fig.render_rgba();
    // some pixels carry viridis colours (purple-blue-green), none of which is grey
    long coloured = 0;
    for (std::size_t i = 0; i < b.pixels.size(); i += 4) {
        const int r = b.pixels[i], g = b.pixels[i + 1], bl = b.pixels[i + 2];
        // A pixel counts as coloured when red and green, or green and blue, differ by more than
        // 40; grey has equal channels and never counts.
        if (std::abs(r - g) > 40 || std::abs(g - bl) > 40) ++coloured;
    }
    EXPECT_GT(coloured, 2000);
}

// The per-frame picture: a map with its colour bar in the left half and the 3-D panel in the right.
struct FramePicture {
    Figure fig;
    // 18 x 9 inches, so 150 dpi gives 2700 x 1350 and 75 dpi gives half that.
    explicit FramePicture(double dpi) : fig(18.0, 9.0, dpi) {
        const int rows = 60, cols = 80;
        std::vector<double> x(cols), y(rows);
        for (int i = 0; i < cols; ++i) x[i] = i * 5.0;
        for (int i = 0; i < rows; ++i) y[i] = i * 5.0;
        df::Grid h(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // An ellipse centred at column 35, row 29.5 with semi-axes of 16 and 9 cells;
                // inside it h falls from 2500 at the centre to 0 at the rim.
                const double dx = (c - 35) / 16.0, dy = (r - 29.5) / 9.0, r2 = dx * dx + dy * dy;
                h(r, c) = r2 < 1 ? 2500.0 * (1 - r2) : 0.0;  // large values: no multiplier may appear twice
            }
        Axes& map = fig.add_subplot(1, 2, 1);
        ImageOptions io;
        io.origin = Origin::lower;
        io.extent = Extent{0, 395, 0, 295};
        ImageLayer& im = map.imshow(h, io);
        map.set_title("t = 12.0 s");
        map.set_xlabel("x (m)");
        map.set_ylabel("y (m)");
        ColorbarOptions co;
        co.label = "Impact (kPa)";
        co.shrink = 0.6;
        fig.colorbar(im, map, co);
        Axes3D& s = fig.add_subplot_3d(1, 2, 2);
        s.plot_surface(x, y, h);
        s.set_title("3D Impact");
        s.set_xlabel("x (m)");
        s.set_ylabel("y (m)");
        s.set_zlabel("F (kPa)");
    }
};

// Columns [x0, x1) of the saturated (colour-mapped) pixels between columns `from` and `to`.
std::pair<int, int> coloured_columns(const RgbaBuffer& b, int from, int to) {
    // Starts inverted, so with no coloured pixel x1 stays at or below x0 and the caller's
    // ASSERT_GT fails.
    int x0 = to, x1 = from;
    for (int y = 0; y < b.height; ++y)
        for (int x = from; x < to; ++x) {
            const auto p = b.pixel(x, y);
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            // A spread above 60 between the largest and smallest channel marks a colour-mapped
            // pixel; black, grey and white have no spread.
            if (hi - lo > 60) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        }
    return {x0, x1};
}

class FramePanel : public ::testing::TestWithParam<double> {};

TEST_P(FramePanel, SurfaceFillsItsHalfAsTheMapFillsItsOwn) {
    FramePicture f(GetParam());
    const RgbaBuffer b = f.fig.render_rgba();
    const int half = b.width / 2;
    const auto [l0, l1] = coloured_columns(b, 0, half);        // the map and its colour bar
    const auto [r0, r1] = coloured_columns(b, half, b.width);  // the surface
    ASSERT_GT(l1, l0);
    ASSERT_GT(r1, r0);
    // The surface's coloured width must reach 90 % of the width taken by the map and its colour
    // bar.
    EXPECT_GE(double(r1 - r0), 0.9 * double(l1 - l0));
}

TEST_P(FramePanel, OneVerticalAxisWithReadableLabels) {
    FramePicture f(GetParam());
    const auto texts = f.fig.drawn_texts();
    const double half = f.fig.width_px() / 2.0;
    std::vector<DrawnText> right, map_ticks;
    for (const auto& t : texts) {
        // Texts that start in the right half belong to the 3-D panel; tick labels in the left half
        // belong to the map.
        if (t.x0 >= half)
            right.push_back(t);
        else if (t.role == "xtick" || t.role == "ytick")
            map_ticks.push_back(t);
    }
    ASSERT_FALSE(map_ticks.empty());
    // The height of the first map tick label is the reference for a readable size.
    const double map_tick_h = map_ticks.front().y1 - map_ticks.front().y0;
    const auto zt = texts_of_role(right, "ztick");
    EXPECT_EQ(texts_of_role(right, "zlabel").size(), 1u);
    // Values up to 2500 must be written in full, with no multiplier text on the panel.
    EXPECT_EQ(texts_of_role(right, "offset").size(), 0u);
    ASSERT_GE(zt.size(), 2u);
    // every vertical tick label stands on the same side, right-aligned to one axis
    for (const auto& t : zt) EXPECT_NEAR(t.x1, zt.front().x1, 1.0);
    EXPECT_LT(texts_of_role(right, "zlabel").front().x1, zt.front().x0 + 1.0);  // the label outside its ticks
    for (const char* role : {"xtick", "ytick", "ztick"}) {
        const auto ticks = texts_of_role(right, role);
        EXPECT_GE(ticks.size(), 2u) << role;
        // Each panel tick label must be at least 95 % of the map tick height.
        for (const auto& t : ticks) EXPECT_GE(t.y1 - t.y0, 0.95 * map_tick_h) << role << " " << t.text;
    }
    // no two texts of the panel run into each other
    for (std::size_t i = 0; i < right.size(); ++i)
        for (std::size_t j = i + 1; j < right.size(); ++j)
            EXPECT_FALSE(right[i].overlaps(right[j])) << right[i].text << " / " << right[j].text;
}

// The frames as written (2700 x 1350) and at half that size.
INSTANTIATE_TEST_SUITE_P(Charts, FramePanel, ::testing::Values(150.0, 75.0));

// ---- legends, colour bars, annotations ---------------------------------------------------------------

TEST(Decorations, FullChartRendersWithEveryPiece) {
    testsupport::TempDir tmp;
    // Fonts and the minus style are global; they are set here and restored at the end.
    set_font_families(simhei_font_families());
    set_ascii_minus(true);
    Figure fig(10, 6, 60);
    Axes& ax = fig.add_subplot();
    LineOptions o;
    o.linewidth = 2;
    o.label = "λ·c";
    ax.plot({0, 1, 2}, {-1, 0, 1}, o);
    o.label = "(1−λ)ρgu²/ξ";
    // A line whose every point is NaN must not stop the chart from drawing.
    ax.plot({0, 1, 2}, {NAN, NAN, NAN}, o);
    ScatterOptions so;
    so.values = {1, 2, 3};
    so.cmap = "Blues";
    so.edgecolor = "black";
    so.label = "pts";
    // Scatter colours come from values through Blues, and the colour bar is built from this
    // scatter.
    auto& sc = ax.scatter({0, 1, 2}, {0, 1, 0}, so);
    fig.colorbar(sc, ax, ColorbarOptions{"Max Thickness (m)"});
    ax.set_xlabel("时间 (s)");
    ax.set_ylabel("剪应力贡献 (Pa)");
    ax.set_title("MCV 模型三项阻力贡献演化");
    ax.legend();
    ax.grid(true);
    TextOptions to;
    to.box = TextBox{"black", "none", 0.35, 0.2};
    to.style.color = "yellow";
    ax.annotate("N", 1, 0.5, 1.5, -0.5, to, ArrowOptions{"white", 2.5});
    fig.tight_layout();
    fig.save_png(tmp / "full.png");
    // 10 x 6 inches at 60 dpi is 600 x 360; tight_layout must not change the saved size.
    EXPECT_EQ(png_size(tmp / "full.png"), std::make_pair(600, 360));
    set_font_families({"DejaVu Sans", "WenQuanYi Zen Hei"});
    set_ascii_minus(false);
}

TEST(Robustness, DegenerateAxesAndLimitsStillSave) {
    testsupport::TempDir tmp;
    Figure fig(4, 3, 50);
    // An axes only 1e-9 of the figure wide has almost no pixels, yet it must still take an image
    // and a line.
    Axes& thin = fig.add_axes(Rect{0.1, 0.1, 1e-9, 0.5});
    thin.imshow(df::Grid(5, 5, 1.0));
    thin.plot({0, 1}, {0, 1});
    Axes& flat = fig.add_axes(Rect{0.5, 0.5, 0.4, 0.4});
    // Equal lower and upper limits give axes of zero span.
    flat.set_xlim(1, 1);
    flat.set_ylim(2, 2);
    flat.plot({1}, {2}, LineOptions{});
    flat.plot({}, {});  // an empty line, as for a monitor point outside the grid
    flat.legend();
    // An infinite limit, a NaN text position and a NaN extent are each refused with InvalidValue.
    EXPECT_THROW(flat.set_xlim(0, INFINITY), df::InvalidValue);
    EXPECT_THROW(flat.text(NAN, 0, "x"), df::InvalidValue);
    ImageOptions io;
    io.extent = Extent{0, NAN, 0, 1};
    EXPECT_THROW(flat.imshow(df::Grid(2, 2, 1.0), io), df::InvalidValue);
    fig.tight_layout();
    fig.save_png(tmp / "d.png");
    // 4 x 3 inches at 50 dpi is 200 x 150.
    EXPECT_EQ(png_size(tmp / "d.png"), std::make_pair(200, 150));
}

TEST(Interactive, ResizeRemoveAndRerender) {
    Figure fig(4, 3, 100);
    Axes& ax = fig.add_axes(Rect{0, 0, 1, 1});
    ax.set_axis_off();
    ax.set_xlim(0, 4);
    // Inverted y limits 3..0 over 300 pixels put y 1.5 on pixel row 150.
    ax.set_ylim(3, 0);
    LineOptions o;
    o.color = "red";
    o.linewidth = 4;
    LineSeries& l = ax.plot({0, 4}, {1.5, 1.5}, o);
    // Index 1 is the green byte: 0 under the red line, and 255 on white once the line is removed.
    EXPECT_EQ(fig.render_rgba().pixel(200, 150)[1], 0);  // red line through the middle
    ax.remove(l);
    EXPECT_EQ(fig.render_rgba().pixel(200, 150)[1], 255);
    // A series that was already removed is refused.
    EXPECT_THROW(ax.remove(l), df::InvalidValue);
    auto& im = ax.imshow(df::Grid(2, 2, 1.0));
    fig.colorbar(im, ax);
    ax.remove(im);  // the colour bar goes with it
    // Resizing at the same 100 dpi: 6 x 2 inches gives 600 x 200.
    fig.set_size_inches(6, 2);
    RgbaBuffer b = fig.render_rgba();
    EXPECT_EQ(b.width, 600);
    EXPECT_EQ(b.height, 200);
    EXPECT_THROW(fig.set_size_inches(0, 2), df::InvalidValue);
}

TEST(Surface3D, ManyPanelsInOneProcessReuseTheirStreams) {
    // each panel makes its own PLplot stream and ends it: far more panels than PLplot has
    // streams still draw
    std::vector<double> x = {0, 1, 2}, y = {0, 1};
    df::Grid z(2, 3, 1.0);
    z(1, 2) = 3.0;
    // 150 figures, each with one 3-D panel, rendered one after another in the same process.
    for (int i = 0; i < 150; ++i) {
        Figure f(3, 2, 40);
        f.add_subplot_3d().plot_surface(x, y, z);
        // 3 inches at 40 dpi is 120 pixels wide.
        ASSERT_EQ(f.render_rgba().width, 120);
    }
}
