/*
 * Creates and inspects the small GDAL rasters the tests use. make_geotiff applies a GeoTiffSpec in
 * a fixed order: driver, creation options, geotransform, projection, then nodata and cell values
 * band by band. read_geotiff reports the size, georeferencing, compression, block layout, nodata
 * and band-1 values of a written file, so a test can compare both sides. wkt_of_epsg supplies the
 * projection text when a spec gives only an EPSG code.
 */
#include "support/geotiff.hpp"

#include <stdexcept>

#include <cpl_string.h>
#include <ogr_spatialref.h>

namespace testsupport {

std::string wkt_of_epsg(int epsg) {
    OGRSpatialReference srs;
    if (srs.importFromEPSG(epsg) != OGRERR_NONE) throw std::runtime_error("unknown EPSG code " + std::to_string(epsg));
    char* wkt = nullptr;
    // exportToWkt allocates through CPL, so the text is copied into a std::string before CPLFree.
    srs.exportToWkt(&wkt);
    std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

GDALDatasetUniquePtr make_geotiff(const std::string& path, const GeoTiffSpec& s) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(s.driver.c_str());
    if (!drv) throw std::runtime_error("no GDAL driver " + s.driver);
    CPLStringList opts;
    // Tiles are square: BLOCKXSIZE and BLOCKYSIZE both take `tile`, so 16 gives 16 x 16 blocks.
    if (s.tile) {
        opts.SetNameValue("TILED", "YES");
        opts.SetNameValue("BLOCKXSIZE", std::to_string(s.tile).c_str());
        opts.SetNameValue("BLOCKYSIZE", std::to_string(s.tile).c_str());
    }
    if (!s.compress.empty()) opts.SetNameValue("COMPRESS", s.compress.c_str());
    if (s.signed_byte) opts.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    GDALDatasetUniquePtr ds(drv->Create(path.c_str(), s.cols, s.rows, s.bands, s.type, opts.List()));
    if (!ds) throw std::runtime_error("cannot create fixture " + path);
    if (s.gt) {
        std::array<double, 6> gt = *s.gt;
        ds->SetGeoTransform(gt.data());
    }
    // An explicit wkt wins over epsg; with neither, no projection is set.
    const std::string wkt = !s.wkt.empty() ? s.wkt : (s.epsg ? wkt_of_epsg(s.epsg) : std::string());
    if (!wkt.empty()) ds->SetProjection(wkt.c_str());
    const std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    // One buffer serves every band: with no value function it stays all zero, otherwise each band
    // overwrites every cell before it is written.
    std::vector<double> values(n, 0.0);
    for (int b = 1; b <= s.bands; ++b) {
        GDALRasterBand* band = ds->GetRasterBand(b);
        if (s.nodata) band->SetNoDataValue(*s.nodata);
        // An empty raster still gets its nodata on each band, but no pixels are written.
        if (n == 0) continue;
        if (s.value)
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.cols; ++c) values[static_cast<std::size_t>(r) * s.cols + c] = s.value(b, r, c);
        CPLErr err = CE_None;
        if (s.signed_byte) {
            std::vector<unsigned char> raw(n);
            for (std::size_t k = 0; k < n; ++k)
                raw[k] = static_cast<unsigned char>(static_cast<signed char>(values[k]));
            err = band->RasterIO(GF_Write, 0, 0, s.cols, s.rows, raw.data(), s.cols, s.rows, GDT_Byte, 0, 0, nullptr);
        } else {
            // The doubles are handed over as GDT_Float64 and GDAL converts them to the band's type
            // as it writes.
            err = band->RasterIO(GF_Write, 0, 0, s.cols, s.rows, values.data(), s.cols, s.rows, GDT_Float64, 0, 0,
                                 nullptr);
        }
        if (err != CE_None) throw std::runtime_error("cannot write fixture " + path);
    }
    if (s.driver == "MEM") return ds;
    // Closing a file dataset flushes it, so the file is complete on disk once this returns.
    ds.reset();
    return nullptr;
}

TifContent read_geotiff(const std::string& path) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) throw std::runtime_error("cannot open " + path);
    TifContent t;
    t.rows = ds->GetRasterYSize();
    t.cols = ds->GetRasterXSize();
    t.bands = ds->GetRasterCount();
    ds->GetGeoTransform(t.gt.data());
    t.wkt = ds->GetProjectionRef();
    if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
        const char* a = srs->GetAuthorityName(nullptr);
        const char* c = srs->GetAuthorityCode(nullptr);
        if (a && c) t.auth = std::string(a) + ":" + c;
    }
    const char* comp = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    t.compression = comp ? comp : "";
    // Only band 1 is described and read; `bands` still counts them all.
    GDALRasterBand* b = ds->GetRasterBand(1);
    t.type = b->GetRasterDataType();
    b->GetBlockSize(&t.block_x, &t.block_y);
    int has = 0;
    // `has` becomes non-zero only when band 1 declares nodata, so t.nodata stays empty otherwise.
    const double nd = b->GetNoDataValue(&has);
    if (has) t.nodata = nd;
    t.values.resize(static_cast<std::size_t>(t.rows) * t.cols);
    if (b->RasterIO(GF_Read, 0, 0, t.cols, t.rows, t.values.data(), t.cols, t.rows, GDT_Float64, 0, 0, nullptr) !=
        CE_None)
        throw std::runtime_error("cannot read " + path);
    return t;
}

}  // namespace testsupport
