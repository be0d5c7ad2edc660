/*
 * Builds georeferenced test inputs and reads rendered output back through GDAL. write_geotiff
 * turns row-major band vectors and a bounding box into a testsupport::GeoTiffSpec.
 * transform_bounds reprojects a box by sampling its border. read_image loads any raster GDAL opens
 * as RGBA pixels, for the colour probes and find_box of the header.
 */
#include "support/geo_fixture.hpp"
#include "support/geotiff.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace geofix {

void write_geotiff(const std::filesystem::path& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
                   const Bounds& b, int epsg, bool byte, std::optional<double> nodata) {
    testsupport::GeoTiffSpec raster;
    raster.rows = rows;
    raster.cols = cols;
    raster.bands = static_cast<int>(bands.size());
    // North-up transform: pixel width is (right-left)/cols and pixel height is (bottom-top)/rows,
    // which is negative when top > bottom; e.g. left 0, right 10 and cols 5 give 2 per column.
    raster.gt = std::array<double, 6>{b.left, (b.right - b.left) / cols, 0.0, b.top, 0.0, (b.bottom - b.top) / rows};
    raster.epsg = epsg;
    raster.nodata = nodata;
    raster.type = byte ? GDT_Byte : GDT_Float32;
    // Captures bands and cols by reference, which is sound because make_geotiff runs it before
    // this function returns; GDAL band 1 reads bands[0], and cells are row-major with row 0
    // northern.
    raster.value = [&](int band, int row, int col) {
        return bands[static_cast<std::size_t>(band - 1)][static_cast<std::size_t>(row) * cols + col];
    };
    testsupport::make_geotiff(path.string(), raster);
}

Bounds transform_bounds(const Bounds& b, int from, int to) {
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr), t = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(s, from);
    OSRImportFromEPSG(t, to);
    // Traditional order keeps x as easting or longitude and y as northing or latitude, whatever
    // axis order the EPSG definition gives.
    OSRSetAxisMappingStrategy(s, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(t, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(s, t);
    Bounds out{std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
               std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    // Only the 80 border points of a 21 x 21 grid (20 steps per edge) are transformed, since a
    // reprojected edge can bulge past its corners.
    const int n = 21;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i != 0 && i != n - 1 && j != 0 && j != n - 1) continue;
            double x = b.left + (b.right - b.left) * i / (n - 1), y = b.bottom + (b.top - b.bottom) * j / (n - 1);
            if (!OCTTransform(ct, 1, &x, &y, nullptr)) throw std::runtime_error("transform failed");
            out.left = std::min(out.left, x), out.right = std::max(out.right, x);
            out.bottom = std::min(out.bottom, y), out.top = std::max(out.top, y);
        }
    OCTDestroyCoordinateTransformation(ct);
    OSRDestroySpatialReference(s);
    OSRDestroySpatialReference(t);
    return out;
}

Image read_image(const std::filesystem::path& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) throw std::runtime_error("cannot open " + path.string());
    Image im;
    im.width = GDALGetRasterXSize(ds);
    im.height = GDALGetRasterYSize(ds);
    // Pixels start opaque black, so a band the file lacks leaves its channel at that default; a
    // one-band raster fills only red.
    im.px.assign(static_cast<std::size_t>(im.width) * im.height, {0, 0, 0, 255});
    const int nb = std::min(4, GDALGetRasterCount(ds));
    std::vector<int> v(im.px.size());
    for (int b = 0; b < nb; ++b) {
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, im.width, im.height, v.data(), im.width,
                         im.height, GDT_Int32, 0, 0) != CE_None)
            throw std::runtime_error("cannot read " + path.string());
        // Band b fills channel b, in the same row-major order Image::at reads.
        for (std::size_t k = 0; k < v.size(); ++k) im.px[k][b] = v[k];
    }
    GDALClose(ds);
    return im;
}

}  // namespace geofix
