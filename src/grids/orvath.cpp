// Result rasters written north-up on the grid of a reference GeoTIFF.
#include "grids/orvath.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <cpl_string.h>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "common/numtext.hpp"
#include "common/user_text.hpp"

namespace df {

namespace fs = std::filesystem;

namespace {

// Writes a grid, kept with row 0 at the south, north row first either as a one-band GeoTIFF that
// takes the reference raster's geotransform, coordinate system, no-data value and block layout, or
// as ESRI ASCII text whose header comes from the reference's geotransform. Both paths validate
// nodata (and the ASCII format) before creating anything, then make the output folder, open the
// reference with GDAL messages quieted and require the grid's shape to equal the raster's size.
// The GeoTIFF is built in a PendingFile committed only after the dataset closes without error; the
// text goes through an AtomicFileWriter finished at the end. The public Grid and GridF overloads
// forward to the templates for double and float.
gdal::Dataset open_reference(const std::string& ref_tif) { return gdal::open_raster(ref_tif, "无法打开参考栅格"); }

// Rows must equal the raster height and columns its width: a grid of 200 rows by 300 columns needs
// a reference 300 wide and 200 high.
template <class T>
void check_shape(const Grid2D<T>& data, GDALDataset& ref) {
    const std::size_t h = static_cast<std::size_t>(ref.GetRasterYSize());
    const std::size_t w = static_cast<std::size_t>(ref.GetRasterXSize());
    if (data.rows() != h || data.cols() != w)
        throw InvalidValue("data.shape=" + shape_text(data) + " 与参考栅格 shape=" + shape_text(h, w) + " 不一致。");
}

// A text value is refused with its text in the message; a number is used as a double.
double nodata_number(const Value& v) {
    if (!v.is_number()) throw InvalidValue("nodata 必须是数字，而不是文本 '" + user_text(v.as_text()) + "'。");
    return v.as_double();
}

// Only double and float have a GDAL pixel type here; another element type has no definition to
// use.
template <class T>
constexpr GDALDataType gdal_type();
template <>
constexpr GDALDataType gdal_type<double>() {
    return GDT_Float64;
}
template <>
constexpr GDALDataType gdal_type<float>() {
    return GDT_Float32;
}

template <class T>
void write_geotiff(const Grid2D<T>& data, const std::string& out_tif, const std::string& ref_tif,
                   const std::optional<Value>& nodata, const std::string& compress) {
    // Checked before anything is created.
    std::optional<double> nodata_value;
    if (nodata) nodata_value = nodata_number(*nodata);

    _ensure_dir(out_tif);
    gdal::Quiet quiet;
    gdal::Dataset ref = open_reference(ref_tif);
    check_shape(data, *ref);

    const int width = ref->GetRasterXSize();
    const int height = ref->GetRasterYSize();

    // The reference's profile: geotransform, coordinate system, no-data value, block layout.
    double gt[6];
    // Without a reference geotransform the output gets none (see the has_gt test at
    // SetGeoTransform).
    const bool has_gt = ref->GetGeoTransform(gt) == CE_None;
    const OGRSpatialReference* ref_srs = ref->GetSpatialRef();
    int block_x = 0, block_y = 0;
    if (ref->GetRasterCount() > 0) {
        GDALRasterBand* rb = ref->GetRasterBand(1);
        rb->GetBlockSize(&block_x, &block_y);
        // A nodata given by the caller wins; band 1's value is used only when none was given.
        if (!nodata_value) {
            int has = 0;
            const double v = rb->GetNoDataValue(&has);
            if (has) nodata_value = v;
        }
    }

    CPLStringList options;
    // GTiff tiles need sides that are multiples of 16, and a block as wide as the raster is a
    // strip layout: 256x256 blocks on a 1000-wide raster give tiles, 1000x1 strips keep only
    // BLOCKYSIZE=1.
    const bool tiled = block_x > 0 && block_x < width && block_x % 16 == 0 && block_y % 16 == 0;
    if (tiled) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", std::to_string(block_x).c_str());
        options.SetNameValue("BLOCKYSIZE", std::to_string(block_y).c_str());
    } else if (block_y > 0) {
        options.SetNameValue("BLOCKYSIZE", std::to_string(block_y).c_str());
    }
    if (!compress.empty()) options.SetNameValue("COMPRESS", compress.c_str());

    PendingFile pending{fs::path(out_tif)};
    // Always throws; write_failure_reason looks at the pending file's path for the cause.
    auto fail = [&](const std::string& what) -> void {
        // GDAL does not keep errno; a full disk is found on the file system itself.
        throw IoError("无法写入 GeoTIFF：" + out_tif + "（" + write_failure_reason(pending.path(), 0, what) + "）");
    };
    {
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!drv) fail("GDAL 没有 GTiff 驱动");
        gdal::Dataset out(drv->Create(pending.path().c_str(), width, height, 1, gdal_type<T>(), options.List()));
        if (!out) fail(gdal::last_message());
        if (has_gt && out->SetGeoTransform(gt) != CE_None) fail(gdal::last_message());
        if (ref_srs && !ref_srs->IsEmpty() && out->SetSpatialRef(ref_srs) != CE_None) fail(gdal::last_message());
        GDALRasterBand* band = out->GetRasterBand(1);
        if (nodata_value && band->SetNoDataValue(*nodata_value) != CE_None) fail(gdal::last_message());
        // North row first: the file's row r is the grid's row (rows - 1 - r). The rows go in
        // bands of whole blocks (about 4 MB), each handed to the file before the next, so neither
        // a north-up copy of the grid nor the whole raster waits in GDAL's block cache.
        int out_block_x = 0, out_block_y = 0;
        band->GetBlockSize(&out_block_x, &out_block_y);
        // Rows per band are whole output blocks within about 4 MiB: 1000 doubles a row is 8000
        // bytes, so strips of 1 row give 4194304/8000 = 524 rows, and 256-row tiles give 2 blocks,
        // 512 rows.
        const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(T);
        const std::size_t block_rows = static_cast<std::size_t>(std::max(out_block_y, 1));
        const std::size_t band_rows =
            std::max<std::size_t>(1, (std::size_t{4} << 20) / (row_bytes * block_rows)) * block_rows;
        // Never more rows than the raster has, so a small raster keeps a small buffer.
        std::vector<T> rows_buf(std::min<std::size_t>(band_rows, static_cast<std::size_t>(height)) *
                                static_cast<std::size_t>(width));
        const std::size_t grid_rows = data.rows();
        for (std::size_t r0 = 0; r0 < grid_rows; r0 += band_rows) {
            // The last band may be short; file rows r0..r0+n-1 take grid rows from rows-1-r0
            // downward.
            const std::size_t n = std::min(band_rows, grid_rows - r0);
            for (std::size_t k = 0; k < n; ++k)
                std::copy_n(data.row(grid_rows - 1 - (r0 + k)), width, rows_buf.data() + k * width);
            if (band->RasterIO(GF_Write, 0, static_cast<int>(r0), width, static_cast<int>(n), rows_buf.data(), width,
                               static_cast<int>(n), gdal_type<T>(), 0, 0, nullptr) != CE_None)
                fail(gdal::last_message());
            // Flushing each band writes its blocks out before the next band fills the cache.
            if (band->FlushCache() != CE_None) fail(gdal::last_message());
        }
        // Closing is where GDAL writes what remains; a failure here still throws before commit, so
        // no half-written file is committed.
        if (!gdal::close_written(out)) fail(gdal::last_message());
    }
    pending.commit();
}

// A printf format for one floating-point value: literal text, "%%", and exactly one conversion
// [flags][width][.precision] f/F/e/E/g/G/a/A with at most two digits each for width and precision.
// Anything else (another conversion, '*', a length modifier) could read past its one argument.
struct FloatFormat {
    // True only for "%.N" or "%.NN" followed by 'f'; such values are written with std::to_chars
    // instead of snprintf.
    bool fixed_fast = false;  // the whole format is "%.Nf"
    int precision = 0;
};

// Walks every '%': "%%" is skipped, then flags, at most two width digits, an optional '.', at most
// two precision digits, and one of fFeEgGaA; anything else throws.
FloatFormat check_format(const std::string& fmt) {
    auto reject = [&]() -> FloatFormat { throw InvalidValue("fmt '" + fmt + "' 不是单个浮点数的格式（例如 %.4f）。"); };
    int conversions = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        ++i;
        if (i < fmt.size() && fmt[i] == '%') continue;
        while (i < fmt.size() && std::string("-+ #0").find(fmt[i]) != std::string::npos) ++i;
        int digits = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i, ++digits;
        // "%100f" fails here; the two-digit limit keeps every output within the 512-byte buffer
        // used by write_ascii.
        if (digits > 2) reject();
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            digits = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i, ++digits;
            if (digits > 2) reject();
        }
        if (i >= fmt.size() || std::string("fFeEgGaA").find(fmt[i]) == std::string::npos) reject();
        ++conversions;
    }
    // "%f %f" (two conversions) and "value" (none) are both refused.
    if (conversions != 1) reject();
    FloatFormat out;
    // Lengths 4 and 5 cover "%.4f" and "%.12f"; "%.f" has no digits and goes through snprintf.
    if (fmt.size() >= 4 && fmt.size() <= 5 && fmt[0] == '%' && fmt[1] == '.' && fmt.back() == 'f') {
        int p = 0;
        bool ok = true;
        for (std::size_t i = 2; i + 1 < fmt.size(); ++i) {
            if (fmt[i] < '0' || fmt[i] > '9')
                ok = false;
            else
                p = p * 10 + (fmt[i] - '0');
        }
        if (ok) {
            out.fixed_fast = true;
            out.precision = p;
        }
    }
    return out;
}

template <class T>
void write_ascii(const Grid2D<T>& data, const std::string& out_asc, const std::string& ref_tif, const Value& nodata,
                 const std::string& fmt) {
    // Checked before anything is created.
    const double fill = nodata_number(nodata);
    const FloatFormat form = check_format(fmt);

    _ensure_dir(out_asc);
    double gt[6];
    {
        gdal::Quiet quiet;
        gdal::Dataset ref = open_reference(ref_tif);
        check_shape(data, *ref);
        ref->GetGeoTransform(gt);  // the default transform when the raster has none
    }
    const std::size_t rows = data.rows(), cols = data.cols();
    // Only gt[1] becomes cellsize; the row height gt[5] serves just to find the lower edge.
    const double cellsize = gt[1];
    const double xll = gt[0];
    // gt[3] is the top edge and gt[5] is negative for a north-up raster: top 1000, gt[5] = -10 and
    // 200 rows give yll = -1000.
    const double yll = gt[3] + gt[5] * static_cast<double>(rows);

    // The text goes to the file in pieces of about a megabyte: a whole grid's text would be
    // several times the grid.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    AtomicFileWriter out{fs::path(out_asc)};
    std::string text;
    text.reserve(kPiece + 1024);
    auto header = [&](const char* field, const std::string& value) {
        text += field;
        text += value;
        text += '\n';
    };
    header("ncols         ", int_text(static_cast<std::int64_t>(cols)));
    header("nrows         ", int_text(static_cast<std::int64_t>(rows)));
    header("xllcorner     ", float_text(xll));
    header("yllcorner     ", float_text(yll));
    header("cellsize      ", float_text(cellsize));
    // The header shows nodata as given, while cells use its numeric value.
    header("NODATA_value  ", nodata.str());

    char buf[512];  // wide enough for any accepted format (width, precision <= 99) of any double
    // Counts r from rows-1 down to 0 without wrapping the unsigned index, so the north row is
    // written first.
    for (std::size_t r = rows; r-- > 0;) {
        const T* row = data.row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            double v = static_cast<double>(row[c]);
            // NaN and infinities become the nodata number.
            if (!std::isfinite(v)) v = fill;
            int n;
            if (form.fixed_fast) {
                auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, form.precision);
                n = static_cast<int>(res.ptr - buf);
            } else {
                n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
                if (n < 0) throw InvalidValue("fmt '" + fmt + "' 无法格式化数值。");
                // Text longer than the buffer is cut to what was written into it.
                if (n >= static_cast<int>(sizeof buf)) n = static_cast<int>(sizeof buf) - 1;
            }
            if (c) text += ' ';
            text.append(buf, static_cast<std::size_t>(n));
            // Handing off each full piece keeps the held text near kPiece whatever the grid size.
            if (text.size() >= kPiece) {
                out.write(text);
                text.clear();
            }
        }
        text += '\n';
    }
    out.write(text);
    out.finish();
}

}  // namespace

// Creates every missing folder above `path`; a bare file name has no folder and does nothing, and
// a folder that already exists is no error.
void _ensure_dir(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("无法创建文件夹：" + folder.string() + "（" + ec.message() + "）");
}

// Each overload only picks the element type for the shared template.
void save_as_geotiff_like(const Grid& data, const std::string& out_tif, const std::string& ref_tif,
                          const std::optional<Value>& nodata, const std::string& compress) {
    write_geotiff(data, out_tif, ref_tif, nodata, compress);
}

void save_as_geotiff_like(const GridF& data, const std::string& out_tif, const std::string& ref_tif,
                          const std::optional<Value>& nodata, const std::string& compress) {
    write_geotiff(data, out_tif, ref_tif, nodata, compress);
}

void save_as_ascii_txt_like(const Grid& data, const std::string& out_asc, const std::string& ref_tif,
                            const Value& nodata, const std::string& fmt) {
    write_ascii(data, out_asc, ref_tif, nodata, fmt);
}

void save_as_ascii_txt_like(const GridF& data, const std::string& out_asc, const std::string& ref_tif,
                            const Value& nodata, const std::string& fmt) {
    write_ascii(data, out_asc, ref_tif, nodata, fmt);
}

}  // namespace df
