/*
 * Turns the user's source-area choice into a DEM grid mask, either from a polygon drawn on the
 * image or from shapefile polygons. SourceAreaSession keeps the current outline and, once a
 * shapefile is taken, its mask. finish prefers that mask; otherwise it carries the drawn ring from
 * image pixels into DEM map coordinates and rasterises it with polygon_mask.
 */
#include "builder/gui/source_area.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "builder/gui/shp_mask.hpp"
#include "common/console.hpp"

namespace df::builder {

// Even-odd ray casting per cell corner: each edge that straddles the corner's y and meets the
// rightward ray flips the result. For the square (0,0),(10,0),(10,10),(0,10) and the corner (5,5),
// only the edge (10,0)-(10,10) crosses, at x = 10 > 5, so the corner is inside.
SourceMask polygon_mask(GridShape dem_shape, const Affine& t, const std::vector<std::pair<double, double>>& poly) {
    SourceMask mask(dem_shape.rows, dem_shape.cols, 0);
    const std::size_t n = poly.size();
    if (n < 3) return mask;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (const auto& [x, y] : poly) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    // Outside the closed bounding box the crossing count is even, so those points are skipped.
    for (std::size_t r = 0; r < dem_shape.rows; ++r) {
        for (std::size_t c = 0; c < dem_shape.cols; ++c) {
            const auto [px, py] = t.forward(static_cast<double>(c), static_cast<double>(r));
            if (!(px >= xmin && px <= xmax && py >= ymin && py <= ymax)) continue;
            bool inside = false;
            for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                const auto [xi, yi] = poly[i];
                const auto [xj, yj] = poly[j];
                // The straddle test also guarantees yj != yi, so the division is never by zero,
                // and horizontal edges never toggle.
                if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
            }
            if (inside) mask(r, c) = 1;
        }
    }
    return mask;
}

// ctx_ is declared before image_to_dem_, so it is initialised first and the transformation reads
// the moved-in crs values.
SourceAreaSession::SourceAreaSession(SourceAreaContext ctx)
    : ctx_(std::move(ctx)), image_to_dem_(ctx_.image_crs, ctx_.dem_crs, "影像", "DEM") {}

// Leaves shp_mask_ alone, so once a shapefile is taken, finish still returns the shapefile's mask.
void SourceAreaSession::on_select(const std::vector<ImagePoint>& verts) {
    outline_ = SourceOutline::one_ring(verts);
    print_line("🖊️ 顶点数： " + std::to_string(verts.size()));
}

namespace {

// For example, {0, 2} becomes "[0, 2]".
std::string index_list_text(const std::vector<long long>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

}  // namespace

bool SourceAreaSession::use_shapefile(const ShapefileDialogs& dialogs,
                                      const std::function<void(const SourceOutline&)>& taken) {
    // A missing file dialog counts as cancelled. Each later check prints its own line and returns
    // false before any member changes.
    const std::string path = dialogs.pick_shp ? dialogs.pick_shp() : std::string();
    if (path.empty()) return false;
    if (shapefile_support_error()) {
        print_line("❌ 未安装 " + shapefile_support_names() + "，无法使用 shp。");
        return false;
    }
    FeatureTable preview;
    try {
        preview = read_polygon_features(path);
    } catch (const std::exception& e) {
        print_line(std::string("❌ shp 读取失败： ") + e.what());
        return false;
    }
    if (preview.rows() == 0) {
        print_line("❌ shp 内没有 Polygon/MultiPolygon 面要素");
        return false;
    }
    const auto chosen = dialogs.choose(preview, "选择要用于分析的物源区面要素（可多选）");
    if (!chosen) {
        print_line("⚠️ 已取消要素选择");
        return false;
    }
    print_line("📂 shp：" + std::filesystem::path(path).filename().string() + " | 选中要素索引：" +
               index_list_text(*chosen));
    ShpMask shp;
    try {
        shp = load_mask_from_shp(path, ctx_.dem_shape, ctx_.dem_transform, ctx_.dem_crs, *chosen);
    } catch (const std::exception& e) {
        print_line(std::string("❌ shp 生成 mask 失败： ") + e.what());
        return false;
    }
    if (count_cells(shp.mask) == 0) {
        print_line("❌ 选中的面未覆盖 DEM 或为空");
        return false;
    }
    // Rings arrive in DEM map coordinates and are carried to the image's system, then to pixel
    // column and row, so the window can draw them over the image.
    const CrsTransform dem_to_image(ctx_.dem_crs, ctx_.image_crs, "DEM", "影像");
    std::vector<Ring> rings;
    for (const MapRing& mr : exterior_rings(shp.geom)) {
        Ring ring;
        for (const auto& [X, Y] : mr) {
            const auto [ix, iy] = dem_to_image.apply(X, Y);
            const auto [col, row] = ctx_.image_transform.inverse(ix, iy);
            ring.push_back(ImagePoint{col, row});
        }
        rings.push_back(std::move(ring));
    }
    if (rings.empty()) {
        print_line("❌ 未能从选中面提取到可绘制边界");
        return false;
    }
    SourceOutline outline = SourceOutline::list_of_rings(std::move(rings));
    // If taken throws, the session keeps its previous outline and mask.
    if (taken) taken(outline);
    outline_ = std::move(outline);
    shp_mask_ = std::move(shp.mask);
    print_line("✅ 已使用选中面生成物源区。关闭窗口即可继续。");
    return true;
}

std::optional<SourceSelection> SourceAreaSession::finish() const {
    if (shp_mask_) return SourceSelection{*shp_mask_, outline_};
    // A ring list comes only from the shapefile route, which also sets shp_mask_. Without that
    // mask it is refused, as is a drawn ring with fewer than three vertices.
    const Ring& verts = outline_.rings.empty() ? Ring{} : outline_.rings.front();
    if (outline_.ring_list || verts.size() < 3) {
        print_line("❌ 未选中任何区域");
        return std::nullopt;
    }
    std::vector<std::pair<double, double>> poly;
    poly.reserve(verts.size());
    for (const ImagePoint& p : verts) {
        const auto [X, Y] = ctx_.image_transform.forward(p.x, p.y);
        poly.push_back(image_to_dem_.apply(X, Y));
    }
    SourceMask mask = polygon_mask(ctx_.dem_shape, ctx_.dem_transform, poly);
    print_line("✅ mask 网格数： " + std::to_string(count_cells(mask)));
    return SourceSelection{std::move(mask), outline_};
}

}  // namespace df::builder
