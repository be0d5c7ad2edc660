/*
 * Reads the DEM and the display image through GDAL. Both readers open the dataset with GDAL
 * messages quieted, require at least one band and read each band whole into a row-major vector.
 * Each result also gets the raster's geotransform, or the identity when there is none, and its
 * coordinate system as WKT2. The DEM keeps every value as a double, together with its stored type
 * and its no-data value; the image's channels are stretched between percentiles into 0..1.
 */
#include "builder/rasters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <ogr_spatialref.h>

#include "common/errors.hpp"
#include "common/gdal_support.hpp"

namespace df::builder {

namespace {

// The raster at `path`, which must have at least one band.
gdal::Dataset open_with_band(const std::string& path) {
    gdal::Dataset ds = gdal::open_raster(path);
    if (ds->GetRasterCount() < 1) throw InvalidValue(path + ": the raster has no band");
    return ds;
}

// When GetGeoTransform fails the identity transform is used, so pixel and map coordinates
// coincide; it is built from a separate array, so whatever the call left in `gt` is ignored.
Affine transform_of(GDALDataset& ds) {
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    if (ds.GetGeoTransform(gt) != CE_None) {
        const double identity[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
        return Affine::from_gdal(identity);
    }
    return Affine::from_gdal(gt);
}

Crs crs_of(GDALDataset& ds) {
    // A missing or empty spatial reference, or a failed export, gives an empty Crs. GDAL allocates
    // the exported string, so it is released with CPLFree on every path.
    const OGRSpatialReference* srs = ds.GetSpatialRef();
    if (!srs || srs->IsEmpty()) return {};
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT2_2018", nullptr};
    if (srs->exportToWkt(&wkt, options) != OGRERR_NONE || !wkt) {
        CPLFree(wkt);
        return {};
    }
    Crs out{wkt};
    CPLFree(wkt);
    return out;
}

// Sizes `out` to rows * cols and reads the whole band in one call, converted by GDAL to `type`,
// which must match T. An empty raster skips the GDAL call.
template <class T>
void read_band(GDALRasterBand& band, GDALDataType type, std::size_t rows, std::size_t cols, std::vector<T>& out,
               const std::string& path) {
    out.resize(rows * cols);
    if (rows == 0 || cols == 0) return;
    if (band.RasterIO(GF_Read, 0, 0, static_cast<int>(cols), static_cast<int>(rows), out.data(), static_cast<int>(cols),
                      static_cast<int>(rows), type, 0, 0, nullptr) != CE_None)
        throw IoError(gdal::last_message(path + ": the band cannot be read"));
}

}  // namespace

std::string dem_type_name(DemType t) {
    switch (t) {
        case DemType::uint8: return "uint8";
        case DemType::int8: return "int8";
        case DemType::uint16: return "uint16";
        case DemType::int16: return "int16";
        case DemType::uint32: return "uint32";
        case DemType::int32: return "int32";
        case DemType::uint64: return "uint64";
        case DemType::int64: return "int64";
        case DemType::float32: return "float32";
        case DemType::float64: return "float64";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

DemRaster read_dem_tif(const std::string& tif_path) {
    gdal::Quiet quiet;
    const gdal::Dataset ds = open_with_band(tif_path);
    GDALRasterBand* band = ds->GetRasterBand(1);
    DemRaster out;
    switch (band->GetRasterDataType()) {
        case GDT_Byte: {
            // GDAL stores 8-bit signed data as a Byte band and marks it through the
            // PIXELTYPE=SIGNEDBYTE metadata item.
            char** md = band->GetMetadata("IMAGE_STRUCTURE");
            const char* pt = CSLFetchNameValue(md, "PIXELTYPE");
            out.type = (pt && std::string(pt) == "SIGNEDBYTE") ? DemType::int8 : DemType::uint8;
            break;
        }
        case GDT_UInt16: out.type = DemType::uint16; break;
        case GDT_Int16: out.type = DemType::int16; break;
        case GDT_UInt32: out.type = DemType::uint32; break;
        case GDT_Int32: out.type = DemType::int32; break;
        case GDT_UInt64: out.type = DemType::uint64; break;
        case GDT_Int64: out.type = DemType::int64; break;
        case GDT_Float32: out.type = DemType::float32; break;
        case GDT_Float64: out.type = DemType::float64; break;
        default:
            throw InvalidValue(tif_path + ": unsupported band data type " +
                               GDALGetDataTypeName(band->GetRasterDataType()));
    }
    const auto rows = static_cast<std::size_t>(ds->GetRasterYSize());
    const auto cols = static_cast<std::size_t>(ds->GetRasterXSize());
    std::vector<double> values;
    if (out.type == DemType::int8) {
        // Signed bytes are stored as GDT_Byte; read the raw bytes and reinterpret them.
        std::vector<unsigned char> raw;
        read_band(*band, GDT_Byte, rows, cols, raw, tif_path);
        values.resize(raw.size());
        // Reinterprets each raw byte as signed; for example, 255 becomes -1 and 128 becomes -128.
        for (std::size_t k = 0; k < raw.size(); ++k) values[k] = static_cast<signed char>(raw[k]);
    } else {
        read_band(*band, GDT_Float64, rows, cols, values, tif_path);
    }
    out.values = Grid(rows, cols, std::move(values));
    out.transform = transform_of(*ds);
    out.crs = crs_of(*ds);
    int has = 0;
    double nodata = 0.0;
    // 64-bit types have their own no-data getters. Their result is still stored as a double.
    if (out.type == DemType::int64) {
        nodata = static_cast<double>(band->GetNoDataValueAsInt64(&has));
    } else if (out.type == DemType::uint64) {
        nodata = static_cast<double>(band->GetNoDataValueAsUInt64(&has));
    } else {
        nodata = band->GetNoDataValue(&has);
    }
    if (has) out.nodata = nodata;
    return out;
}

// Worked example: n = 5 and q = 98 give pos = 3.92, lo = 3, hi = 4 and frac = 0.92. nth_element
// puts the lo-th smallest value at lo with larger ones after it, so the minimum of that tail is
// the next value up; the result is a + 0.92 * (b - a). With n = 1, both lo and hi are 0.
double percentile(std::vector<double>& v, double q) {
    const std::size_t n = v.size();
    const double pos = static_cast<double>(n - 1) * q / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, n - 1);
    const double frac = pos - static_cast<double>(lo);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    double b = a;
    if (hi != lo) b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    if (frac == 0.0 || a == b) return a;
    return a + (b - a) * frac;
}

DisplayRaster read_rgb_for_display(const std::string& image_path) {
    gdal::Quiet quiet;
    const gdal::Dataset ds = open_with_band(image_path);
    const int nbands = ds->GetRasterCount();
    const auto rows = static_cast<std::size_t>(ds->GetRasterYSize());
    const auto cols = static_cast<std::size_t>(ds->GetRasterXSize());
    // Band choice by count: 1 band gives {1, 1, 1}, 2 bands give {1, 2, 1}, and 3 or more give {1,
    // 2, 3}.
    const int pick[3] = {1, nbands >= 2 ? 2 : 1, nbands >= 3 ? 3 : 1};

    int has_nodata = 0;
    const double nodata = ds->GetRasterBand(1)->GetNoDataValue(&has_nodata);
    // Samples are read as float, so the no-data value is compared after the same conversion.
    const float nodata_f = static_cast<float>(nodata);

    DisplayRaster out;
    out.image = DisplayImage(rows, cols);
    std::vector<float> channel;
    std::vector<double> valid;
    for (int ch = 0; ch < 3; ++ch) {
        read_band(*ds->GetRasterBand(pick[ch]), GDT_Float32, rows, cols, channel, image_path);
        if (has_nodata)
            for (float& s : channel)
                if (s == nodata_f) s = std::numeric_limits<float>::quiet_NaN();
        valid.clear();
        for (float s : channel)
            if (std::isfinite(s)) valid.push_back(s);
        if (valid.empty()) continue;  // stays all zero
        const double p2 = percentile(valid, 2.0);
        const double p98 = percentile(valid, 98.0);
        // The small addition keeps the division finite when p2 equals p98; a constant channel then
        // maps to 0.
        const double span = p98 - p2 + 0.000001;
        for (std::size_t k = 0; k < channel.size(); ++k) {
            const double s = channel[k];
            // Worked example: with p2 = 10 and p98 = 210, a sample of 110 gives about 0.5, and 300
            // is clamped to 1.
            double v = (s - p2) / span;
            if (std::isnan(v)) v = 0.0;
            // The image is interleaved RGB, so channel `ch` of pixel k sits at k * 3 + ch.
            out.image.data[k * 3 + static_cast<std::size_t>(ch)] = static_cast<float>(std::clamp(v, 0.0, 1.0));
        }
    }
    out.transform = transform_of(*ds);
    out.crs = crs_of(*ds);
    return out;
}

}  // namespace df::builder
