// Fixtures of the map-window tests: coordinate systems, display images and shapefiles made
// through OGR.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/gui/builder_types.hpp"

namespace keswal_fixtures {

// WKT of an EPSG coordinate system.
std::string epsg_wkt(int code);

// A display image with a smooth colour ramp (and a dark band so the picture shows orientation).
df::builder::DisplayImage ramp_image(std::size_t rows, std::size_t cols);

struct Field {
    std::string name;
    enum class Kind { integer, real, text } kind = Kind::text;
};

struct Feature {
    std::optional<std::string> wkt;  // absent: no geometry
    std::vector<std::optional<df::Value>> values;
};

// Writes a shapefile (and its .prj when `srs_wkt` is not empty). Layer geometry type: unknown,
// so polygons, lines and points may mix.
void write_shapefile(const std::filesystem::path& path, const std::string& srs_wkt, const std::vector<Field>& fields,
                     const std::vector<Feature>& features);

}  // namespace keswal_fixtures
