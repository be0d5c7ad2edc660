/*
 * Tests how a shapefile becomes a DEM cell mask. A cell counts only when its upper-left corner
 * lies strictly inside the merged polygons. Other tests cover index selection among polygon
 * features, refusal messages, missing GDAL/GEOS support, holes, overlaps, self-intersecting rings,
 * reprojection, exterior-ring extraction and the attribute preview. The fixture writes shapefiles
 * in UTM 50N into a temporary directory. It loads them against a 5 x 5 grid of 1 m cells.
 */
#include <gtest/gtest.h>

#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <memory>

#include "builder/gui/shp_mask.hpp"
#include "fixtures.hpp"
#include "support/test_support.hpp"

namespace df::builder {
namespace {

using keswal_fixtures::Feature;
using keswal_fixtures::Field;

// Builds a closed rectangular ring from (x0, y0) to (x1, y1). std::to_string writes six decimals,
// which WKT accepts.
std::string square(double x0, double y0, double x1, double y1) {
    auto t = [](double v) { return std::to_string(v); };
    return "POLYGON ((" + t(x0) + " " + t(y0) + ", " + t(x1) + " " + t(y0) + ", " + t(x1) + " " + t(y1) + ", " + t(x0) +
           " " + t(y1) + ", " + t(x0) + " " + t(y0) + "))";
}

// A north-up DEM of 5 x 5 cells of 1 m, upper-left corner (0, 10), in UTM 50N.
class ShpMaskTest : public ::testing::Test {
protected:
    // The support error is global state, so it is cleared before and after each test to keep one
    // test's setting out of the others.
    void SetUp() override { set_shapefile_support_error(std::nullopt); }
    void TearDown() override { set_shapefile_support_error(std::nullopt); }
    // with_crs false writes no .prj. The default schema is a single text field "name".
    std::string write(const std::string& name, const std::vector<Feature>& feats, bool with_crs = true,
                      std::vector<Field> fields = {{"name", Field::Kind::text}}) {
        const auto p = dir / (name + ".shp");
        keswal_fixtures::write_shapefile(p, with_crs ? crs.wkt : std::string(), fields, feats);
        return p.string();
    }
    ShpMask load(const std::string& p, std::optional<std::vector<long long>> idx = std::nullopt) {
        return load_mask_from_shp(p, shape, tf, crs, idx);
    }
    static std::size_t count(const SourceMask& m) { return count_cells(m); }

    testsupport::TempDir dir;
    Crs crs{keswal_fixtures::epsg_wkt(32650)};
    GridShape shape{5, 5};
    // With this transform, cell (r, c) has its upper-left corner at map point (c, 10 - r).
    Affine tf{1, 0, 0, 0, -1, 10};
};

TEST_F(ShpMaskTest, OnlyCornersStrictlyInsideCount) {
    // The square (1, 7)-(3, 9) touches nine cell corners, but only (2, 8) is strictly inside. That
    // corner gives cell (10 - 8, 2) = (2, 2); corners on the edge do not count.
    const auto p = write("sq", {{square(1, 7, 3, 9), {Value("a")}}});
    const ShpMask m = load(p);
    EXPECT_EQ(count(m.mask), 1u);
    EXPECT_EQ(m.mask(2, 2), 1);
    EXPECT_EQ(m.geom.type, "Polygon");
}

TEST_F(ShpMaskTest, FeaturesWithoutGeometryAreDroppedBeforeCounting) {
    const auto p = write("gap", {{square(0.5, 9.5, 1.5, 8.5), {Value("a")}},
                                 {std::nullopt, {Value("none")}},
                                 {square(2.5, 7.5, 3.5, 6.5), {Value("c")}}});
    // Index 1 names the third written feature ("c"), because the feature without geometry is
    // dropped before indices are counted.
    const ShpMask m = load(p, std::vector<long long>{1});
    EXPECT_EQ(count(m.mask), 1u);
    EXPECT_EQ(m.mask(3, 3), 1);  // corner (3, 7) of the third feature
    ASSERT_EQ(m.used.rows(), 1u);
    EXPECT_EQ(m.used.values[0][0]->as_text(), "c");
}

TEST_F(ShpMaskTest, IndexSelection) {
    const auto p =
        write("two", {{square(0.5, 9.5, 1.5, 8.5), {Value("a")}}, {square(2.5, 7.5, 3.5, 6.5), {Value("b")}}});
    // The result shows the out-of-range 3 left out while the valid 1 remains.
    const ShpMask one = load(p, std::vector<long long>{3, 1});
    EXPECT_EQ(one.used.rows(), 1u);
    // A repeated index appears twice in the used rows, but the mask is unchanged.
    const ShpMask twice = load(p, std::vector<long long>{1, 1});
    EXPECT_EQ(twice.used.rows(), 2u);
    EXPECT_EQ(twice.mask, one.mask);
    const ShpMask all = load(p);
    EXPECT_EQ(count(all.mask), 2u);
    // Lists with no usable index (negative, empty, or past the two polygon features) raise
    // InvalidValue with one fixed message.
    for (const auto& bad : std::vector<std::vector<long long>>{{-1}, {}, {2}}) {
        try {
            load(p, bad);
            ADD_FAILURE() << "no error";
        } catch (const InvalidValue& e) {
            EXPECT_STREQ(e.what(), "❌ 选择的要素索引为空或越界");
        }
    }
}

TEST_F(ShpMaskTest, RefusalsCarryTheirMessages) {
    const auto nocrs = write("nocrs", {{square(1, 7, 3, 9), {Value("a")}}}, false);
    const auto lines = write("lines", {{std::string("LINESTRING (0 0, 1 1)"), {Value("a")}},
                                       {std::string("LINESTRING (2 2, 3 1)"), {Value("b")}}});
    struct Case {
        std::string path, message;
    };
    for (const auto& c : {Case{nocrs, "❌ shp 没有定义坐标系（crs 为 None）"},
                          Case{lines, "❌ shp 里没有 Polygon/MultiPolygon 面要素"}}) {
        try {
            load(c.path);
            ADD_FAILURE() << c.path;
        } catch (const InvalidValue& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A missing file raises Failure, not InvalidValue.
    EXPECT_THROW(load((dir / "missing.shp").string()), Failure);
}

TEST_F(ShpMaskTest, WithoutSupportTheImportFailureNamesTheLibraries) {
    // With a support error set, loading fails before the file is opened. The message starts with a
    // fixed prefix, then the given library error, then an install hint.
    set_shapefile_support_error(std::string("libgeos_c.so: cannot open"));
    try {
        load((dir / "whatever.shp").string());
        ADD_FAILURE();
    } catch (const Failure& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("未能导入 GDAL/GEOS：libgeos_c.so: cannot open\n请安装：", 0), 0u) << m;
    }
}

TEST_F(ShpMaskTest, HolesOverlapsAndRepair) {
    // a square with a hole around the corner (2, 8): the corner in the hole is not marked
    const auto holed = write("holed", {{std::string("POLYGON ((0.5 9.5, 3.5 9.5, 3.5 6.5, 0.5 6.5, 0.5 9.5), "
                                                    "(1.5 8.5, 2.5 8.5, 2.5 7.5, 1.5 7.5, 1.5 8.5))"),
                                        {Value("h")}}});
    const ShpMask h = load(holed);
    // The outer square holds corners x 1..3 by y 7..9, 9 in all. The hole removes (2, 8), leaving
    // 8.
    EXPECT_EQ(count(h.mask), 8u);
    EXPECT_EQ(h.mask(2, 2), 0);
    // two overlapping squares merge into one polygon
    const auto overlap =
        write("overlap", {{square(0.5, 9.5, 2.5, 7.5), {Value("a")}}, {square(1.5, 8.5, 3.5, 6.5), {Value("b")}}});
    const ShpMask o = load(overlap);
    EXPECT_EQ(o.geom.type, "Polygon");
    // Square a covers corners x 1..2, y 8..9 and square b covers x 2..3, y 7..8. They share (2,
    // 8), so 4 + 4 - 1 = 7.
    EXPECT_EQ(count(o.mask), 7u);
    // a bow tie is repaired before the union
    const auto bow =
        write("bow", {{std::string("POLYGON ((0.5 9.5, 4.5 5.5, 4.5 9.5, 0.5 5.5, 0.5 9.5))"), {Value("x")}}});
    const ShpMask b = load(bow);
    EXPECT_GT(count(b.mask), 0u);
    // Cell (2, 1) tests corner (1, 8) and cell (2, 4) tests (4, 8). One lies in each triangle of
    // the repaired bow tie.
    EXPECT_TRUE(b.mask(2, 1) == 1 || b.mask(2, 4) == 1);  // a corner of one of the two triangles
}

TEST_F(ShpMaskTest, GeographicShapefileIsReprojected) {
    // the same square in WGS 84 around a UTM DEM at (500000, 3000000)
    const Crs wgs{keswal_fixtures::epsg_wkt(4326)};
    // With 10 m cells, cell (r, c) has corner (500000 + 10c, 3000050 - 10r). The square
    // 500005..500035 by 3000015..3000045 then holds the corners with r and c in 1..3, nine in all,
    // while cell (0, 0) stays out.
    tf = Affine{10, 0, 500000, 0, -10, 3000050};
    // corners of the DEM cells 1..3 in both directions, converted to degrees through OSR
    const auto p = dir / "geo.shp";
    {
        OGRSpatialReference utm, geo;
        utm.importFromWkt(crs.wkt.c_str());
        geo.importFromEPSG(4326);
        // Traditional GIS order keeps easting and longitude first, so the WKT is written as
        // longitude then latitude.
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&utm, &geo));
        double xs[5] = {500005, 500035, 500035, 500005, 500005};
        double ys[5] = {3000045, 3000045, 3000015, 3000015, 3000045};
        // The arrays are transformed in place.
        ct->Transform(5, xs, ys);
        std::string wkt = "POLYGON ((";
        for (int i = 0; i < 5; ++i) wkt += (i ? ", " : "") + std::to_string(xs[i]) + " " + std::to_string(ys[i]);
        wkt += "))";
        keswal_fixtures::write_shapefile(p, wgs.wkt, {{"name", Field::Kind::text}}, {{wkt, {Value("g")}}});
    }
    const ShpMask m = load_mask_from_shp(p.string(), shape, tf, crs);
    EXPECT_EQ(count(m.mask), 9u);
    EXPECT_EQ(m.mask(1, 1), 1);
    EXPECT_EQ(m.mask(3, 3), 1);
    EXPECT_EQ(m.mask(0, 0), 0);
}

// exterior_rings reads WKB and returns one ring per polygon member, including its closing vertex.
// Holes, points and lines are skipped. A collection therefore yields one ring from its polygon and
// one from its multipolygon.
TEST(ExteriorRings, OnePerPolygonMemberClosingVertexIncluded) {
    const auto rings_of = [](const std::string& wkt) {
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &g);
        std::unique_ptr<OGRGeometry> owner(g);
        MergedGeometry m;
        m.wkb.resize(g->WkbSize());
        // The geometry is exported as little-endian ISO WKB, which is the form MergedGeometry
        // holds.
        g->exportToWkb(wkbNDR, m.wkb.data(), wkbVariantIso);
        return exterior_rings(m);
    };
    const auto multi =
        rings_of("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)), ((9 9, 10 9, 10 10, 9 9)))");
    ASSERT_EQ(multi.size(), 3u);
    EXPECT_EQ(multi[0].size(), 4u);
    EXPECT_EQ(multi[0].front(), multi[0].back());
    const auto holed = rings_of("POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1))");
    ASSERT_EQ(holed.size(), 1u);
    EXPECT_EQ(holed[0].size(), 5u);
    const auto coll = rings_of(
        "GEOMETRYCOLLECTION (POINT (1 1), POLYGON ((0 0, 1 0, 1 1, 0 0)), "
        "MULTIPOLYGON (((5 5, 6 5, 6 6, 5 5))), LINESTRING (0 0, 1 1))");
    EXPECT_EQ(coll.size(), 2u);
    EXPECT_TRUE(rings_of("LINESTRING (0 0, 1 1)").empty());
}

TEST(PolygonFeatures, PreviewKeepsPolygonsWithTheirAttributes) {
    testsupport::TempDir dir;
    const auto p = dir / "mix.shp";
    keswal_fixtures::write_shapefile(
        p, keswal_fixtures::epsg_wkt(32650),
        {{"NAME", Field::Kind::text}, {"code", Field::Kind::integer}, {"area", Field::Kind::real}},
        {{std::string("POLYGON ((0 0, 1 0, 1 1, 0 0))"), {Value("A"), Value(7), Value(12.5)}},
         {std::nullopt, {Value("none"), Value(8), Value(1.0)}},
         {std::string("MULTIPOLYGON (((5 5, 6 5, 6 6, 5 5)))"), {std::nullopt, std::nullopt, Value(3.0)}}});
    // Every column is kept. The feature without geometry is dropped, and a null attribute stays an
    // empty optional.
    const FeatureTable t = read_polygon_features(p.string());
    EXPECT_EQ(t.columns, (std::vector<std::string>{"NAME", "code", "area"}));
    ASSERT_EQ(t.rows(), 2u);
    EXPECT_EQ(t.values[0][0]->as_text(), "A");
    EXPECT_EQ(t.values[0][1]->as_int(), 7);
    EXPECT_EQ(t.values[0][2]->as_double(), 12.5);
    EXPECT_FALSE(t.values[1][0].has_value());
}

}  // namespace
}  // namespace df::builder
