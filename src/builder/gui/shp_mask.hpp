// Shapefile polygons as a source mask on the DEM grid (GDAL/OGR reads, GEOS repairs, merges and
// tests), and the polygon-feature table that the feature picker lists.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

// "GDAL/GEOS": the shapefile reader and the geometry library as the console lines name them.
std::string shapefile_support_names();
// Tests only: pretend the support failed to load (or loaded, with nullopt).
void set_shapefile_support_error(std::optional<std::string> error);

// The polygon features of a shapefile in file order, as stored (no reprojection): features
// without geometry dropped, then only "Polygon" and "MultiPolygon" kept. Throws the reader's
// error (df::Failure) when the file cannot be read.
FeatureTable read_polygon_features(const std::string& shp_path);

// The merged geometry in DEM coordinates, as ISO WKB, with its geometry type name
// ("Polygon", "MultiPolygon", "GeometryCollection", ...).
struct MergedGeometry {
    std::string type;
    std::vector<unsigned char> wkb;
};

struct ShpMask {
    SourceMask mask;
    MergedGeometry geom;
    FeatureTable used;
};

// The chosen polygon features (`feature_indices` into the polygon-feature table; all when
// absent) reprojected into `dem_crs`, repaired, merged, and every DEM cell whose upper-left
// corner lies strictly inside marked. Prints nothing; every failure is thrown.
ShpMask load_mask_from_shp(const std::string& shp_path, GridShape dem_shape, const Affine& dem_transform,
                           const Crs& dem_crs,
                           const std::optional<std::vector<long long>>& feature_indices = std::nullopt);

// Exterior rings of a merged geometry, closing vertex included: one per polygon of a Polygon or
// MultiPolygon, and of the polygon members of a GeometryCollection; none for other types.
using MapRing = std::vector<std::pair<double, double>>;
std::vector<MapRing> exterior_rings(const MergedGeometry& geom);

}  // namespace df::builder
