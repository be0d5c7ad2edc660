// The terrain under result maps: the background placed on the reference grid, and value maps
// drawn over it.
#include "stats/background.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "plot/figure.hpp"

namespace df {

namespace {

// Fill value that marks grey background cells too thinly covered after warping.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// Size, geotransform, coordinate system and bounds of one raster.
struct Georef {
    int cols = 0, rows = 0;
    double gt[6] = {0, 1, 0, 0, 0, 1};
    std::string wkt;  // empty: no coordinate system
    Extent extent;
};

// Bounds come from the origin and pixel sizes only; the rotation terms gt[2] and gt[4] are
// ignored. Example: gt = {1000, 10, 0, 5000, 0, -10} with 200 columns and 100 rows gives left
// 1000, right 3000, top 5000 and bottom 4000.
Georef georef_of(GDALDataset& ds) {
    Georef g;
    g.cols = ds.GetRasterXSize();
    g.rows = ds.GetRasterYSize();
    ds.GetGeoTransform(g.gt);  // without one, GDAL's default (pixel coordinates)
    const char* wkt = ds.GetProjectionRef();
    g.wkt = wkt ? wkt : "";
    g.extent.left = g.gt[0];
    g.extent.right = g.gt[0] + g.gt[1] * g.cols;
    g.extent.top = g.gt[3];
    g.extent.bottom = g.gt[3] + g.gt[5] * g.rows;
    return g;
}

// True when both coordinate systems are the same, or either raster has none (then the
// background is taken to be in the reference's coordinates).
bool same_system(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == b) return true;
    OGRSpatialReference sa, sb;
    // WKT that cannot be parsed counts as a different system, so the caller warps instead of using
    // the file as it is.
    if (sa.importFromWkt(a.c_str()) != OGRERR_NONE || sb.importFromWkt(b.c_str()) != OGRERR_NONE) return false;
    return sa.IsSame(&sb);
}

// Bounds equal to within a hundredth of the reference's cell.
bool same_bounds(const Georef& bg, const Georef& ref) {
    // The tolerance is a hundredth of a reference cell, so a 10 m cell allows each edge to differ
    // by up to 0.1 m.
    const double tx = 0.01 * std::fabs(ref.gt[1]), ty = 0.01 * std::fabs(ref.gt[5]);
    return std::fabs(bg.extent.left - ref.extent.left) <= tx && std::fabs(bg.extent.right - ref.extent.right) <= tx &&
           std::fabs(bg.extent.top - ref.extent.top) <= ty && std::fabs(bg.extent.bottom - ref.extent.bottom) <= ty;
}

std::string unique_vsimem_name() {
    // An atomic counter keeps the in-memory names distinct even when several maps are prepared at
    // once.
    static std::atomic<unsigned long long> counter{0};
    return "/vsimem/runout_background_" + std::to_string(counter++) + ".tif";
}

// Removes an in-memory file when it goes.
struct VsiMemFile {
    std::string path;
    // Unlinking in the destructor removes the in-memory GeoTIFF even when warping or reading
    // throws.
    ~VsiMemFile() { VSIUnlink(path.c_str()); }
};

// Warps the first band (one or two bands) or the first three bands of `src` onto the
// reference's bounds and coordinate system, with an alpha band after them, into an in-memory
// GeoTIFF at `out_path`; cells that the source does not cover hold NaN and alpha 0.
void warp_onto_reference(GDALDataset& src, const Georef& src_ref, const Georef& ref, int map_pixels,
                         const std::string& out_path) {
    const int src_bands = src.GetRasterCount();
    if (src_bands <= 0) throw InvalidValue("栅格没有波段");
    // One or two source bands are warped as a single grey band, and three or more as RGB; any
    // further bands are not copied.
    const int nb = src_bands >= 3 ? 3 : 1;

    // About map_pixels along the longer side, the reference's proportions kept.
    const double w = std::fabs(ref.extent.right - ref.extent.left), h = std::fabs(ref.extent.top - ref.extent.bottom);
    // The negated comparisons also reject NaN extents.
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) throw InvalidValue("参考 DEM 的范围无效");
    const int long_side = std::max(1, map_pixels);
    int cols = long_side, rows = long_side;
    // Example: a reference 3000 wide and 1000 high with map_pixels 1200 gives 1200 columns and
    // lround(400) = 400 rows; map_pixels ≤ 0 is raised to 1.
    if (w >= h)
        rows = std::max(1, static_cast<int>(std::lround(long_side * h / w)));
    else
        cols = std::max(1, static_cast<int>(std::lround(long_side * w / h)));

    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!drv) throw Failure("GDAL 缺少 GTiff 驱动");
    // The nb colour or grey bands come first, and the extra last band receives the alpha.
    gdal::Dataset dst(drv->Create(out_path.c_str(), cols, rows, nb + 1, GDT_Float32, nullptr));
    if (!dst) throw IoError(gdal::last_message("无法创建内存栅格"));
    // The pixel size is spread over the chosen columns and rows, so the raster spans exactly the
    // reference bounds; the height is negative when bottom lies below top.
    const double dst_gt[6] = {ref.extent.left,
                              (ref.extent.right - ref.extent.left) / cols,
                              0.0,
                              ref.extent.top,
                              0.0,
                              (ref.extent.bottom - ref.extent.top) / rows};
    // SetGeoTransform takes a non-const pointer, so the const array is cast.
    dst->SetGeoTransform(const_cast<double*>(dst_gt));
    // Reproject only when both sides have a coordinate system; otherwise coordinates are shared.
    if (!src_ref.wkt.empty() && !ref.wkt.empty()) dst->SetProjection(ref.wkt.c_str());

    GDALWarpOptions* wo = GDALCreateWarpOptions();
    // GDALDestroyWarpOptions also frees the band and nodata arrays allocated with CPLMalloc below,
    // so these arrays must not be freed here.
    struct WarpOptionsFree {
        GDALWarpOptions* p;
        ~WarpOptionsFree() { GDALDestroyWarpOptions(p); }
    } wo_free{wo};
    wo->hSrcDS = GDALDataset::ToHandle(&src);
    wo->hDstDS = GDALDataset::ToHandle(dst.get());
    wo->eResampleAlg = GRA_Bilinear;
    wo->eWorkingDataType = GDT_Float32;
    wo->nBandCount = nb;
    wo->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * nb));
    wo->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * nb));
    // Source band b+1 is written to destination band b+1.
    for (int b = 0; b < nb; ++b) wo->panSrcBands[b] = wo->panDstBands[b] = b + 1;
    wo->nDstAlphaBand = nb + 1;
    // Cells that the source does not reach start as NaN (alpha 0).
    wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "NO_DATA");
    // NaN is the destination nodata, so the INIT_DEST fill above marks uncovered cells.
    wo->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * nb));
    for (int b = 0; b < nb; ++b) wo->padfDstNoDataReal[b] = std::numeric_limits<double>::quiet_NaN();
    // A source alpha band (the fourth of an RGBA image) marks what the image covers.
    if (src_bands >= 4 && src.GetRasterBand(4)->GetColorInterpretation() == GCI_AlphaBand) wo->nSrcAlphaBand = 4;
    int has_nodata = 0;
    // Band 1's nodata decides whether any source nodata is set; each band then uses its own value,
    // or band 1's when it has none.
    const double nodata = src.GetRasterBand(1)->GetNoDataValue(&has_nodata);
    if (has_nodata) {
        wo->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * nb));
        for (int b = 0; b < nb; ++b) {
            int has = 0;
            const double v = src.GetRasterBand(b + 1)->GetNoDataValue(&has);
            wo->padfSrcNoDataReal[b] = has ? v : nodata;
        }
    }
    // The exact transformer, approximated to an eighth of a pixel (as GDAL's own warp tool does).
    void* exact = GDALCreateGenImgProjTransformer2(wo->hSrcDS, wo->hDstDS, nullptr);
    if (!exact) throw Failure(gdal::last_message("无法建立坐标变换"));
    // The approximate transformer wraps the exact one, so the destructor frees it first.
    struct TransformerFree {
        void* exact;
        void* approx = nullptr;
        ~TransformerFree() {
            if (approx) GDALDestroyApproxTransformer(approx);
            GDALDestroyGenImgProjTransformer(exact);
        }
    } tr_free{exact};
    // The approximation may deviate from the exact transform by at most 0.125 pixel.
    tr_free.approx = GDALCreateApproxTransformer(GDALGenImgProjTransform, exact, 0.125);
    if (!tr_free.approx) throw Failure(gdal::last_message("无法建立坐标变换"));
    wo->pTransformerArg = tr_free.approx;
    wo->pfnTransformer = GDALApproxTransform;
    wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "NUM_THREADS", "ALL_CPUS");
    wo->dfWarpMemoryLimit = 256.0 * 1024 * 1024;

    GDALWarpOperation op;
    if (op.Initialize(wo) != CE_None) throw Failure(gdal::last_message("无法初始化重投影"));
    // The whole destination raster is warped in one call; GDAL splits it into chunks within the
    // memory limit set above.
    if (op.ChunkAndWarpImage(0, 0, cols, rows) != CE_None) throw Failure(gdal::last_message("重投影失败"));
}

// The alpha band of the warped raster as coverage 0..1, rows south first.
GridF read_cover(const std::string& path, int band_index) {
    const gdal::Dataset ds = gdal::open_raster(path);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    GridF cover(static_cast<std::size_t>(h), static_cast<std::size_t>(w));
    GDALRasterBand* band = ds->GetRasterBand(band_index);
    for (int r = 0; r < h; ++r) {
        // Rows are flipped so that row 0 of the grid is the southern edge: with h = 100, raster
        // row 0 goes to grid row 99.
        float* dst = cover.row(static_cast<std::size_t>(h - 1 - r));
        if (band->RasterIO(GF_Read, 0, r, w, 1, dst, w, 1, GDT_Float32, 0, 0, nullptr) != CE_None)
            throw IoError(gdal::last_message("无法读取内存栅格"));
        // Alpha 0..255 becomes 0..1 (127.5 gives 0.5), and non-finite alpha counts as uncovered.
        for (int c = 0; c < w; ++c) dst[c] = std::isfinite(dst[c]) ? std::clamp(dst[c] / 255.0f, 0.0f, 1.0f) : 0.0f;
    }
    return cover;
}

Background load_or_warp(const std::string& bg_tif, const std::string& ref_tif, int map_pixels) {
    gdal::Dataset bg_ds = gdal::open_raster(bg_tif);
    const Georef bg_ref = georef_of(*bg_ds);
    std::optional<Georef> ref;
    // Only df errors from the reference are swallowed here; any other exception reaches
    // load_map_background.
    try {
        const gdal::Dataset ref_ds = gdal::open_raster(ref_tif);
        ref = georef_of(*ref_ds);
    } catch (const Error&) {
        // Without a readable reference there is nothing to place the background on: it is
        // drawn over its own bounds.
    }
    // Without a reference, or when the background already matches the reference's system and
    // bounds, the file is read as it is, with no cover.
    if (!ref || (same_system(bg_ref.wkt, ref->wkt) && same_bounds(bg_ref, *ref))) {
        // The dataset is closed before read_background opens the file again.
        bg_ds.reset();
        return read_background(bg_tif);
    }
    // The in-memory file lives until this function returns, so both reads below still find it.
    const VsiMemFile warped{unique_vsimem_name()};
    warp_onto_reference(*bg_ds, bg_ref, *ref, map_pixels, warped.path);
    bg_ds.reset();
    Background bg = read_background(warped.path);
    // Alpha follows the colour bands in warp_onto_reference's layout: band 4 after RGB, band 2
    // after grey.
    const int alpha_band = bg.rgb ? 4 : 2;
    GridF cover = read_cover(warped.path, alpha_band);
    if (bg.rgb) {
        bg.cover = std::move(cover);
    } else {
        // Grey cells less than half covered become NaN; cover and gray share the warped raster's
        // shape, so their indices match.
        for (std::size_t k = 0; k < cover.size(); ++k)
            if (cover.data()[k] < 0.5f) bg.gray.data()[k] = NaNf;
    }
    // The warped raster spans the reference bounds, so the background takes the reference's
    // extent.
    bg.extent = ref->extent;
    return bg;
}

}  // namespace

// Any failure while loading or warping turns into a warning and an empty result, so maps are then
// drawn without a background; GDAL's own messages are silenced while this runs.
std::optional<Background> load_map_background(const std::string& bg_tif, const std::string& ref_tif, int map_pixels) {
    const gdal::Quiet quiet;
    try {
        return load_or_warp(bg_tif, ref_tif, map_pixels);
    } catch (const std::exception& e) {
        print_line("⚠️ 背景图无法使用，地图不带背景绘制：" + bg_tif + "（" + e.what() + "）");
        return std::nullopt;
    }
}

// Background converted once into the form the plot needs, so each draw call reuses it.
struct MapPainter::Layer {
    plot::Extent extent;
    bool rgb = false;
    plot::ColorImage image;  // rgb
    Grid gray;               // grey, over lo..hi
    double lo = 0.0, hi = 1.0;
};

MapPainter::MapPainter(const Background* bg) {
    // Without a background there is no layer, and draw plots only the values.
    if (!bg) return;
    layer_ = std::make_unique<Layer>();
    Layer& L = *layer_;
    L.extent = plot::Extent{bg->extent.left, bg->extent.right, bg->extent.bottom, bg->extent.top};
    if (bg->rgb) {
        L.rgb = true;
        plot::ColorImage& img = L.image;
        img.rows = bg->bands[0].rows();
        img.cols = bg->bands[0].cols();
        // Coverage becomes a fourth (alpha) channel only when it exists and matches the colour
        // bands' shape.
        const bool with_cover = bg->cover.same_shape(bg->bands[0]) && !bg->cover.empty();
        img.channels = with_cover ? 4 : 3;
        const std::size_t n = img.rows * img.cols, ch_n = img.channels;
        img.data.resize(n * ch_n);
        // Pixels are interleaved: with four channels, pixel k = 2 occupies data[8..11].
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t ch = 0; ch < 3; ++ch) img.data[k * ch_n + ch] = bg->bands[ch].data()[k];
            if (with_cover) img.data[k * ch_n + 3] = bg->cover.data()[k];
        }
    } else {
        // Grey is shown in a grey colour map spanning lo..hi.
        L.gray = bg->gray.cast<double>();
        L.lo = bg->lo;
        L.hi = bg->hi;
    }
}

MapPainter::~MapPainter() = default;

void MapPainter::draw(const Grid& values, const Extent& value_extent, const ValueMapStyle& style,
                      const std::string& out_png) const {
    make_dirs(std::filesystem::path(out_png).parent_path());
    plot::Figure fig(style.width_in, style.height_in, style.dpi);
    auto& ax = fig.add_subplot();
    // The background is drawn first, so the value layer, drawn with style.alpha, lies on top of
    // it.
    if (layer_) {
        plot::ImageOptions io;
        // Lower origin matches the south-first row order of the grids.
        io.origin = plot::Origin::lower;
        io.extent = layer_->extent;
        if (layer_->rgb) {
            ax.imshow(layer_->image, io);
        } else {
            io.cmap = "gray";
            io.vmin = layer_->lo;
            io.vmax = layer_->hi;
            ax.imshow(plot::borrowed_grid(layer_->gray), io);
        }
    }
    plot::ImageOptions oo;
    oo.cmap = "viridis";
    oo.vmin = style.vmin;
    oo.vmax = style.vmax;
    oo.alpha = style.alpha;
    oo.origin = plot::Origin::lower;
    oo.extent = plot::Extent{value_extent.left, value_extent.right, value_extent.bottom, value_extent.top};
    auto& over = ax.imshow(plot::borrowed_grid(values), oo);
    // The axes are limited to the value extent, so any background outside it is cut off.
    ax.set_xlim(value_extent.left, value_extent.right);
    ax.set_ylim(value_extent.bottom, value_extent.top);
    ax.set_title(style.title);
    plot::ColorbarOptions cb;
    cb.label = style.clabel;
    cb.shrink = style.colorbar_shrink;
    fig.colorbar(over, ax, cb);
    fig.tight_layout();
    ax.set_ytick_rotation(90);
    plot::SaveOptions so;
    so.dpi = style.dpi;
    fig.save_png(out_png, so);
}

void draw_value_map(const Background* bg, const GridF& values, const Extent& value_extent, const ValueMapStyle& style,
                    const std::string& out_png) {
    // A temporary painter serves a single map, with the float values converted to double.
    MapPainter(bg).draw(values.cast<double>(), value_extent, style, out_png);
}

}  // namespace df
