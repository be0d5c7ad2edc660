#include "raster_fixture.hpp"

#include <stdexcept>

#include <gdal_priv.h>

namespace rasterfix {

void write_tif(const std::string& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               std::array<double, 6> gt, std::optional<double> nodata, bool byte) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset* ds = drv->Create(path.c_str(), cols, rows, static_cast<int>(bands.size()),
                                  byte ? GDT_Byte : GDT_Float32, nullptr);
    if (!ds) throw std::runtime_error("cannot create " + path);
    ds->SetGeoTransform(gt.data());
    ds->SetProjection(
        "PROJCS[\"WGS 84 / UTM zone 50N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",117],PARAMETER[\"scale_factor\",0.9996],"
        "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]");
    for (std::size_t b = 0; b < bands.size(); ++b) {
        GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b) + 1);
        if (nodata) band->SetNoDataValue(*nodata);
        std::vector<double> v = bands[b];
        if (band->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0) != CE_None)
            throw std::runtime_error("cannot write " + path);
    }
    GDALClose(ds);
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
    std::array<int, 4> p{0, 0, 0, 255};
    for (std::size_t b = 0; b < png.bands.size() && b < 4; ++b)
        p[b] = static_cast<int>(png.at(static_cast<int>(b), y, x));
    if (png.bands.size() < 3) p[1] = p[2] = p[0];
    return p;
}

}  // namespace rasterfix
