#include <gtest/gtest.h>

#include <cmath>

#include "builder/gui/map_toolkit.hpp"
#include "plot/figure.hpp"

namespace df::builder {
namespace {

TEST(AffineTest, InverseUndoesForward) {
    Affine t{2.0, 0.5, 100.0, -0.25, -3.0, 900.0};
    auto [x, y] = t.forward(7.5, -2.25);
    auto [c, r] = t.inverse(x, y);
    EXPECT_NEAR(c, 7.5, 1e-12);
    EXPECT_NEAR(r, -2.25, 1e-12);
    EXPECT_EQ(Affine::from_gdal(t.to_gdal().data()), t);
}

TEST(AffineTest, SingularTransformHasNoInverse) {
    EXPECT_THROW((Affine{0, 0, 1, 0, 0, 1}.inverse(1, 1)), InvalidValue);
}

struct FigsizeCase {
    std::size_t h, w;
    std::pair<double, double> allowance;
    double want_w, want_h;
};

class AutoFigsize : public ::testing::TestWithParam<FigsizeCase> {};

TEST_P(AutoFigsize, LongerSideIsBaseShrunkToTheAllowance) {
    const auto& c = GetParam();
    const auto [w, h] = auto_figsize(c.h, c.w, 15.0, 100.0, c.allowance);
    EXPECT_NEAR(w, c.want_w, 1e-9);
    EXPECT_NEAR(h, c.want_h, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoFigsize,
    ::testing::Values(FigsizeCase{1000, 2000, {12.0, 8.0}, 12.0, 6.0},                  // fallback allowance
                      FigsizeCase{3000, 4000, {17.28, 9.18}, 12.24, 9.18},               // 1920 x 1080 screen
                      FigsizeCase{500, 500, {40.0, 40.0}, 15.0, 15.0},                   // never enlarged
                      FigsizeCase{0, 10, {40.0, 40.0}, 15.0, 1.5},                       // no rows: one row high
                      FigsizeCase{400, 100, {40.0, 40.0}, 3.75, 15.0}));                 // tall image

TEST(ScreenInches, FallsBackOrScalesTheScreen) {
    const auto [w, h] = get_screen_inches();
    // without a display the fallback; on the test display (1920 x 1080) the scaled screen
    const bool fallback = w == 12.0 && h == 8.0;
    const bool screen = std::fabs(w - 17.28) < 1e-9 && std::fabs(h - 9.18) < 1e-9;
    EXPECT_TRUE(fallback || screen) << w << " x " << h;
}

TEST(CentredGeometry, CentresTheFigureOnTheScreen) {
    EXPECT_EQ(centred_geometry({12.0, 6.0}, 100.0, 1920, 1080), "1200x600+360+240");
    EXPECT_EQ(centred_geometry({12.24, 9.18}, 100.0, 1921, 1080), "1224x918+348+81");
    EXPECT_EQ(centred_geometry({20.0, 6.0}, 100.0, 1920, 1080), "2000x600+-40+240");
}

TEST(Zoom, ScrollingRecentresOnTheCursorAndScales) {
    const ViewLimits v{0, 100, 80, 0};  // y runs downwards
    const auto in = zoom_limits(v, 30, 20, ScrollDirection::up);
    EXPECT_NEAR(in.x1 - in.x0, 100 / 1.2, 1e-9);
    EXPECT_NEAR((in.x0 + in.x1) / 2, 30, 1e-9);
    EXPECT_NEAR(in.y1 - in.y0, -80 / 1.2, 1e-9);  // orientation kept
    EXPECT_NEAR((in.y0 + in.y1) / 2, 20, 1e-9);
    const auto out = zoom_limits(v, 30, 20, ScrollDirection::down);
    EXPECT_NEAR(out.x1 - out.x0, 120, 1e-9);
    const auto other = zoom_limits(v, 30, 20, ScrollDirection::other);
    EXPECT_NEAR(other.x1 - other.x0, 100, 1e-9);
    EXPECT_NEAR(other.x0, -20, 1e-9);
}

TEST(Zoom, ManyStepsInStillLeaveAViewThatZoomsBackOut) {
    ViewLimits v{0, 900, 600, 0};
    for (int i = 0; i < 400; ++i) v = zoom_limits(v, 600.3, 100.7, ScrollDirection::up);
    EXPECT_NE(v.x0, v.x1);
    EXPECT_NE(v.y0, v.y1);
    EXPECT_LT(v.y1, v.y0);  // orientation kept
    const double narrowest = v.x1 - v.x0;
    v = zoom_limits(v, (v.x0 + v.x1) / 2, (v.y0 + v.y1) / 2, ScrollDirection::down);
    EXPECT_GT(v.x1 - v.x0, narrowest);
}

TEST(Pan, MiddleAndRightDragMoveTheViewFromThePress) {
    PanTracker pan;
    const ViewLimits v{0, 100, 50, 0};
    pan.press(1, 10, 10, v);
    EXPECT_FALSE(pan.motion(20, 10, 200, 100).has_value()) << "a left drag does not pan";
    pan.press(2, 10, 10, v);
    auto m = pan.motion(30, 30, 200, 100);  // 20 px right, 20 px up
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->x0, -10, 1e-12);
    EXPECT_NEAR(m->x1, 90, 1e-12);
    EXPECT_NEAR(m->y0, 60, 1e-12);  // dy_data = 20 * (0 - 50) / 100 = -10
    EXPECT_NEAR(m->y1, 10, 1e-12);
    // always from the press, not from the previous motion
    m = pan.motion(30, 30, 200, 100);
    EXPECT_NEAR(m->x0, -10, 1e-12);
    pan.release();
    EXPECT_FALSE(pan.motion(50, 50, 200, 100).has_value());
    pan.press(3, 0, 0, v);
    EXPECT_TRUE(pan.dragging());
}

TEST(DepthLabel, UsesTheGeneralNumberFormat) {
    EXPECT_EQ(depth_label_text(2.0), "hmax = 2 m");
    EXPECT_EQ(depth_label_text(0.5), "hmax = 0.5 m");
    EXPECT_EQ(depth_label_text(0.00001), "hmax = 1e-05 m");
    EXPECT_EQ(depth_label_text(1234567), "hmax = 1.23457e+06 m");
}

class Drawing : public ::testing::Test {
protected:
    plot::Figure fig{4, 3, 100};
    plot::Axes& ax = fig.add_axes(plot::Rect{0, 0, 1, 1});
};

TEST_F(Drawing, EmptyOrShortOutlinesDrawNothing) {
    ArtistList a;
    draw_source_box(ax, std::nullopt, 2.0, a);
    draw_source_box(ax, SourceOutline::list_of_rings({}), 2.0, a);
    draw_source_box(ax, SourceOutline::one_ring({{0, 0}, {1, 1}}), 2.0, a);
    EXPECT_TRUE(a.empty());
}

TEST_F(Drawing, RingsAreClosedAndTheLabelSitsBesideAllDrawnVertices) {
    ArtistList a;
    SourceOutline o = SourceOutline::list_of_rings({{{10, 20}, {30, 25}, {20, 40}, {12, 35}}, {}, {{50, 60}, {70, 65}, {60, 5}}});
    draw_source_box(ax, o, 2.5, a);
    ASSERT_EQ(a.size(), 3u);
    const auto* line = dynamic_cast<const plot::LineSeries*>(a[0]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->x().size(), 5u);
    EXPECT_EQ(line->x().back(), 10);
    EXPECT_EQ(line->options().linestyle, "--");
    const auto* label = dynamic_cast<const plot::TextArtist*>(a[2]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "hmax = 2.5 m");
    EXPECT_EQ(label->x(), 70 + 12);
    EXPECT_EQ(label->y(), 5 - 12);
}

TEST_F(Drawing, NoDepthNoLabel) {
    ArtistList a;
    draw_source_box(ax, SourceOutline::one_ring({{0, 0}, {5, 0}, {5, 5}}), std::nullopt, a);
    EXPECT_EQ(a.size(), 1u);
}

TEST_F(Drawing, MonitorPointsComeAsMarkerThenLabel) {
    ArtistList a;
    draw_monitor_points(ax, {{1, 2}, {3, 4}, {5, 6}}, a);
    ASSERT_EQ(a.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(dynamic_cast<const plot::LineSeries*>(a[2 * i]), nullptr);
        const auto* t = dynamic_cast<const plot::TextArtist*>(a[2 * i + 1]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->text(), "P" + std::to_string(i + 1));
        EXPECT_EQ(t->x(), 2 * i + 1 + 6);
        EXPECT_EQ(t->y(), 2 * i + 2 - 6);
    }
}

}  // namespace
}  // namespace df::builder
