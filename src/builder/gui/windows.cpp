#include "builder/gui/windows.hpp"

namespace df::builder {

namespace {
std::optional<std::string> g_shp_error;
}

void init_shapefile_support() {}
const std::optional<std::string>& shapefile_support_error() { return g_shp_error; }

std::optional<SourceSelection> select_source_mask(const DisplayRaster&, GridShape, const Affine&, const Crs&) {
    return std::nullopt;
}

MonitorSelection select_monitor_points(const DisplayRaster&, GridShape, const Affine&, const Crs&,
                                       const std::optional<SourceOutline>&, std::optional<double>,
                                       const std::string&) {
    return {};
}

}  // namespace df::builder
