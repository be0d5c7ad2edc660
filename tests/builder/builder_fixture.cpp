#include "builder_fixture.hpp"

#include <stdexcept>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace buildertest {

void write_tif(const std::filesystem::path& path, const TifSpec& ts) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    if (ts.signed_byte) opts = CSLSetNameValue(opts, "PIXELTYPE", "SIGNEDBYTE");
    GDALDataset* ds = drv->Create(path.c_str(), static_cast<int>(ts.cols), static_cast<int>(ts.rows), ts.bands,
                                  ts.type, opts);
    CSLDestroy(opts);
    if (!ds) throw std::runtime_error("cannot create " + path.string());
    if (ts.geotransform) {
        std::array<double, 6> gt = *ts.geotransform;
        ds->SetGeoTransform(gt.data());
    }
    if (ts.epsg) {
        OGRSpatialReference srs;
        srs.importFromEPSG(ts.epsg);
        ds->SetSpatialRef(&srs);
    }
    for (int b = 1; b <= ts.bands; ++b) {
        GDALRasterBand* band = ds->GetRasterBand(b);
        if (ts.nodata) band->SetNoDataValue(*ts.nodata);
        std::vector<double> v(ts.rows * ts.cols, 0.0);
        if (static_cast<std::size_t>(b - 1) < ts.band_values.size()) v = ts.band_values[b - 1];
        if (v.size() != ts.rows * ts.cols) throw std::runtime_error("band size");
        if (ts.signed_byte) {  // GDAL writes signed bytes as their raw bit patterns
            std::vector<unsigned char> raw(v.size());
            for (std::size_t k = 0; k < v.size(); ++k) raw[k] = static_cast<unsigned char>(static_cast<signed char>(v[k]));
            if (band->RasterIO(GF_Write, 0, 0, static_cast<int>(ts.cols), static_cast<int>(ts.rows), raw.data(),
                               static_cast<int>(ts.cols), static_cast<int>(ts.rows), GDT_Byte, 0, 0,
                               nullptr) != CE_None)
                throw std::runtime_error("cannot write band");
            continue;
        }
        if (ts.rows && ts.cols &&
            band->RasterIO(GF_Write, 0, 0, static_cast<int>(ts.cols), static_cast<int>(ts.rows), v.data(),
                           static_cast<int>(ts.cols), static_cast<int>(ts.rows), GDT_Float64, 0, 0,
                           nullptr) != CE_None)
            throw std::runtime_error("cannot write band");
    }
    GDALClose(ds);
}

void write_dem(const std::filesystem::path& path, std::size_t rows, std::size_t cols, double cell, double x0,
               double y0) {
    TifSpec s;
    s.rows = rows;
    s.cols = cols;
    s.geotransform = std::array<double, 6>{x0, cell, 0.0, y0, 0.0, -cell};
    std::vector<double> v(rows * cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) v[r * cols + c] = 100.0 + static_cast<double>(r) + c / 10.0;
    s.band_values = {v};
    s.nodata = -9999.0;
    write_tif(path, s);
}

void write_image(const std::filesystem::path& path, std::size_t rows, std::size_t cols, double cell, double x0,
                 double y0) {
    TifSpec s;
    s.rows = rows;
    s.cols = cols;
    s.bands = 3;
    s.type = GDT_Byte;
    s.geotransform = std::array<double, 6>{x0, cell, 0.0, y0, 0.0, -cell};
    std::vector<double> r(rows * cols), g(rows * cols), b(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t k = i * cols + j;
            r[k] = static_cast<double>((j * 255) / std::max<std::size_t>(cols - 1, 1));
            g[k] = static_cast<double>((i * 255) / std::max<std::size_t>(rows - 1, 1));
            b[k] = ((i / 4 + j / 4) % 2) ? 200.0 : 60.0;
        }
    s.band_values = {r, g, b};
    write_tif(path, s);
}

}  // namespace buildertest
