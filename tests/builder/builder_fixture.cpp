/*
 * Builds GeoTIFF fixtures. write_tif checks a TifSpec and copies it into a GeoTiffSpec for
 * make_geotiff, with pixel values supplied per band, row and column through a callback. write_dem
 * and write_image fill in value patterns over one north-up grid.
 */
#include "builder_fixture.hpp"

#include <stdexcept>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "support/geotiff.hpp"

namespace buildertest {

void write_tif(const std::filesystem::path& path, const TifSpec& ts) {
    // Each supplied band must hold exactly rows x cols values; a wrong size throws before any file
    // is written.
    for (const auto& v : ts.band_values)
        if (v.size() != ts.rows * ts.cols) throw std::runtime_error("band size");
    testsupport::GeoTiffSpec s;
    s.rows = static_cast<int>(ts.rows);
    s.cols = static_cast<int>(ts.cols);
    s.bands = ts.bands;
    s.type = ts.type;
    s.gt = ts.geotransform;
    s.epsg = ts.epsg;
    s.nodata = ts.nodata;
    s.signed_byte = ts.signed_byte;
    // Bands are numbered from 1, and a band with no supplied list reads as 0. The callback holds
    // ts by reference, which is used only while make_geotiff runs inside this call.
    s.value = [&ts](int band, int r, int c) {
        const auto b = static_cast<std::size_t>(band - 1);
        return b < ts.band_values.size() ? ts.band_values[b][static_cast<std::size_t>(r) * ts.cols + c] : 0.0;
    };
    testsupport::make_geotiff(path.string(), s);
}

void write_dem(const std::filesystem::path& path, std::size_t rows, std::size_t cols, double cell, double x0,
               double y0) {
    TifSpec s;
    s.rows = rows;
    s.cols = cols;
    // North-up: the origin is the top-left corner and rows step down by cell.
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
            // Red ramps from 0 in the first column to 255 in the last, and green likewise down the
            // rows; max(..., 1) keeps a single row or column from dividing by zero.
            r[k] = static_cast<double>((j * 255) / std::max<std::size_t>(cols - 1, 1));
            g[k] = static_cast<double>((i * 255) / std::max<std::size_t>(rows - 1, 1));
            // Blue alternates 200 and 60 in 4 x 4 pixel blocks, a checkerboard.
            b[k] = ((i / 4 + j / 4) % 2) ? 200.0 : 60.0;
        }
    s.band_values = {r, g, b};
    write_tif(path, s);
}

}  // namespace buildertest
