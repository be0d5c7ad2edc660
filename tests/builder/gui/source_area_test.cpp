/*
 * Tests polygon_mask, which marks the cells whose upper-left corner is inside an outline, and
 * SourceAreaSession. The session takes drawn outlines in image pixels, converts them through the
 * image transform to DEM cells, and prints its progress. It can also take its area from a
 * shapefile through injected dialogs. Refusals must print one line and leave the drawn outline in
 * place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "builder/gui/shp_mask.hpp"
#include "builder/gui/source_area.hpp"
#include "common/console.hpp"
#include "fixtures.hpp"
#include "support/test_support.hpp"

namespace df::builder {
namespace {

using keswal_fixtures::Feature;
using keswal_fixtures::Field;

TEST(PolygonMask, TriangleMarksCellsWhoseUpperLeftCornerIsInside) {
    // 4 x 4 cells of 1 m, corner (0, 4): cell (r, c) tests the point (c, 4 - r)
    const Affine t{1, 0, 0, 0, -1, 4};
    const SourceMask m = polygon_mask({4, 4}, t, {{-0.5, 4.5}, {3.6, 4.5}, {-0.5, 0.4}});
    // inside when y - x > 0.9 (above the hypotenuse from (3.6, 4.5) to (-0.5, 0.4))
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            const double x = static_cast<double>(c), y = 4.0 - static_cast<double>(r);
            // For example, cell (0, 3) tests (3, 4), where y - x = 1, and is marked; cell (1, 3)
            // tests (3, 3), where y - x = 0, and is not.
            EXPECT_EQ(m(r, c), y - x > 0.9 ? 1 : 0) << r << "," << c;
        }
    // a cell mostly inside whose corner is just outside stays out: cell (0, 1) has corner (1, 4)
    const SourceMask n = polygon_mask({4, 4}, t, {{1.01, 4.5}, {4.5, 4.5}, {4.5, 0.5}, {1.01, 0.5}});
    EXPECT_EQ(n(0, 1), 0);
    // Cell (0, 2) tests corner (2, 4), which is inside.
    EXPECT_EQ(n(0, 2), 1);
}

TEST(PolygonMask, TinyOrDegenerateOutlinesMarkNothing) {
    const Affine t{1, 0, 0, 0, -1, 4};
    // This triangle contains no cell corner, and the two-point outline has no area, so each marks
    // zero cells.
    EXPECT_EQ(count_cells(polygon_mask({4, 4}, t, {{0.2, 3.8}, {0.4, 3.8}, {0.3, 3.6}})), 0u);
    EXPECT_EQ(count_cells(polygon_mask({4, 4}, t, {{0, 0}, {3, 3}})), 0u);
}

// DEM 5 x 5 of 1 m at (0, 10); image of 2 pixels per metre over the same area, same system.
class Session : public ::testing::Test {
protected:
    void SetUp() override { set_shapefile_support_error(std::nullopt); }
    void TearDown() override { set_shapefile_support_error(std::nullopt); }

    SourceAreaContext ctx() const {
        // The fields are DEM shape, DEM transform and DEM system, then image transform and image
        // system. An image pixel (px, py) is map point (0.5px, 10 - 0.5py).
        return SourceAreaContext{{5, 5}, Affine{1, 0, 0, 0, -1, 10}, crs, Affine{0.5, 0, 0, 0, -0.5, 10}, crs};
    }
    std::string write(const std::string& name, const std::vector<Feature>& feats) {
        const auto p = dir / (name + ".shp");
        keswal_fixtures::write_shapefile(p, crs.wkt, {{"name", Field::Kind::text}}, feats);
        return p.string();
    }
    // pick_shp returns the given path; an empty path stands for a cancelled file dialog. choose
    // records the row count and title it was shown and returns the preset choice.
    ShapefileDialogs dialogs(std::string path, std::optional<std::vector<long long>> choice) {
        ShapefileDialogs d;
        d.pick_shp = [path] { return path; };
        d.choose = [this, choice](const FeatureTable& t, const std::string& title) {
            chooser_rows = t.rows();
            chooser_title = title;
            return choice;
        };
        return d;
    }

    testsupport::TempDir dir;
    Crs crs{keswal_fixtures::epsg_wkt(32650)};
    std::size_t chooser_rows = 0;
    std::string chooser_title;
};

TEST_F(Session, FewerThanThreeDrawnVerticesIsNoSelection) {
    SourceAreaSession s(ctx());
    ConsoleCapture cap;
    EXPECT_FALSE(s.finish().has_value());
    s.on_select({{1, 1}, {2, 2}});
    EXPECT_FALSE(s.finish().has_value());
    // Each finish without a valid outline prints a no-selection line, and on_select prints the
    // vertex count.
    EXPECT_EQ(cap.text(), "❌ 未选中任何区域\n🖊️ 顶点数： 2\n❌ 未选中任何区域\n");
}

TEST_F(Session, DrawnOutlineGoesThroughTheImageTransformToTheDem) {
    SourceAreaSession s(ctx());
    ConsoleCapture cap;
    // image pixels 1..7 are metres 0.5..3.5: corners x, 10 - y with x in 1..3, y in 7..9
    s.on_select({{1, 1}, {7, 1}, {7, 7}, {1, 7}});
    s.on_select({{1, 1}, {7, 1}, {7, 7}, {1, 7}, {1, 4}});  // an edit replaces the outline
    const auto sel = s.finish();
    ASSERT_TRUE(sel);
    EXPECT_EQ(count_cells(sel->mask), 9u);
    EXPECT_EQ(sel->mask(1, 1), 1);
    EXPECT_EQ(sel->mask(3, 3), 1);
    // The drawn ring is kept as given, with five vertices and no added closing vertex.
    EXPECT_EQ(sel->coords_image.rings[0].size(), 5u);
    EXPECT_EQ(cap.text(), "🖊️ 顶点数： 4\n🖊️ 顶点数： 5\n✅ mask 网格数： 9\n");
}

TEST_F(Session, MissingCoordinateSystemIsRefusedBeforeAnyDrawing) {
    auto c = ctx();
    // An empty image system makes the constructor throw, so no session exists to draw on.
    c.image_crs = Crs{};
    EXPECT_THROW(SourceAreaSession s(c), InvalidValue);
}

TEST_F(Session, ShapefileTakesPrecedenceOverTheDrawing) {
    const auto p =
        write("src", {{std::string("POLYGON ((0.5 9.5, 2.5 9.5, 2.5 7.5, 0.5 7.5, 0.5 9.5))"), {Value("a")}},
                      {std::string("POLYGON ((2.5 7.5, 3.5 7.5, 3.5 6.5, 2.5 6.5, 2.5 7.5))"), {Value("b")}}});
    SourceAreaSession s(ctx());
    ConsoleCapture cap;
    s.on_select({{1, 1}, {7, 1}, {7, 7}});
    std::optional<SourceOutline> drawn;
    // The shapefile outline is handed to the callback to be drawn, and it replaces the drawn
    // triangle.
    EXPECT_TRUE(s.use_shapefile(dialogs(p, std::vector<long long>{0, 1}), [&](const SourceOutline& o) { drawn = o; }));
    EXPECT_EQ(chooser_rows, 2u);
    EXPECT_EQ(chooser_title, "选择要用于分析的物源区面要素（可多选）");
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawn->ring_list);
    ASSERT_EQ(drawn->rings.size(), 2u);  // the two squares touch at a corner: a multipolygon
    EXPECT_EQ(drawn->rings[0].front(), drawn->rings[0].back());
    const std::string out = cap.text();
    EXPECT_NE(out.find("📂 shp：src.shp | 选中要素索引：[0, 1]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("✅ 已使用选中面生成物源区。关闭窗口即可继续。\n"), std::string::npos) << out;
    // The buffer is cleared so the check after finish sees only what finish prints.
    cap.clear();
    const auto sel = s.finish();
    ASSERT_TRUE(sel);
    // Square a holds corners (1, 8), (2, 8), (1, 9) and (2, 9), and square b holds (3, 7), for 5
    // cells.
    EXPECT_EQ(count_cells(sel->mask), 5u);
    EXPECT_TRUE(sel->coords_image.ring_list);
    // image pixel of the map point (0.5, 9.5) is (1, 1)
    bool found = false;
    for (const auto& ring : sel->coords_image.rings)
        for (const auto& v : ring) found = found || (std::fabs(v.x - 1) < 1e-9 && std::fabs(v.y - 1) < 1e-9);
    EXPECT_TRUE(found);
    EXPECT_EQ(cap.text(), "") << "the shapefile road prints no count line";
}

struct Refusal {
    std::string name;
    std::string line;  // empty: nothing printed
};

// Inherits Session so each case reuses its context, writer and dialog helpers.
class ShapefileRefusals : public Session, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ShapefileRefusals, PrintOneLineAndChangeNothing) {
    const auto& c = GetParam();
    const auto polys =
        write("polys", {{std::string("POLYGON ((0.5 9.5, 2.5 9.5, 2.5 7.5, 0.5 7.5, 0.5 9.5))"), {Value("a")}}});
    const auto lines = write("lines", {{std::string("LINESTRING (0 0, 1 1)"), {Value("a")}}});
    const auto outside = write("outside", {{std::string("POLYGON ((50 50, 60 50, 60 60, 50 50))"), {Value("a")}}});
    const auto broken = (dir / "broken.shp").string();
    // Plain text under a .shp name makes the read fail.
    testsupport::write_text(broken, "not a shapefile");
    ShapefileDialogs d;
    // The case name picks which dialogs and support state lead to the refusal.
    if (c.name == "cancelled dialog")
        d = dialogs("", std::vector<long long>{0});
    else if (c.name == "no support") {
        set_shapefile_support_error(std::string("missing"));
        d = dialogs(polys, std::vector<long long>{0});
    } else if (c.name == "unreadable")
        d = dialogs(broken, std::vector<long long>{0});
    else if (c.name == "no polygons")
        d = dialogs(lines, std::vector<long long>{0});
    else if (c.name == "picker cancelled")
        d = dialogs(polys, std::nullopt);
    else if (c.name == "bad indices")
        d = dialogs(polys, std::vector<long long>{5});
    else if (c.name == "outside the DEM")
        d = dialogs(outside, std::vector<long long>{0});

    // An outline is drawn first so the test can check that a refusal leaves it untouched.
    SourceAreaSession s(ctx());
    s.on_select({{1, 1}, {7, 1}, {7, 7}});
    ConsoleCapture cap;
    bool taken = false;
    EXPECT_FALSE(s.use_shapefile(d, [&](const SourceOutline&) { taken = true; }));
    EXPECT_FALSE(taken);
    const std::string out = cap.text();
    if (c.line.empty())
        EXPECT_EQ(out, "");
    else
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_FALSE(s.shapefile_taken());
    EXPECT_EQ(s.outline(), SourceOutline::one_ring({{1, 1}, {7, 1}, {7, 7}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapefileRefusals,
    ::testing::Values(
        Refusal{"cancelled dialog", ""}, Refusal{"no support", "❌ 未安装 GDAL/GEOS，无法使用 shp。\n"},
        Refusal{"unreadable", "❌ shp 读取失败： "},
        Refusal{"no polygons", "❌ shp 内没有 Polygon/MultiPolygon 面要素\n"},
        Refusal{"picker cancelled", "⚠️ 已取消要素选择\n"},
        Refusal{"bad indices",
                "📂 shp：polys.shp | 选中要素索引：[5]\n❌ shp 生成 mask 失败： ❌ 选择的要素索引为空或越界\n"},
        Refusal{"outside the DEM", "📂 shp：outside.shp | 选中要素索引：[0]\n❌ 选中的面未覆盖 DEM 或为空\n"}),
    [](const auto& case_info) {
        // Spaces become underscores because test parameter names may hold only letters, digits and
        // underscores.
        std::string n = case_info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

}  // namespace
}  // namespace df::builder
