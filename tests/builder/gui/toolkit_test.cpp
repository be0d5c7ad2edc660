/*
 * Unit tests for the map toolkit's pure helpers and its drawing calls. The pure helpers cover the
 * six-number affine transform and its inverse, figure sizing from an image shape and a screen
 * allowance, centred window geometry, wheel zoom, drag panning of view limits, and the depth label
 * text. The drawing tests use a small figure at 100 dots per inch whose single axes receives
 * source outlines and monitor points; they check the artists collected in an ArtistList. Decorated
 * renders the full overview picture, and the screen-sized decoration tests compare the extents of
 * its drawn texts in picture pixels between a small and a large image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "builder/gui/map_toolkit.hpp"
#include "plot/figure.hpp"

namespace df::builder {
namespace {

TEST(AffineTest, InverseUndoesForward) {
    // The round trip must come back to the input within 1e-12, and converting to the GDAL form and
    // back must give an equal transform.
    Affine t{2.0, 0.5, 100.0, -0.25, -3.0, 900.0};
    auto [x, y] = t.forward(7.5, -2.25);
    auto [c, r] = t.inverse(x, y);
    EXPECT_NEAR(c, 7.5, 1e-12);
    EXPECT_NEAR(r, -2.25, 1e-12);
    EXPECT_EQ(Affine::from_gdal(t.to_gdal().data()), t);
}

TEST(AffineTest, SingularTransformHasNoInverse) {
    // Every linear coefficient is zero, so the transform has no inverse and inverse() must throw
    // InvalidValue.
    EXPECT_THROW((Affine{0, 0, 1, 0, 0, 1}.inverse(1, 1)), InvalidValue);
}

// One case holds the image rows h and columns w, the screen allowance as (width, height) in
// inches, and the expected figure width and height.
struct FigsizeCase {
    std::size_t h, w;
    std::pair<double, double> allowance;
    double want_w, want_h;
};

class AutoFigsize : public ::testing::TestWithParam<FigsizeCase> {};

TEST_P(AutoFigsize, LongerSideIsBaseShrunkToTheAllowance) {
    const auto& c = GetParam();
    // The longer image side gets the 15-inch base, the other side follows the aspect ratio, and
    // both are shrunk by one factor to fit the allowance.
    const auto [w, h] = auto_figsize(c.h, c.w, 15.0, 100.0, c.allowance);
    EXPECT_NEAR(w, c.want_w, 1e-9);
    EXPECT_NEAR(h, c.want_h, 1e-9);
}

// For 3000 rows x 4000 columns, the base is 15 x 11.25 and the factor is min(17.28 / 15, 9.18 /
// 11.25) = 0.816, giving 12.24 x 9.18. A factor above 1 is not applied, so 500 x 500 stays 15 x
// 15, and zero rows count as one row, giving 15 x 1.5.
INSTANTIATE_TEST_SUITE_P(Cases, AutoFigsize,
                         ::testing::Values(FigsizeCase{1000, 2000, {12.0, 8.0}, 12.0, 6.0},      // fallback allowance
                                           FigsizeCase{3000, 4000, {17.28, 9.18}, 12.24, 9.18},  // 1920 x 1080 screen
                                           FigsizeCase{500, 500, {40.0, 40.0}, 15.0, 15.0},      // never enlarged
                                           FigsizeCase{0, 10, {40.0, 40.0}, 15.0, 1.5},        // no rows: one row high
                                           FigsizeCase{400, 100, {40.0, 40.0}, 3.75, 15.0}));  // tall image

TEST(ScreenInches, FallsBackOrScalesTheScreen) {
    // Either result is accepted, so the test passes with or without a display.
    const auto [w, h] = get_screen_inches();
    // without a display the fallback; on the test display (1920 x 1080) the scaled screen
    const bool fallback = w == 12.0 && h == 8.0;
    const bool screen = std::fabs(w - 17.28) < 1e-9 && std::fabs(h - 9.18) < 1e-9;
    EXPECT_TRUE(fallback || screen) << w << " x " << h;
}

TEST(CentredGeometry, CentresTheFigureOnTheScreen) {
    // At 100 dots per inch, 12 x 6 inches is 1200 x 600 pixels, and the offsets are (1920 - 1200)
    // / 2 = 360 and (1080 - 600) / 2 = 240.
    EXPECT_EQ(centred_geometry({12.0, 6.0}, 100.0, 1920, 1080), "1200x600+360+240");
    // An odd width gives (1921 - 1224) / 2 = 348.5, which is written as 348.
    EXPECT_EQ(centred_geometry({12.24, 9.18}, 100.0, 1921, 1080), "1224x918+348+81");
    // A figure wider than the screen gets a negative offset, written as "+-40".
    EXPECT_EQ(centred_geometry({20.0, 6.0}, 100.0, 1920, 1080), "2000x600+-40+240");
}

TEST(Zoom, ScrollingRecentresOnTheCursorAndScales) {
    const ViewLimits v{0, 100, 80, 0};  // y runs downwards
    // Scrolling up divides each span by 1.2 and centres the new view on the cursor at (30, 20).
    const auto in = zoom_limits(v, 30, 20, ScrollDirection::up);
    EXPECT_NEAR(in.x1 - in.x0, 100 / 1.2, 1e-9);
    EXPECT_NEAR((in.x0 + in.x1) / 2, 30, 1e-9);
    EXPECT_NEAR(in.y1 - in.y0, -80 / 1.2, 1e-9);  // orientation kept
    EXPECT_NEAR((in.y0 + in.y1) / 2, 20, 1e-9);
    // Scrolling down multiplies each span by 1.2, so 100 becomes 120.
    const auto out = zoom_limits(v, 30, 20, ScrollDirection::down);
    EXPECT_NEAR(out.x1 - out.x0, 120, 1e-9);
    // Any other direction keeps the span but still recentres on the cursor, so x0 = 30 - 100 / 2 =
    // -20.
    const auto other = zoom_limits(v, 30, 20, ScrollDirection::other);
    EXPECT_NEAR(other.x1 - other.x0, 100, 1e-9);
    EXPECT_NEAR(other.x0, -20, 1e-9);
}

TEST(Zoom, ManyStepsInStillLeaveAViewThatZoomsBackOut) {
    ViewLimits v{0, 900, 600, 0};
    // Dividing by 1.2 four hundred times would shrink a 900-wide span far below the spacing of
    // doubles near 600, so the limits must stay distinct and keep their orientation, and zooming
    // out must widen them again.
    for (int i = 0; i < 400; ++i) v = zoom_limits(v, 600.3, 100.7, ScrollDirection::up);
    EXPECT_NE(v.x0, v.x1);
    EXPECT_NE(v.y0, v.y1);
    EXPECT_LT(v.y1, v.y0);  // orientation kept
    const double narrowest = v.x1 - v.x0;
    v = zoom_limits(v, (v.x0 + v.x1) / 2, (v.y0 + v.y1) / 2, ScrollDirection::down);
    EXPECT_GT(v.x1 - v.x0, narrowest);
}

TEST(Pan, MiddleAndRightDragMoveTheViewFromThePress) {
    // press takes the button, the pixel position and the view at the press; motion takes the pixel
    // position and the axes size in pixels and returns the new view only while a drag is active.
    PanTracker pan;
    const ViewLimits v{0, 100, 50, 0};
    pan.press(1, 10, 10, v);
    EXPECT_FALSE(pan.motion(20, 10, 200, 100).has_value()) << "a left drag does not pan";
    pan.press(2, 10, 10, v);
    auto m = pan.motion(30, 30, 200, 100);  // 20 px right, 20 px up
    ASSERT_TRUE(m);
    // The x shift is 20 px * 100 data units / 200 px = 10; it is subtracted so that the content
    // follows the cursor.
    EXPECT_NEAR(m->x0, -10, 1e-12);
    EXPECT_NEAR(m->x1, 90, 1e-12);
    EXPECT_NEAR(m->y0, 60, 1e-12);  // dy_data = 20 * (0 - 50) / 100 = -10
    EXPECT_NEAR(m->y1, 10, 1e-12);
    // always from the press, not from the previous motion
    m = pan.motion(30, 30, 200, 100);
    EXPECT_NEAR(m->x0, -10, 1e-12);
    // After release, motion returns nothing until the next press of button 2 or 3.
    pan.release();
    EXPECT_FALSE(pan.motion(50, 50, 200, 100).has_value());
    // The right button starts a drag just like the middle one.
    pan.press(3, 0, 0, v);
    EXPECT_TRUE(pan.dragging());
}

TEST(DepthLabel, UsesTheGeneralNumberFormat) {
    // The depth is formatted like %g: six significant digits, no trailing zeros, and an exponent
    // for very small or large values.
    EXPECT_EQ(depth_label_text(2.0), "hmax = 2 m");
    EXPECT_EQ(depth_label_text(0.5), "hmax = 0.5 m");
    EXPECT_EQ(depth_label_text(0.00001), "hmax = 1e-05 m");
    EXPECT_EQ(depth_label_text(1234567), "hmax = 1.23457e+06 m");
}

class Drawing : public ::testing::Test {
protected:
    // The figure is 4 x 3 inches at 100 dots per inch, with a single axes covering the whole
    // figure.
    plot::Figure fig{4, 3, 100};
    plot::Axes& ax = fig.add_axes(plot::Rect{0, 0, 1, 1});
};

TEST_F(Drawing, EmptyOrShortOutlinesDrawNothing) {
    ArtistList a;
    // No outline, an empty ring list and a ring of only two vertices each add no artist, so a ring
    // needs at least three vertices.
    draw_source_box(ax, std::nullopt, 2.0, a);
    draw_source_box(ax, SourceOutline::list_of_rings({}), 2.0, a);
    draw_source_box(ax, SourceOutline::one_ring({{0, 0}, {1, 1}}), 2.0, a);
    EXPECT_TRUE(a.empty());
}

TEST_F(Drawing, RingsAreClosedAndTheLabelSitsBesideAllDrawnVertices) {
    ArtistList a;
    SourceOutline o =
        SourceOutline::list_of_rings({{{10, 20}, {30, 25}, {20, 40}, {12, 35}}, {}, {{50, 60}, {70, 65}, {60, 5}}});
    // The empty middle ring is skipped, so the two real rings give two lines and one depth label:
    // three artists.
    draw_source_box(ax, o, 2.5, a);
    ASSERT_EQ(a.size(), 3u);
    const auto* line = dynamic_cast<const plot::LineSeries*>(a[0]);
    ASSERT_NE(line, nullptr);
    // The four vertices plus a repeat of the first one close the ring.
    EXPECT_EQ(line->x().size(), 5u);
    EXPECT_EQ(line->x().back(), 10);
    EXPECT_EQ(line->options().linestyle, "--");
    const auto* label = dynamic_cast<const plot::TextArtist*>(a[2]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "hmax = 2.5 m");
    // 12 screen pixels (at 100 dots per inch) right of and above the corner of the vertices
    EXPECT_EQ(label->x(), 70);
    EXPECT_EQ(label->y(), 5);
    // The offset is in points: 12 pixels * 72 / 100 dots per inch = 8.64.
    EXPECT_DOUBLE_EQ(label->options().offset_x, 12 * 0.72);
    EXPECT_DOUBLE_EQ(label->options().offset_y, 12 * 0.72);
}

TEST_F(Drawing, NoDepthNoLabel) {
    ArtistList a;
    // Without a depth only the ring line is drawn and no label is added.
    draw_source_box(ax, SourceOutline::one_ring({{0, 0}, {5, 0}, {5, 5}}), std::nullopt, a);
    EXPECT_EQ(a.size(), 1u);
}

TEST_F(Drawing, MonitorPointsComeAsMarkerThenLabel) {
    ArtistList a;
    // Each point adds a marker line followed by its text, so three points give six artists in that
    // order.
    draw_monitor_points(ax, {{1, 2}, {3, 4}, {5, 6}}, a);
    ASSERT_EQ(a.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(dynamic_cast<const plot::LineSeries*>(a[2 * i]), nullptr);
        const auto* t = dynamic_cast<const plot::TextArtist*>(a[2 * i + 1]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text(), "P" + std::to_string(i + 1));
        // The text sits at the point's own coordinates; the offset does the shifting.
        EXPECT_EQ(t->x(), 2 * i + 1);
        EXPECT_EQ(t->y(), 2 * i + 2);
        EXPECT_DOUBLE_EQ(t->options().offset_x, 6 * 0.72);  // 6 screen pixels right and up
        EXPECT_DOUBLE_EQ(t->options().offset_y, 6 * 0.72);
    }
}

// The decorations as the overview picture draws them (12 x 10 inches, the image in one plot area),
// for a square image of `side` pixels: what the picture shows, in picture pixels.
struct Decorated {
    plot::Figure fig{12.0, 10.0, 100.0};
    plot::Axes& ax = fig.add_subplot();
    std::vector<plot::DrawnText> texts;
    // The constructor draws a blank image with its origin at the top and the y limits reversed, so
    // image row 0 is at the top. It then adds the north arrow and the monitor points before
    // reading back the texts as drawn.
    Decorated(std::size_t side, const std::vector<PixelPoint>& points) {
        DisplayImage image(side, side);
        plot::ImageOptions io;
        io.origin = plot::Origin::upper;
        ax.imshow(to_color_image(image), io);
        ax.set_axis_off();
        ax.set_xlim(0.0, double(side));
        ax.set_ylim(double(side), 0.0);
        ArtistList artists;
        draw_north_arrow(ax, side, side);
        draw_monitor_points(ax, points, artists);
        // The texts are read only after every decoration is added, so all of them appear in the
        // list.
        texts = fig.drawn_texts();
    }
    // Returns the first drawn text equal to s, and throws if there is none, so a missing label
    // fails the test.
    const plot::DrawnText& text(const std::string& s) const {
        for (const auto& t : texts)
            if (t.text == s) return t;
        throw std::runtime_error("no text " + s);
    }
};

TEST(ScreenSizedDecorations, LookTheSameOnASmallAndALargeImage) {
    // The same 12 x 10 inch figure shows a 350 and a 3400 pixel image, about ten times apart in
    // scale, yet the N and the point label must keep their size in picture pixels.
    Decorated small(350, {{100, 100}}), large(3400, {{1000, 1000}});
    const auto& n1 = small.text("N");
    const auto& n2 = large.text("N");
    EXPECT_NEAR(n1.x1 - n1.x0, n2.x1 - n2.x0, 0.5);
    EXPECT_NEAR(n1.y1 - n1.y0, n2.y1 - n2.y0, 0.5);
    // at the same distance from the image's upper-right corner
    const auto c1 = small.ax.data_to_pixel(350, 0), c2 = large.ax.data_to_pixel(3400, 0);
    EXPECT_NEAR(n1.x0 - c1.first, n2.x0 - c2.first, 1.0);
    EXPECT_NEAR(n1.y0 - c1.second, n2.y0 - c2.second, 1.0);
    // 60 + 80 + 10 window pixels below the corner at 100 dots per inch: about 150 pixels here
    EXPECT_NEAR((n1.y0 + n1.y1) / 2 - c1.second, 150.0, 2.0);
    // the point label keeps its place beside its point
    const auto& p1 = small.text("P1");
    const auto& p2 = large.text("P1");
    // Each point is placed at the same fraction of its image, so the label offsets from the points
    // can be compared directly.
    const auto q1 = small.ax.data_to_pixel(100, 100), q2 = large.ax.data_to_pixel(1000, 1000);
    EXPECT_NEAR(p1.x0 - q1.first, p2.x0 - q2.first, 1.0);
    EXPECT_NEAR(p1.y1 - q1.second, p2.y1 - q2.second, 1.0);
    EXPECT_NEAR(p1.y1 - p1.y0, p2.y1 - p2.y0, 0.5);
}

TEST(ScreenSizedDecorations, PointLabelsThatWouldOverlapAreMovedApart) {
    // points a few image pixels apart: their labels would cover each other
    for (std::size_t side : {350u, 1400u}) {
        // The scale s spreads the same layout over the larger image: 1.0 for 350 and 4.0 for 1400.
        const double s = double(side) / 350.0;
        std::vector<PixelPoint> pts = {{(long long)(100 * s), (long long)(100 * s)},
                                       {(long long)(102 * s), (long long)(103 * s)},
                                       {(long long)(101 * s), (long long)(98 * s)},
                                       {(long long)(200 * s), (long long)(200 * s)}};
        Decorated d(side, pts);
        std::vector<plot::DrawnText> labels;
        // Only two-character texts starting with P are point labels, which leaves the N out.
        for (const auto& t : d.texts)
            if (t.text.size() == 2 && t.text[0] == 'P') labels.push_back(t);
        ASSERT_EQ(labels.size(), 4u);
        for (std::size_t i = 0; i < labels.size(); ++i)
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].overlaps(labels[j]))
                    << side << ": " << labels[i].text << " / " << labels[j].text;
        // a label with room keeps its place
        const auto q = d.ax.data_to_pixel(200 * s, 200 * s);
        // The far point P4 keeps the plain 6-pixel offset to the right of its point.
        EXPECT_NEAR(d.text("P4").x0, q.first + 6.0, 1.5);
    }
}

}  // namespace
}  // namespace df::builder
