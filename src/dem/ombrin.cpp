#include "dem/ombrin.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_alg.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace fs = std::filesystem;

namespace df {

// ================================================================ program folder and clean-up

fs::path program_file() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.is_absolute())
        throw IoError("无法确定程序所在目录：" + (ec ? ec.message() : std::string("/proc/self/exe")));
    return exe;
}

fs::path program_folder() { return program_file().parent_path(); }

std::set<std::string> build_keep_files() {
    return {"dem.tif",
            "image.tif",
            "parameters.txt",
            "source_supply.txt",
            "ombrin",
            "keswal",
            program_file().filename().string()};
}

void cleanup_working_directory(const std::set<std::string>& keep_files, bool verbose) {
    cleanup_directory(program_folder(), keep_files, verbose);
}

void cleanup_directory(const fs::path& folder, const std::set<std::string>& keep_files, bool verbose) {
    if (verbose) {
        std::string list = "[";
        bool first = true;
        for (const std::string& name : keep_files) {  // std::set of UTF-8: code-point order
            if (!first) list += ", ";
            list += "'" + name + "'";
            first = false;
        }
        print_line("✅ 保留文件： " + list + "]");
    }

    // The listing is taken whole before anything is deleted.
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw IoError("无法读取目录：" + folder.string() + "（" + ec.message() + "）");

    for (const fs::directory_entry& entry : entries) {
        std::error_code kind_ec;
        if (!entry.is_regular_file(kind_ec)) continue;  // sub-folders (and all below them) stay
        const std::string name = entry.path().filename().string();
        if (keep_files.count(name)) continue;
        std::error_code rm_ec;
        fs::remove(entry.path(), rm_ec);
        if (rm_ec) {
            print_line("⚠️ 删除失败：" + name + "，原因：" + rm_ec.message());
        } else if (verbose) {
            print_line("🗑️ 已删除：" + name);
        }
    }
    if (verbose) print_line("✅ 目录清理完成");
}

// ================================================================ prompt and output name

namespace {

// The UTF-8 white space that can stand around a typed answer: the ASCII blanks and controls, and
// the Unicode spaces an input method types (no-break, the en/em family, ideographic, ...).
const char* const kSpaces[] = {" ",      "\t",     "\r",     "\n",     "\f",     "\v",     "\x1c",   "\x1d",
                               "\x1e",   "\x1f",   "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
                               "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                               "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::string trim_spaces(std::string text) {
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        for (const char* sp : kSpaces) {
            const std::string_view v(sp);
            if (text.size() >= v.size() && text.compare(0, v.size(), v) == 0) {
                text.erase(0, v.size());
                changed = true;
            }
            if (text.size() >= v.size() && text.compare(text.size() - v.size(), v.size(), v) == 0) {
                text.erase(text.size() - v.size());
                changed = true;
            }
        }
    }
    return text;
}

}  // namespace

double parse_cell_size(const std::string& answer) {
    const std::string text = trim_spaces(answer);
    double value = 0.0;
    if (!parse_double(text, value)) throw InvalidValue("分辨率必须是数字，输入为：'" + user_text(text) + "'");
    return value;
}

std::string output_name(double cell_size) { return "z_" + general_text(cell_size) + "m.tif"; }

namespace {

// Prompts for the cell size and reads the answer from `in`.
double ask_cell_size(std::istream& in) {
    console() << "请输入 DEM 重采样分辨率（m）: " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) throw InvalidValue("没有读到分辨率：输入已结束");
    return parse_cell_size(answer);
}

}  // namespace

int ombrin_main(std::istream& in) {
    try {
        const std::set<std::string> keep = build_keep_files();
        cleanup_working_directory(keep, false);

        const fs::path folder = program_folder();
        const fs::path input = folder / "dem.tif";

        const double cell_size = ask_cell_size(in);

        const fs::path output = folder / output_name(cell_size);
        resample_to_meter(input.string(), cell_size, output.string());
        return 0;
    } catch (const std::bad_alloc&) {
        print_line("❌ 内存不足，无法完成重采样");
    } catch (const std::exception& e) {
        print_line(std::string("❌ ") + e.what());
    }
    return 1;
}

// ================================================================ metric system and resampling

namespace {

// The name of a coordinate system: its authority and code when it has them, else its WKT.
std::string crs_text(const OGRSpatialReference& srs) {
    const char* auth = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (auth && code && *auth && *code) return std::string(auth) + ":" + code;
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

const OGRSpatialReference* dataset_crs(GDALDataset& src) {
    const OGRSpatialReference* srs = src.GetSpatialRef();
    return srs && !srs->IsEmpty() ? srs : nullptr;
}

// West, south, east, north of the raster from its geotransform.
void raster_bounds(GDALDataset& src, double& west, double& south, double& east, double& north) {
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    src.GetGeoTransform(gt);
    const double w = src.GetRasterXSize();
    const double h = src.GetRasterYSize();
    const double xs[4] = {gt[0], gt[0] + gt[1] * w, gt[0] + gt[2] * h, gt[0] + gt[1] * w + gt[2] * h};
    const double ys[4] = {gt[3], gt[3] + gt[4] * w, gt[3] + gt[5] * h, gt[3] + gt[4] * w + gt[5] * h};
    west = *std::min_element(xs, xs + 4);
    east = *std::max_element(xs, xs + 4);
    south = *std::min_element(ys, ys + 4);
    north = *std::max_element(ys, ys + 4);
}

// An in-memory raster over a float buffer we own (no copy).
gdal::Dataset float_raster_in_memory(float* data, int cols, int rows, const double gt[6],
                                     const OGRSpatialReference& srs, double nodata) {
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!mem) throw Failure("GDAL 没有 MEM 驱动");
    gdal::Dataset ds(mem->Create("", cols, rows, 0, GDT_Float32, nullptr));
    if (!ds) throw Failure(gdal::last_message());
    char ptr[64] = {0};
    const int n = CPLPrintPointer(ptr, data, sizeof ptr - 1);
    ptr[n] = '\0';
    CPLStringList opts;
    opts.SetNameValue("DATAPOINTER", ptr);
    if (ds->AddBand(GDT_Float32, opts.List()) != CE_None) throw Failure(gdal::last_message());
    ds->SetGeoTransform(const_cast<double*>(gt));
    ds->SetSpatialRef(&srs);
    ds->GetRasterBand(1)->SetNoDataValue(nodata);
    return ds;
}

// The creation settings of the input that the output keeps: block size, tiling, compression
// and interleaving. Compressions that cannot hold 32-bit floats are left out.
CPLStringList carried_creation_options(GDALDataset& src) {
    CPLStringList opts;
    GDALRasterBand* band = src.GetRasterBand(1);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    if (bx > 0 && by > 0) {
        if (bx != src.GetRasterXSize()) {
            opts.SetNameValue("TILED", "YES");
            opts.SetNameValue("BLOCKXSIZE", std::to_string(bx).c_str());
            opts.SetNameValue("BLOCKYSIZE", std::to_string(by).c_str());
        } else {
            opts.SetNameValue("BLOCKYSIZE", std::to_string(by).c_str());
        }
    }
    if (const char* comp = src.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE")) {
        static const char* const kFloatCodecs[] = {"LZW",  "DEFLATE", "PACKBITS",     "ZSTD",
                                                   "LZMA", "LERC",    "LERC_DEFLATE", "LERC_ZSTD"};
        for (const char* codec : kFloatCodecs)
            if (EQUAL(comp, codec)) opts.SetNameValue("COMPRESS", codec);
    }
    if (const char* il = src.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE")) {
        if (EQUAL(il, "PIXEL") || EQUAL(il, "BAND")) opts.SetNameValue("INTERLEAVE", il);
    }
    return opts;
}

}  // namespace

int utm_epsg_code(double lon, double lat) {
    const double z = std::floor((lon + 180.0) / 6.0) + 1.0;
    const int zone = static_cast<int>(std::clamp(z, 1.0, 60.0));
    return (lat >= 0.0 ? 32600 : 32700) + zone;
}

std::string _auto_utm_crs_from_src(GDALDataset& src) {
    gdal::ensure_registered();
    gdal::Quiet quiet;
    const OGRSpatialReference* srs = dataset_crs(src);
    if (!srs) throw InvalidValue("输入 DEM 没有 CRS；请传入 dst_crs（如 EPSG:32648）。");
    OGRSpatialReference source(*srs);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference wgs84;
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (wgs84.importFromEPSG(4326) != OGRERR_NONE) throw Failure("无法建立 EPSG:4326：" + gdal::last_message());

    double west, south, east, north;
    raster_bounds(src, west, south, east, north);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&source, &wgs84));
    if (!ct) throw Failure("无法把 DEM 范围转换为经纬度：" + gdal::last_message());
    double lw, ls, le, ln;
    if (!ct->TransformBounds(west, south, east, north, &lw, &ls, &le, &ln, 21) || !std::isfinite(lw) ||
        !std::isfinite(ls) || !std::isfinite(le) || !std::isfinite(ln))
        throw Failure("无法把 DEM 范围转换为经纬度：" + gdal::last_message());

    const double lon = (lw + le) / 2.0;
    const double lat = (ls + ln) / 2.0;
    return "EPSG:" + std::to_string(utm_epsg_code(lon, lat));
}

TargetCrs _choose_meter_crs(GDALDataset& src, const std::optional<std::string>& dst_crs) {
    gdal::ensure_registered();
    TargetCrs target;
    target.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    auto from_text = [&](const std::string& text) {
        gdal::Quiet quiet;
        // A name or a definition only: no file is read and no network is reached for it.
        if (target.srs.SetFromUserInput(text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) !=
            OGRERR_NONE)
            throw InvalidValue("无法识别坐标系：" + text + "（" + gdal::last_message() + "）");
        target.text = text;
        return target;
    };
    if (dst_crs) return from_text(*dst_crs);

    const OGRSpatialReference* srs = dataset_crs(src);
    if (!srs) throw InvalidValue("输入 DEM 没有 CRS；请传入 dst_crs（如 EPSG:32648）。");
    if (srs->IsGeographic()) return from_text(_auto_utm_crs_from_src(src));
    if (srs->IsProjected()) {
        target.srs = *srs;
        target.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.text = crs_text(*srs);
        return target;
    }
    throw InvalidValue("输入 CRS 无法判定为米制投影：" + crs_text(*srs) + "；请显式传入 dst_crs（如 EPSG:32648）。");
}

namespace {

// The metric DEM's grid: its size in cells and its north-up geotransform.
struct OutputGrid {
    int cols = 0;
    int rows = 0;
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

// Band 1 of the input as 32-bit floats, row 0 the northern row.
std::vector<float> read_first_band(GDALDataset& src, const std::string& tif_path) {
    const int cols = src.GetRasterXSize();
    const int rows = src.GetRasterYSize();
    std::vector<float> data(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    gdal::Quiet quiet;
    if (src.GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, data.data(), cols, rows, GDT_Float32, 0, 0,
                                       nullptr) != CE_None)
        throw IoError("无法读取 DEM：" + tif_path + "（" + gdal::last_message() + "）");
    return data;
}

// Gives every missing cell the one marker `nodata_val`: cells holding the declared no-data value,
// and NaN cells (NaN is never an elevation).
void unify_nodata(std::vector<float>& data, GDALRasterBand& band, double nodata_val) {
    int has_nodata = 0;
    const double declared = band.GetNoDataValue(&has_nodata);
    const float fill = static_cast<float>(nodata_val);
    const bool declared_nan = has_nodata && std::isnan(declared);
    const float declared_f = static_cast<float>(declared);
    for (float& v : data) {
        if (std::isnan(v) || (has_nodata && !declared_nan && v == declared_f)) v = fill;
    }
}

// True when at least one cell holds an elevation: a finite value other than `nodata_val`.
bool any_elevation(const std::vector<float>& data, double nodata_val) {
    const float fill = static_cast<float>(nodata_val);
    return std::any_of(data.begin(), data.end(), [fill](float v) { return std::isfinite(v) && v != fill; });
}

// The input's cells (already unified) as an in-memory raster on the input's grid and system.
gdal::Dataset source_in_memory(GDALDataset& src, std::vector<float>& data, const TargetCrs& target, double nodata_val) {
    double src_gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    src.GetGeoTransform(src_gt);
    // Without dst_crs _choose_meter_crs refused an input without a system; with one, the input
    // still needs its own to be placed in the target system.
    const OGRSpatialReference* own_srs = dataset_crs(src);
    if (!own_srs) throw InvalidValue("输入 DEM 没有 CRS，无法转换到 " + target.text + "。");
    OGRSpatialReference src_srs(*own_srs);
    src_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return float_raster_in_memory(data.data(), src.GetRasterXSize(), src.GetRasterYSize(), src_gt, src_srs, nodata_val);
}

// The output grid: the upper-left corner of GDAL's suggested warp output into the target system,
// square cells of `cell`, as many whole cells as cover the suggested extent.
OutputGrid output_grid(GDALDataset& src_mem, const TargetCrs& target, double cell) {
    gdal::Quiet quiet;
    char* wkt = nullptr;
    target.srs.exportToWkt(&wkt);
    CPLStringList topts;
    topts.SetNameValue("DST_SRS", wkt ? wkt : "");
    CPLFree(wkt);
    void* tr = GDALCreateGenImgProjTransformer2(GDALDataset::ToHandle(&src_mem), nullptr, topts.List());
    if (!tr) throw Failure("无法建立坐标转换：" + gdal::last_message());
    double sgt[6];
    double extent[4];
    int px = 0, ln = 0;
    const CPLErr err = GDALSuggestedWarpOutput2(GDALDataset::ToHandle(&src_mem), GDALGenImgProjTransform, tr, sgt, &px,
                                                &ln, extent, 0);
    GDALDestroyGenImgProjTransformer(tr);
    if (err != CE_None) throw Failure("无法计算重采样输出范围：" + gdal::last_message());

    const double left = extent[0], bottom = extent[1], right = extent[2], top = extent[3];
    // Counts that miss a whole number only by rounding noise are not widened by a cell.
    auto cells = [&](double span) {
        const double n = span / cell;
        const double whole = std::ceil(n - 1e-9 * std::max(1.0, std::fabs(n)));
        return std::max(whole, 1.0);
    };
    const double cols_d = cells(right - left);
    const double rows_d = cells(top - bottom);
    if (!(cols_d <= INT_MAX) || !(rows_d <= INT_MAX) || cols_d * rows_d > 4.0e9)
        throw InvalidValue("目标分辨率过小，输出栅格过大：" + general_text(cell));
    OutputGrid grid;
    grid.cols = static_cast<int>(cols_d);
    grid.rows = static_cast<int>(rows_d);
    const double gt[6] = {left, cell, 0.0, top, 0.0, -cell};
    std::copy(gt, gt + 6, grid.gt);
    return grid;
}

// Warps the source into a grid of no-data cells: missing source cells take no part, and cells
// that receive no valid source data keep no-data.
std::vector<float> warp_to_grid(GDALDataset& src_mem, const OutputGrid& grid, const TargetCrs& target,
                                GDALResampleAlg resampling, double nodata_val) {
    const float fill = static_cast<float>(nodata_val);
    std::vector<float> dest(static_cast<std::size_t>(grid.cols) * static_cast<std::size_t>(grid.rows), fill);
    gdal::Dataset dst_mem = float_raster_in_memory(dest.data(), grid.cols, grid.rows, grid.gt, target.srs, nodata_val);
    {
        gdal::Quiet quiet;
        GDALWarpOptions* wo = GDALCreateWarpOptions();
        wo->hSrcDS = GDALDataset::ToHandle(&src_mem);
        wo->hDstDS = GDALDataset::ToHandle(dst_mem.get());
        wo->eResampleAlg = resampling;
        wo->eWorkingDataType = GDT_Float32;
        wo->nBandCount = 1;
        wo->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        wo->panSrcBands[0] = 1;
        wo->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        wo->panDstBands[0] = 1;
        wo->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
        wo->padfSrcNoDataReal[0] = nodata_val;
        wo->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
        wo->padfDstNoDataReal[0] = nodata_val;
        wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "NO_DATA");
        void* gen = GDALCreateGenImgProjTransformer2(wo->hSrcDS, wo->hDstDS, nullptr);
        if (!gen) {
            GDALDestroyWarpOptions(wo);
            throw Failure("无法建立坐标转换：" + gdal::last_message());
        }
        // The same error bound as GDAL's own warp tool (an eighth of a cell).
        void* approx = GDALCreateApproxTransformer(GDALGenImgProjTransform, gen, 0.125);
        GDALApproxTransformerOwnsSubtransformer(approx, TRUE);
        wo->pfnTransformer = GDALApproxTransform;
        wo->pTransformerArg = approx;
        GDALWarpOperation op;
        CPLErr err = op.Initialize(wo);
        if (err == CE_None) err = op.ChunkAndWarpImage(0, 0, grid.cols, grid.rows);
        const std::string msg = err == CE_None ? std::string() : gdal::last_message();
        GDALDestroyApproxTransformer(approx);
        GDALDestroyWarpOptions(wo);
        if (err != CE_None) throw Failure("重采样失败：" + msg);
        dst_mem->FlushCache();
    }
    dst_mem.reset();
    for (float& v : dest)
        if (std::isnan(v)) v = fill;
    return dest;
}

// Creates the folder of `output_tif` with any missing parents (none for a bare file name).
void make_output_folder(const fs::path& out_path) {
    if (!out_path.has_parent_path()) return;
    std::error_code ec;
    fs::create_directories(out_path.parent_path(), ec);
    if (ec) throw IoError("无法创建输出目录：" + out_path.parent_path().string() + "（" + ec.message() + "）");
}

// Writes the metric DEM with the input's creation settings, under a temporary name beside the
// target that is renamed when the file is complete.
void write_metric_dem(const std::string& output_tif, GDALDataset& src, const OutputGrid& grid, const TargetCrs& target,
                      std::vector<float>& dest, double nodata_val) {
    gdal::Quiet quiet;
    CPLStringList opts = carried_creation_options(src);
    PendingFile pending{fs::path(output_tif)};
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!gtiff) throw Failure("GDAL 没有 GTiff 驱动");
    auto fail = [&](const std::string& why) {
        return IoError("无法写入：" + output_tif + "（" + write_failure_reason(pending.path(), 0, why) + "）");
    };
    gdal::Dataset out(gtiff->Create(pending.path().c_str(), grid.cols, grid.rows, 1, GDT_Float32, opts.List()));
    if (!out) throw fail(gdal::last_message());
    if (out->SetGeoTransform(const_cast<double*>(grid.gt)) != CE_None) throw fail(gdal::last_message());
    if (out->SetSpatialRef(&target.srs) != CE_None) throw fail(gdal::last_message());
    GDALRasterBand* ob = out->GetRasterBand(1);
    if (ob->SetNoDataValue(nodata_val) != CE_None) throw fail(gdal::last_message());
    if (ob->RasterIO(GF_Write, 0, 0, grid.cols, grid.rows, dest.data(), grid.cols, grid.rows, GDT_Float32, 0, 0,
                     nullptr) != CE_None)
        throw fail(gdal::last_message());
    if (!gdal::close_written(out)) throw fail(gdal::last_message());
    std::error_code ec;
    fs::remove(fs::path(pending.path().string() + ".aux.xml"), ec);  // no side-car under the temporary name
    pending.commit();
}

// The five lines that report a finished conversion.
void print_summary(const std::string& tif_path, const std::string& output_tif, double cell, const TargetCrs& target) {
    print_line("✅ 完成：输出已在米制坐标系下并按米重采样");
    print_line("输入: " + tif_path);
    print_line("输出: " + output_tif);
    print_line("目标分辨率: " + general_text(cell) + " m");
    print_line("输出 CRS: " + target.text);
}

}  // namespace

void resample_to_meter(const std::string& tif_path, double target_resolution_m, const std::string& output_tif,
                       const std::optional<std::string>& dst_crs, GDALResampleAlg resampling, double nodata_val) {
    if (!std::isfinite(target_resolution_m) || target_resolution_m <= 0.0)
        throw InvalidValue("目标分辨率必须是正数：" + general_text(target_resolution_m));

    // The input stays open until the output is written.
    gdal::Dataset src = gdal::open_raster(tif_path, "无法打开 DEM");
    if (src->GetRasterCount() < 1) throw InvalidValue("DEM 没有波段：" + tif_path);
    std::vector<float> data = read_first_band(*src, tif_path);
    unify_nodata(data, *src->GetRasterBand(1), nodata_val);
    // A DEM without a single elevation would give a metric DEM without one: nothing to build on.
    if (!any_elevation(data, nodata_val)) throw InvalidValue("DEM 没有任何有效高程（所有单元均为无数据）：" + tif_path);

    const TargetCrs target = _choose_meter_crs(*src, dst_crs);
    std::vector<float> dest;
    OutputGrid grid;
    {
        gdal::Dataset src_mem = source_in_memory(*src, data, target, nodata_val);
        grid = output_grid(*src_mem, target, target_resolution_m);
        dest = warp_to_grid(*src_mem, grid, target, resampling, nodata_val);
    }

    if (!any_elevation(dest, nodata_val))
        throw InvalidValue("重采样结果没有任何有效高程（所有单元均为无数据）：" + tif_path);

    make_output_folder(fs::path(output_tif));
    write_metric_dem(output_tif, *src, grid, target, dest, nodata_val);
    src.reset();

    print_summary(tif_path, output_tif, target_resolution_m, target);
}

}  // namespace df
