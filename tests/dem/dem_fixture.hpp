// Small elevation rasters made through GDAL for the DEM preparation tests, and a reader for the
// metric DEM the program writes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_srs_api.h>

namespace demtest {

struct DemSpec {
    int rows = 10;
    int cols = 10;
    std::array<double, 6> gt{500000.0, 10.0, 0.0, 3300000.0, 0.0, -10.0};
    int epsg = 32648;              // 0: none (unless wkt is given)
    std::string wkt;               // used when not empty
    std::optional<double> nodata;  // declared no-data value
    // Value of cell (row, col), row 0 the northern row.
    std::function<double(int, int)> value = [](int r, int c) { return 100.0 + r + c; };
    int tile = 0;  // tile size when tiled, 0 for strips
    std::string compress;
    int bands = 1;
    GDALDataType type = GDT_Float32;
    std::string driver = "GTiff";  // "MEM" for an in-memory raster (path ignored)
};

inline std::string wkt_of_epsg(int epsg) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    std::string text = wkt;
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return text;
}

// Makes the raster; for the MEM driver the caller owns the returned dataset, otherwise it is
// closed and nullptr is returned.
inline GDALDataset* make_dem(const std::string& path, const DemSpec& s) {
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName(s.driver.c_str());
    CPLStringList opts;
    if (s.tile) {
        opts.SetNameValue("TILED", "YES");
        opts.SetNameValue("BLOCKXSIZE", std::to_string(s.tile).c_str());
        opts.SetNameValue("BLOCKYSIZE", std::to_string(s.tile).c_str());
    }
    if (!s.compress.empty()) opts.SetNameValue("COMPRESS", s.compress.c_str());
    GDALDatasetH ds = GDALCreate(drv, path.c_str(), s.cols, s.rows, s.bands, s.type, opts.List());
    if (!ds) throw std::runtime_error("cannot create fixture " + path);
    GDALSetGeoTransform(ds, const_cast<double*>(s.gt.data()));
    const std::string wkt = !s.wkt.empty() ? s.wkt : (s.epsg ? wkt_of_epsg(s.epsg) : std::string());
    if (!wkt.empty()) GDALSetProjection(ds, wkt.c_str());
    std::vector<double> values(static_cast<std::size_t>(s.rows) * s.cols);
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) values[static_cast<std::size_t>(r) * s.cols + c] = s.value(r, c);
    for (int b = 1; b <= s.bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        if (s.nodata) GDALSetRasterNoDataValue(band, *s.nodata);
        std::vector<double> v = values;
        if (b > 1)
            for (double& x : v) x += 1000.0 * (b - 1);
        if (GDALRasterIO(band, GF_Write, 0, 0, s.cols, s.rows, v.data(), s.cols, s.rows, GDT_Float64, 0, 0) !=
            CE_None)
            throw std::runtime_error("cannot write fixture " + path);
    }
    if (s.driver == "MEM") return GDALDataset::FromHandle(ds);
    GDALClose(ds);
    return nullptr;
}

// What a written GeoTIFF holds, as GDAL reads it back (rows in file order, north first).
struct TifContent {
    int rows = 0, cols = 0, bands = 0;
    GDALDataType type = GDT_Unknown;
    std::array<double, 6> gt{};
    std::string auth;  // "EPSG:xxxx" when the system has an authority code
    std::optional<double> nodata;
    std::string compression;
    int block_x = 0, block_y = 0;
    std::vector<double> values;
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
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
        const char* a = OSRGetAuthorityName(srs, nullptr);
        const char* c = OSRGetAuthorityCode(srs, nullptr);
        if (a && c) t.auth = std::string(a) + ":" + c;
    }
    const char* comp = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE");
    t.compression = comp ? comp : "";
    GDALRasterBandH b = GDALGetRasterBand(ds, 1);
    t.type = GDALGetRasterDataType(b);
    GDALGetBlockSize(b, &t.block_x, &t.block_y);
    int has = 0;
    const double nd = GDALGetRasterNoDataValue(b, &has);
    if (has) t.nodata = nd;
    t.values.resize(static_cast<std::size_t>(t.rows) * t.cols);
    if (GDALRasterIO(b, GF_Read, 0, 0, t.cols, t.rows, t.values.data(), t.cols, t.rows, GDT_Float64, 0, 0) !=
        CE_None)
        throw std::runtime_error("cannot read " + path);
    GDALClose(ds);
    return t;
}

}  // namespace demtest
