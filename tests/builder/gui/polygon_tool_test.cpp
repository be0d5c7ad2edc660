/*
 * Drives PolygonTool through presses, drags, releases, escape and disconnect, and records every
 * outline it reports. In the fixture, display coordinates are the data coordinates doubled. Button
 * 1 adds or grabs vertices and button 3 completes the outline.
 */
#include <gtest/gtest.h>

#include "builder/gui/polygon_tool.hpp"

namespace df::builder {
namespace {

// Display pixels are data coordinates times two.
class Tool : public ::testing::Test {
protected:
    std::vector<std::vector<ImagePoint>> reports;
    // The first callback receives each reported outline; the second maps data coordinates to
    // display pixels.
    PolygonTool tool{[this](const std::vector<ImagePoint>& v) { reports.push_back(v); },
                     [](double x, double y) {
                         return std::pair<double, double>{2 * x, 2 * y};
                     }};
    void press(int b, double x, double y) { tool.press(b, {x, y}, {2 * x, 2 * y}); }
    void drag(double x, double y) { tool.motion({x, y}, {2 * x, 2 * y}); }
};

TEST_F(Tool, RightClickCompletesAnOutlineOfThreeOrMoreVertices) {
    press(1, 0, 0);
    press(1, 50, 0);
    // The right click comes after only two vertices, so nothing is reported and drawing goes on.
    press(3, 60, 60);
    EXPECT_TRUE(reports.empty()) << "two vertices do not make an outline";
    press(1, 50, 50);
    press(3, 60, 60);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector<ImagePoint>{{0, 0}, {50, 0}, {50, 50}}));
    EXPECT_TRUE(tool.completed());
}

TEST_F(Tool, ClickOnTheFirstVertexCompletes) {
    press(1, 0, 0);
    press(1, 50, 0);
    press(1, 50, 50);
    // (1, 1) lies about 2.8 display pixels from the first vertex at display (0, 0). The test
    // expects this to close the outline without adding a fourth vertex.
    press(1, 1, 1);  // within the grab distance of the first vertex
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), 3u);
}

TEST_F(Tool, DraggingAVertexOfACompletedOutlineReportsAgain) {
    press(1, 0, 0);
    press(1, 50, 0);
    press(1, 50, 50);
    press(3, 0, 0);
    // (50, 1) is next to vertex 1 at (50, 0), so this press grabs that vertex. The drag moves it,
    // and the release reports the whole outline again.
    press(1, 50, 1);
    drag(70, 10);
    tool.release(1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1][1], (ImagePoint{70, 10}));
    // a press away from every vertex moves nothing
    press(1, 20, 30);
    drag(25, 35);
    tool.release(1);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(Tool, EscapeStartsOverAndADisconnectedToolIgnoresEverything) {
    press(1, 0, 0);
    press(1, 50, 0);
    tool.escape();
    EXPECT_TRUE(tool.vertices().empty());
    // After escape the vertices are empty; after disconnect, presses add nothing and completion
    // reports nothing.
    tool.disconnect();
    press(1, 0, 0);
    press(1, 10, 0);
    press(1, 10, 10);
    press(3, 0, 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(tool.vertices().empty());
}

}  // namespace
}  // namespace df::builder
