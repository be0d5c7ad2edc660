// Reference GeoTIFFs made through GDAL for the raster-writer tests, and a reader for the results.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace gridtest {

// The geotransform is in GDAL order: origin x, pixel width, row rotation, origin y, column
// rotation, pixel height. The defaults put the north-west corner at (1000, 2015) with 5-unit
// cells, so 3 rows reach down to 2015 − 3×5 = 2000 and 4 columns reach across to 1020.
struct RefSpec {
    int rows = 3;
    int cols = 4;
    std::array<double, 6> gt{1000.0, 5.0, 0.0, 2015.0, 0.0, -5.0};
    std::optional<double> nodata;
    int epsg = 32650;    // 0: no coordinate system
    int tile = 0;        // tile size when tiled, 0 for strips
    GDALDataType type = GDT_Float32;
};

// Creates a single-band GeoTIFF filled with zeros. The zeros are handed over as Float64, and GDAL
// converts them to s.type. The tiling and coordinate-system options are set only when their fields
// are nonzero. Throws runtime_error if the file cannot be created or written.
inline void make_ref_tif(const std::string& path, const RefSpec& s) {
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName("GTiff");
    CPLStringList opts;
    if (s.tile) {
        opts.SetNameValue("TILED", "YES");
        opts.SetNameValue("BLOCKXSIZE", std::to_string(s.tile).c_str());
        opts.SetNameValue("BLOCKYSIZE", std::to_string(s.tile).c_str());
    }
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), s.cols, s.rows, 1, s.type, opts.List());
    if (!ds) throw std::runtime_error("cannot create fixture " + path);
    // The GDAL C call takes a non-const pointer, so the const is cast away.
    GDALSetGeoTransform(ds, const_cast<double*>(s.gt.data()));
    if (s.epsg) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, s.epsg);
        char* wkt = nullptr;
        // OSR allocates the WKT text, so it is released with CPLFree once GDALSetProjection has
        // taken it.
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(ds, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
    }
    GDALRasterBandH b = GDALGetRasterBand(ds, 1);
    if (s.nodata) GDALSetRasterNoDataValue(b, *s.nodata);
    std::vector<double> zeros(static_cast<std::size_t>(s.rows) * s.cols, 0.0);
    if (GDALRasterIO(b, GF_Write, 0, 0, s.cols, s.rows, zeros.data(), s.cols, s.rows, GDT_Float64, 0, 0) != CE_None)
        throw std::runtime_error("cannot write fixture " + path);
    GDALClose(ds);
}

// What a written GeoTIFF holds, as GDAL reads it back (rows in file order, north first).
struct TifContent {
    int rows = 0, cols = 0, bands = 0;
    GDALDataType type = GDT_Unknown;
    std::array<double, 6> gt{};
    std::string wkt;
    std::optional<double> nodata;
    std::string compression;
    int block_x = 0, block_y = 0;
    std::vector<double> values;
    // Values are stored row-major, so cell (r, c) is at r×cols+c, and row 0 is the northern row.
    double at(int r, int c) const { return values[static_cast<std::size_t>(r) * cols + c]; }
};

inline TifContent read_tif(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) throw std::runtime_error("cannot open " + path);
    TifContent t;
    t.rows = GDALGetRasterYSize(ds);
    t.cols = GDALGetRasterXSize(ds);
    t.bands = GDALGetRasterCount(ds);
    GDALGetGeoTransform(ds, t.gt.data());
    t.wkt = GDALGetProjectionRef(ds);
    const char* comp = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE");
    // The metadata item is absent when the file has no compression, and that becomes an empty
    // string.
    t.compression = comp ? comp : "";
    GDALRasterBandH b = GDALGetRasterBand(ds, 1);
    t.type = GDALGetRasterDataType(b);
    GDALGetBlockSize(b, &t.block_x, &t.block_y);
    int has = 0;
    // The value returned is meaningful only when has is set, so nodata stays empty when the band
    // defines no nodata value.
    const double nd = GDALGetRasterNoDataValue(b, &has);
    if (has) t.nodata = nd;
    t.values.resize(static_cast<std::size_t>(t.rows) * t.cols);
    // The band is read as Float64 whatever its stored type, so tests can compare values directly.
    if (GDALRasterIO(b, GF_Read, 0, 0, t.cols, t.rows, t.values.data(), t.cols, t.rows, GDT_Float64, 0, 0) != CE_None)
        throw std::runtime_error("cannot read " + path);
    GDALClose(ds);
    return t;
}

}  // namespace gridtest
