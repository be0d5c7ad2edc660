/*
 * Writes GeoTIFF fixtures through the shared test GeoTIFF helper and reads rasters or PNGs back
 * through GDAL as plain arrays of doubles. The tests then compare pixels, geotransform, data type
 * and no-data. In both directions bands are row-major, north row first.
 */
#include "raster_fixture.hpp"

#include <stdexcept>

#include <gdal_priv.h>

#include "support/geotiff.hpp"

namespace rasterfix {

void write_tif(const std::string& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               std::array<double, 6> gt, std::optional<double> nodata, bool byte) {
    testsupport::GeoTiffSpec s;
    s.rows = rows;
    s.cols = cols;
    s.bands = static_cast<int>(bands.size());
    s.gt = gt;
    // Every fixture gets the same projected CRS in metres, so the geotransforms the tests pass are
    // read as metre coordinates.
    s.wkt =
        "PROJCS[\"WGS 84 / UTM zone 50N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
        "84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",117],PARAMETER[\"scale_factor\",0.9996],"
        "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    s.nodata = nodata;
    s.type = byte ? GDT_Byte : GDT_Float32;
    // The helper asks for values by 1-based band number, hence band - 1. The lambda captures by
    // reference, so it must be used before write_tif returns.
    s.value = [&](int band, int r, int c) {
        return bands[static_cast<std::size_t>(band - 1)][static_cast<std::size_t>(r) * cols + c];
    };
    testsupport::make_geotiff(path, s);
}

Raster read(const std::string& path) {
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) throw std::runtime_error("cannot open " + path);
    Raster r;
    r.rows = ds->GetRasterYSize();
    r.cols = ds->GetRasterXSize();
    ds->GetGeoTransform(r.gt.data());
    for (int b = 1; b <= ds->GetRasterCount(); ++b) {
        GDALRasterBand* band = ds->GetRasterBand(b);
        std::vector<double> v(static_cast<std::size_t>(r.rows) * r.cols);
        // Reads the whole band as Float64 whatever its stored type, so Byte and Float32 files
        // compare alike.
        if (band->RasterIO(GF_Read, 0, 0, r.cols, r.rows, v.data(), r.cols, r.rows, GDT_Float64, 0, 0) != CE_None)
            throw std::runtime_error("cannot read " + path);
        r.bands.push_back(std::move(v));
        if (b == 1) {
            int has = 0;
            double nd = band->GetNoDataValue(&has);
            if (has) r.nodata = nd;
            r.type = GDALGetDataTypeName(band->GetRasterDataType());
        }
    }
    GDALClose(ds);
    return r;
}

std::array<int, 4> pixel(const Raster& png, int x, int y) {
    // Alpha stays 255 for images without a fourth band.
    std::array<int, 4> p{0, 0, 0, 255};
    for (std::size_t b = 0; b < png.bands.size() && b < 4; ++b)
        p[b] = static_cast<int>(png.at(static_cast<int>(b), y, x));
    // With fewer than three bands, green and blue copy the first band, so a grey value of 128
    // reads as 128, 128, 128.
    if (png.bands.size() < 3) p[1] = p[2] = p[0];
    return p;
}

}  // namespace rasterfix
