/*
 * Reads the first layer of a vector file through GDAL/OGR into plain field values and cloned
 * geometries, then either lists its polygonal features or turns a chosen subset into a DEM grid
 * mask. The mask route reprojects every geometry into the DEM's coordinate system, moves the
 * polygons into a GEOS context as WKB, repairs and unites them, and tests each cell corner against
 * a prepared form of the union. Whether the shapefile driver and GEOS can start is decided once
 * per process and kept in two file-level globals. exterior_rings reads the merged WKB back through
 * OGR for drawing.
 */
#include "builder/gui/shp_mask.hpp"

#include <geos_c.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "builder/gui/windows.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"

namespace df::builder {

namespace {

// nullopt means support is available; otherwise the text says what failed to load.
std::optional<std::string> g_support_error;
// Set on the first decision, or by the test hook, so the probe runs at most once per process.
bool g_support_decided = false;

// ---- GEOS with a context of its own and its messages kept -----------------------------------

class Geos {
public:
    // Each Geos owns one reentrant GEOS context, and the error handler gets `this` as its user
    // data. The object must therefore stay where it was built, which the deleted copy operations
    // (and so the absent implicit move) ensure.
    Geos() : ctx_(GEOS_init_r()) {
        if (!ctx_) throw Failure("GEOS 无法初始化");
        GEOSContext_setErrorMessageHandler_r(ctx_, &Geos::on_error, this);
    }
    ~Geos() { GEOS_finish_r(ctx_); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;
    GEOSContextHandle_t ctx() const { return ctx_; }
    // Falls back to a generic text when GEOS reported nothing, so a Failure never carries an empty
    // message.
    std::string last_error() const { return error_.empty() ? std::string("GEOS 操作失败") : error_; }
    // Called before an operation whose failure is read through last_error, so an older message is
    // not mistaken for the new one.
    void clear_error() { error_.clear(); }

private:
    // Keeps only the latest message; a null message is stored as empty and later replaced by
    // last_error's fallback.
    static void on_error(const char* message, void* self) { static_cast<Geos*>(self)->error_ = message ? message : ""; }
    GEOSContextHandle_t ctx_;
    std::string error_;
};

// Owns one GEOS geometry and destroys it in the context it was made in, so the Geos passed in must
// outlive every GeomPtr made from it. Move-only: a moved-from pointer is null and destroys
// nothing.
class GeomPtr {
public:
    GeomPtr() = default;
    GeomPtr(const Geos& g, GEOSGeometry* p) : ctx_(g.ctx()), p_(p) {}
    ~GeomPtr() { reset(); }
    GeomPtr(GeomPtr&& o) noexcept : ctx_(o.ctx_), p_(o.p_) { o.p_ = nullptr; }
    GeomPtr& operator=(GeomPtr&& o) noexcept {
        if (this != &o) {
            reset();
            ctx_ = o.ctx_;
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (p_) GEOSGeom_destroy_r(ctx_, p_);
        p_ = nullptr;
    }
    // Gives up ownership without destroying, leaving this pointer null.
    GEOSGeometry* release() {
        GEOSGeometry* p = p_;
        p_ = nullptr;
        return p;
    }
    GEOSGeometry* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    GEOSContextHandle_t ctx_ = nullptr;
    GEOSGeometry* p_ = nullptr;
};

// GEOS returns the type name as a heap string that must be freed in the same context. A null reply
// yields an empty name, which matches none of the type tests below.
std::string geos_type(const Geos& g, const GEOSGeometry* p) {
    char* t = GEOSGeomType_r(g.ctx(), p);
    if (!t) return {};
    std::string s(t);
    GEOSFree_r(g.ctx(), t);
    return s;
}

GeomPtr from_wkb(Geos& g, const std::vector<unsigned char>& wkb) {
    g.clear_error();
    GEOSGeometry* p = GEOSGeomFromWKB_buf_r(g.ctx(), wkb.data(), wkb.size());
    if (!p) throw Failure(g.last_error());
    return GeomPtr(g, p);
}

// Writes ISO-flavour WKB so Z and M types use ISO codes, matching ogr_wkb's output. The writer is
// destroyed before the buffer is checked, so a failed write leaks nothing.
std::vector<unsigned char> to_wkb(Geos& g, const GEOSGeometry* p) {
    GEOSWKBWriter* w = GEOSWKBWriter_create_r(g.ctx());
    if (!w) throw Failure(g.last_error());
    GEOSWKBWriter_setFlavor_r(g.ctx(), w, GEOS_WKB_ISO);
    std::size_t n = 0;
    unsigned char* buf = GEOSWKBWriter_write_r(g.ctx(), w, p, &n);
    GEOSWKBWriter_destroy_r(g.ctx(), w);
    if (!buf) throw Failure(g.last_error());
    std::vector<unsigned char> out(buf, buf + n);
    GEOSFree_r(g.ctx(), buf);
    return out;
}

// Little-endian ISO WKB in a buffer sized exactly by WkbSize; an export error throws instead of
// returning a partly filled buffer.
std::vector<unsigned char> ogr_wkb(const OGRGeometry& geom) {
    std::vector<unsigned char> out(static_cast<std::size_t>(geom.WkbSize()));
    if (geom.exportToWkb(wkbNDR, out.data(), wkbVariantIso) != OGRERR_NONE) throw Failure("几何对象无法导出");
    return out;
}

// Z, M and ZM variants count too, because wkbFlatten strips those flags; a null geometry is not
// polygonal.
bool is_polygonal(const OGRGeometry* geom) {
    if (!geom) return false;
    const auto t = wkbFlatten(geom->getGeometryType());
    return t == wkbPolygon || t == wkbMultiPolygon;
}

// One feature as read: one value per layer field, nullopt for unset or null fields, and an owned
// copy of its geometry, null when it has none.
struct RawFeature {
    std::vector<std::optional<Value>> values;
    std::unique_ptr<OGRGeometry> geom;
};

struct RawLayer {
    std::vector<std::string> columns;
    std::vector<RawFeature> features;
    std::unique_ptr<OGRSpatialReference> srs;
};

// Only layer 0 is read. Integer and 64-bit integer fields become long long, reals become double,
// and every other field type is kept as its string form. Geometries are cloned because each
// feature, with the geometry it holds, is released when the loop moves on.
RawLayer read_layer(const std::string& path) {
    gdal::ensure_registered();
    gdal::Quiet quiet;
    gdal::Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds) throw Failure(gdal::last_message("无法打开矢量文件：" + path));
    if (ds->GetLayerCount() < 1) throw Failure("矢量文件中没有图层：" + path);
    OGRLayer* layer = ds->GetLayer(0);
    RawLayer out;
    if (const OGRSpatialReference* srs = layer->GetSpatialRef()) out.srs.reset(srs->Clone());
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    const int nf = defn->GetFieldCount();
    for (int i = 0; i < nf; ++i) out.columns.emplace_back(defn->GetFieldDefn(i)->GetNameRef());
    layer->ResetReading();
    // Cleared so that the check after the loop sees only errors raised while features were read.
    CPLErrorReset();
    for (auto& feature : *layer) {
        RawFeature rf;
        for (int i = 0; i < nf; ++i) {
            if (!feature->IsFieldSetAndNotNull(i)) {
                rf.values.emplace_back(std::nullopt);
                continue;
            }
            switch (defn->GetFieldDefn(i)->GetType()) {
                case OFTInteger:
                case OFTInteger64:
                    rf.values.emplace_back(Value(static_cast<long long>(feature->GetFieldAsInteger64(i))));
                    break;
                case OFTReal: rf.values.emplace_back(Value(feature->GetFieldAsDouble(i))); break;
                default: rf.values.emplace_back(Value(std::string(feature->GetFieldAsString(i))));
            }
        }
        if (OGRGeometry* g = feature->GetGeometryRef()) rf.geom.reset(g->clone());
        out.features.push_back(std::move(rf));
    }
    // Feature iteration has no error return, so a read failure is seen only through CPL's last
    // error; warnings below CE_Failure are tolerated.
    if (CPLGetLastErrorType() >= CE_Failure) throw Failure(gdal::last_message("矢量文件读取失败：" + path));
    return out;
}

// Throws one Failure naming the libraries and how to install them when the support probe failed.
void check_support() {
    if (const auto& err = shapefile_support_error())
        throw Failure("未能导入 " + shapefile_support_names() + "：" + *err +
                      "\n请安装：GDAL（含 OGR 矢量驱动 ESRI Shapefile）与 GEOS 的 C 接口库"
                      "（Debian：apt-get install libgdal32 libgeos-c1v5）");
}

}  // namespace

// ---- support state ------------------------------------------------------------------------------

std::string shapefile_support_names() { return "GDAL/GEOS"; }

// The flag is set before probing, so a failed probe is final as well. The probe needs the ESRI
// Shapefile driver and a GEOS context that can be created, which is released at once. Any
// exception from registration becomes the error text.
void init_shapefile_support() {
    if (g_support_decided) return;
    g_support_decided = true;
    try {
        gdal::ensure_registered();
        if (!GetGDALDriverManager()->GetDriverByName("ESRI Shapefile")) {
            g_support_error = "GDAL 缺少 ESRI Shapefile 驱动";
            return;
        }
        GEOSContextHandle_t ctx = GEOS_init_r();
        if (!ctx) {
            g_support_error = "GEOS 无法初始化";
            return;
        }
        GEOS_finish_r(ctx);
        g_support_error.reset();
    } catch (const std::exception& e) {
        g_support_error = e.what();
    }
}

const std::optional<std::string>& shapefile_support_error() {
    init_shapefile_support();
    return g_support_error;
}

// Marks the state decided so a later init_shapefile_support cannot overwrite the injected result.
void set_shapefile_support_error(std::optional<std::string> error) {
    g_support_error = std::move(error);
    g_support_decided = true;
}

// ---- tables ------------------------------------------------------------------------------------

FeatureTable read_polygon_features(const std::string& shp_path) {
    // Uses the same reading and polygon filter as load_mask_from_shp, so row k here is row k
    // there, and the picker's indices address the same features.
    RawLayer raw = read_layer(shp_path);
    FeatureTable t;
    t.columns = raw.columns;
    for (auto& f : raw.features) {
        if (!is_polygonal(f.geom.get())) continue;
        t.values.push_back(std::move(f.values));
        t.geometry_wkb.push_back(ogr_wkb(*f.geom));
    }
    return t;
}

ShpMask load_mask_from_shp(const std::string& shp_path, GridShape dem_shape, const Affine& dem_transform,
                           const Crs& dem_crs, const std::optional<std::vector<long long>>& feature_indices) {
    check_support();
    RawLayer raw = read_layer(shp_path);
    if (!raw.srs) throw InvalidValue("❌ shp 没有定义坐标系（crs 为 None）");

    // reprojection into the DEM's system, x = easting / longitude on both sides
    raw.srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference dem_srs;
    // Cleared so that last_message explains why this DEM WKT was rejected rather than reporting an
    // older error; an absent DEM crs throws the same way.
    CPLErrorReset();
    if (!dem_crs.present() || dem_srs.SetFromUserInput(dem_crs.wkt.c_str()) != OGRERR_NONE)
        throw InvalidValue("DEM 的坐标系无法识别：" + gdal::last_message("没有定义坐标系"));
    dem_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Reset first so that a null transformation is explained by this call's message.
    CPLErrorReset();
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(raw.srs.get(), &dem_srs));
    if (!ct) throw Failure("无法建立坐标转换：" + gdal::last_message("未知错误"));
    // Transformed in place, so everything below works in DEM map units. Features without geometry
    // are skipped here and dropped later by is_polygonal.
    for (auto& f : raw.features) {
        if (!f.geom) continue;
        CPLErrorReset();
        if (f.geom->transform(ct.get()) != OGRERR_NONE)
            throw Failure("坐标转换失败：" + gdal::last_message("未知错误"));
    }

    FeatureTable table;
    table.columns = raw.columns;
    std::vector<const OGRGeometry*> geoms;
    for (auto& f : raw.features) {
        if (!is_polygonal(f.geom.get())) continue;
        table.values.push_back(f.values);
        geoms.push_back(f.geom.get());
    }
    const std::size_t n = geoms.size();
    if (n == 0) throw InvalidValue("❌ shp 里没有 Polygon/MultiPolygon 面要素");

    // Indices outside [0, n) are dropped silently, and duplicates are kept in order. For example,
    // with n = 3 the indices [-1, 1, 5, 1] give rows [1, 1]. The selection is refused only when
    // nothing survives.
    std::vector<std::size_t> rows;
    if (!feature_indices) {
        for (std::size_t i = 0; i < n; ++i) rows.push_back(i);
    } else {
        for (long long i : *feature_indices)
            if (i >= 0 && static_cast<unsigned long long>(i) < n) rows.push_back(static_cast<std::size_t>(i));
        if (rows.empty()) throw InvalidValue("❌ 选择的要素索引为空或越界");
    }

    Geos g;
    std::vector<GeomPtr> used;
    // OGR geometries cross into GEOS as WKB; used[k] belongs to rows[k].
    for (std::size_t r : rows) used.push_back(from_wkb(g, ogr_wkb(*geoms[r])));

    // repair by a zero-distance buffer; when any repair fails, all stay as they were
    {
        // A zero-distance buffer with 8 segments per quarter circle. The repaired set replaces
        // used only as a whole; on failure its partial contents are freed by their GeomPtrs.
        std::vector<GeomPtr> repaired;
        bool ok = true;
        for (const auto& p : used) {
            GEOSGeometry* b = GEOSBuffer_r(g.ctx(), p.get(), 0.0, 8);
            if (!b) {
                ok = false;
                break;
            }
            repaired.emplace_back(g, b);
        }
        if (ok) used = std::move(repaired);
    }

    ShpMask out;
    out.used.columns = table.columns;
    // The reported table holds each chosen row with its repaired geometry, duplicates included,
    // taken before the union.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        out.used.values.push_back(table.values[rows[k]]);
        out.used.geometry_wkb.push_back(to_wkb(g, used[k].get()));
    }

    // union of all
    GeomPtr merged;
    {
        // The collection takes its inputs over, so it is built from clones and used stays intact.
        // If any clone failed, every successful one is freed before throwing.
        std::vector<GEOSGeometry*> clones;
        for (const auto& p : used) clones.push_back(GEOSGeom_clone_r(g.ctx(), p.get()));
        for (GEOSGeometry* c : clones)
            if (!c) {
                for (GEOSGeometry* d : clones)
                    if (d) GEOSGeom_destroy_r(g.ctx(), d);
                throw Failure(g.last_error());
            }
        // On success the collection owns the clones, so they are freed here only when it could not
        // be made.
        g.clear_error();
        GeomPtr coll(g, GEOSGeom_createCollection_r(g.ctx(), GEOS_GEOMETRYCOLLECTION, clones.data(),
                                                    static_cast<unsigned>(clones.size())));
        if (!coll) {
            for (GEOSGeometry* d : clones) GEOSGeom_destroy_r(g.ctx(), d);
            throw Failure(g.last_error());
        }
        // Unary union dissolves overlaps and shared edges into a new geometry. coll is freed when
        // the block ends.
        merged = GeomPtr(g, GEOSUnaryUnion_r(g.ctx(), coll.get()));
        if (!merged) throw Failure(g.last_error());
    }

    // a collection keeps only its polygonal members, united in member order
    if (geos_type(g, merged.get()) == "GeometryCollection") {
        // When a member cannot be fetched or a pairwise union returns null, merged is left as the
        // unary union's collection. A collection with no polygonal member throws.
        std::vector<const GEOSGeometry*> members;
        bool taken_apart = true;
        const int count = GEOSGetNumGeometries_r(g.ctx(), merged.get());
        if (count < 0) taken_apart = false;
        for (int i = 0; taken_apart && i < count; ++i) {
            const GEOSGeometry* m = GEOSGetGeometryN_r(g.ctx(), merged.get(), i);
            if (!m) {
                taken_apart = false;
                break;
            }
            const std::string t = geos_type(g, m);
            if (t == "Polygon" || t == "MultiPolygon") members.push_back(m);
        }
        if (taken_apart) {
            if (members.empty()) throw InvalidValue("❌ GeometryCollection 中没有面要素");
            // Each union result replaces acc; a null result ends the loop with acc null, and
            // merged is then left untouched.
            GeomPtr acc(g, GEOSGeom_clone_r(g.ctx(), members.front()));
            for (std::size_t i = 1; acc && i < members.size(); ++i)
                acc = GeomPtr(g, GEOSUnion_r(g.ctx(), acc.get(), members[i]));
            if (acc) merged = std::move(acc);
        }
    }

    // This type name and ISO WKB are what exterior_rings later reads back.
    out.geom.type = geos_type(g, merged.get());
    out.geom.wkb = to_wkb(g, merged.get());

    // strict containment of each cell's upper-left corner
    out.mask = SourceMask(dem_shape.rows, dem_shape.cols, 0);
    // The mask stays all zero when the union is empty or its envelope cannot be read; the caller
    // treats a zero count as no coverage.
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    const bool empty = GEOSisEmpty_r(g.ctx(), merged.get()) == 1;
    if (!empty && GEOSGeom_getXMin_r(g.ctx(), merged.get(), &xmin) &&
        GEOSGeom_getXMax_r(g.ctx(), merged.get(), &xmax) && GEOSGeom_getYMin_r(g.ctx(), merged.get(), &ymin) &&
        GEOSGeom_getYMax_r(g.ctx(), merged.get(), &ymax)) {
        // The prepared form speeds up the per-cell containment tests. The guard destroys it on
        // every exit, including a throw from inside the loop.
        const GEOSPreparedGeometry* prep = GEOSPrepare_r(g.ctx(), merged.get());
        if (!prep) throw Failure(g.last_error());
        struct PrepGuard {
            GEOSContextHandle_t c;
            const GEOSPreparedGeometry* p;
            ~PrepGuard() { GEOSPreparedGeom_destroy_r(c, p); }
        } guard{g.ctx(), prep};
        for (std::size_t r = 0; r < dem_shape.rows; ++r) {
            for (std::size_t c = 0; c < dem_shape.cols; ++c) {
                const auto [x, y] = dem_transform.forward(static_cast<double>(c), static_cast<double>(r));
                // A contained point lies in the interior, so corners on or outside the envelope
                // skip the GEOS call; for example, with xmax = 10 a corner at x = 10 is never
                // tested.
                if (!(x > xmin && x < xmax && y > ymin && y < ymax)) continue;  // interior lies inside the box
                GeomPtr pt(g, GEOSGeom_createPointFromXY_r(g.ctx(), x, y));
                if (!pt) throw Failure(g.last_error());
                // GEOS returns 1 for contained, 0 for not, and 2 for an exception; a point on the
                // boundary gives 0.
                const char res = GEOSPreparedContains_r(g.ctx(), prep, pt.get());
                if (res == 2) throw Failure(g.last_error());
                if (res == 1) out.mask(r, c) = 1;
            }
        }
    }
    return out;
}

// Empty or unparsable WKB gives no rings rather than an error. Holes are ignored, rings keep OGR's
// point order, and collection members that are themselves collections are not descended into.
std::vector<MapRing> exterior_rings(const MergedGeometry& geom) {
    std::vector<MapRing> rings;
    if (geom.wkb.empty()) return rings;
    OGRGeometry* raw = nullptr;
    if (OGRGeometryFactory::createFromWkb(geom.wkb.data(), nullptr, &raw, geom.wkb.size()) != OGRERR_NONE || !raw)
        return rings;
    std::unique_ptr<OGRGeometry> owner(raw);
    // A polygon without an exterior ring adds nothing.
    auto ring_of = [&](const OGRPolygon* poly) {
        const OGRLinearRing* ext = poly->getExteriorRing();
        if (!ext) return;
        MapRing r;
        for (int i = 0; i < ext->getNumPoints(); ++i) r.emplace_back(ext->getX(i), ext->getY(i));
        rings.push_back(std::move(r));
    };
    auto of_multi = [&](const OGRMultiPolygon* mp) {
        for (int i = 0; i < mp->getNumGeometries(); ++i) ring_of(mp->getGeometryRef(i));
    };
    switch (wkbFlatten(owner->getGeometryType())) {
        case wkbPolygon: ring_of(owner->toPolygon()); break;
        case wkbMultiPolygon: of_multi(owner->toMultiPolygon()); break;
        case wkbGeometryCollection: {
            const OGRGeometryCollection* gc = owner->toGeometryCollection();
            for (int i = 0; i < gc->getNumGeometries(); ++i) {
                const OGRGeometry* m = gc->getGeometryRef(i);
                const auto t = wkbFlatten(m->getGeometryType());
                if (t == wkbPolygon)
                    ring_of(m->toPolygon());
                else if (t == wkbMultiPolygon)
                    of_multi(m->toMultiPolygon());
            }
            break;
        }
        default: break;
    }
    return rings;
}

}  // namespace df::builder
