/*
 * Builds test inputs with GDAL/OGR: WKT text for an EPSG code, a synthetic display image, and
 * shapefiles written from a field list and a feature list. write_shapefile registers the drivers,
 * creates the dataset and a layer with an optional coordinate system, adds the fields, then writes
 * each feature's values by position and its optional geometry. Every failure is reported as
 * std::runtime_error with a short tag.
 */
#include "fixtures.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace keswal_fixtures {

std::string epsg_wkt(int code) {
    OGRSpatialReference srs;
    // An unknown code throws instead of returning empty WKT.
    if (srs.importFromEPSG(code) != OGRERR_NONE) throw std::runtime_error("EPSG code");
    char* w = nullptr;
    srs.exportToWkt(&w);
    // exportToWkt allocates the text with CPL, so it is copied into the std::string before CPLFree
    // releases it.
    std::string out(w);
    CPLFree(w);
    return out;
}

df::builder::DisplayImage ramp_image(std::size_t rows, std::size_t cols) {
    df::builder::DisplayImage img(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            // Channel 0 ramps from 0 to 1 across the columns and channel 1 down the rows. For 5
            // columns, column 2 gets 2/4 = 0.5. The max with 1 keeps a single row or column from
            // dividing by zero.
            img.at(r, c, 0) = static_cast<float>(c) / static_cast<float>(std::max<std::size_t>(cols - 1, 1));
            img.at(r, c, 1) = static_cast<float>(r) / static_cast<float>(std::max<std::size_t>(rows - 1, 1));
            // Channel 2 is dark in the top tenth of the rows; with fewer than 10 rows, rows / 10
            // is 0 and no band appears.
            img.at(r, c, 2) = (r < rows / 10) ? 0.1f : 0.6f;
        }
    return img;
}

void write_shapefile(const std::filesystem::path& path, const std::string& srs_wkt, const std::vector<Field>& fields,
                     const std::vector<Feature>& features) {
    // Drivers must be registered before the lookup, or the shapefile driver is not found.
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    if (!drv) throw std::runtime_error("no shapefile driver");
    // A zero raster size with GDT_Unknown creates a vector-only dataset.
    std::unique_ptr<GDALDataset> ds(drv->Create(path.string().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) throw std::runtime_error("cannot create shapefile");
    OGRSpatialReference srs;
    OGRSpatialReference* srs_ptr = nullptr;
    // An empty WKT leaves srs_ptr null, so the layer gets no coordinate system and no .prj is
    // written.
    if (!srs_wkt.empty()) {
        srs.importFromWkt(srs_wkt.c_str());
        srs_ptr = &srs;
    }
    OGRLayer* layer = ds->CreateLayer(path.stem().string().c_str(), srs_ptr, wkbUnknown, nullptr);
    if (!layer) throw std::runtime_error("cannot create layer");
    for (const Field& f : fields) {
        OGRFieldDefn d(f.name.c_str(), f.kind == Field::Kind::integer ? OFTInteger
                                       : f.kind == Field::Kind::real  ? OFTReal
                                                                      : OFTString);
        if (layer->CreateField(&d) != OGRERR_NONE) throw std::runtime_error("field");
    }
    for (const Feature& feat : features) {
        OGRFeature f(layer->GetLayerDefn());
        // Value i goes to field i; an absent value leaves that field unset (null).
        for (std::size_t i = 0; i < feat.values.size(); ++i) {
            if (!feat.values[i]) continue;
            const df::Value& v = *feat.values[i];
            if (v.is_text())
                f.SetField(static_cast<int>(i), v.as_text().c_str());
            else if (v.is_integer())
                f.SetField(static_cast<int>(i), static_cast<GIntBig>(v.as_int()));
            else
                f.SetField(static_cast<int>(i), v.as_double());
        }
        if (feat.wkt) {
            OGRGeometry* g = nullptr;
            if (OGRGeometryFactory::createFromWkt(feat.wkt->c_str(), nullptr, &g) != OGRERR_NONE)
                throw std::runtime_error("wkt");
            // SetGeometryDirectly takes ownership of g, so it is not freed here.
            f.SetGeometryDirectly(g);
        }
        if (layer->CreateFeature(&f) != OGRERR_NONE) throw std::runtime_error("feature");
    }
}

}  // namespace keswal_fixtures
