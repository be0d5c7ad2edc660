/*
 * Wraps an OGR coordinate transformation behind a pimpl. The constructor reads both WKT systems,
 * forces x-first (easting or longitude) axis order on each, and builds the transformation once.
 * apply then sends single points through it. Each failure becomes an exception carrying GDAL's
 * last error message.
 */
#include "builder/gui/crs_transform.hpp"

#include <ogr_spatialref.h>

#include <string>

#include "common/errors.hpp"
#include "common/gdal_support.hpp"

namespace df::builder {

struct CrsTransform::Impl {
    OGRSpatialReference from, to;
    std::unique_ptr<OGRCoordinateTransformation> ct;
};

namespace {

void import_crs(OGRSpatialReference& srs, const Crs& crs, const std::string& side) {
    if (!crs.present()) throw InvalidValue(side + "没有定义坐标系，无法转换坐标");
    // Clearing GDAL's error state first keeps last_message from reporting an error left by an
    // earlier call.
    CPLErrorReset();
    if (srs.SetFromUserInput(crs.wkt.c_str()) != OGRERR_NONE)
        throw InvalidValue(side + "的坐标系无法识别：" + gdal::last_message());
    // Without traditional GIS order, a geographic system such as EPSG:4326 would take latitude as
    // the first axis.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
}

}  // namespace

CrsTransform::CrsTransform(const Crs& from, const Crs& to, const std::string& from_name, const std::string& to_name)
    : impl_(std::make_unique<Impl>()) {
    import_crs(impl_->from, from, from_name);
    import_crs(impl_->to, to, to_name);
    CPLErrorReset();
    impl_->ct.reset(OGRCreateCoordinateTransformation(&impl_->from, &impl_->to));
    if (!impl_->ct) throw Failure("无法建立坐标转换：" + gdal::last_message());
}

CrsTransform::~CrsTransform() = default;
CrsTransform::CrsTransform(CrsTransform&&) noexcept = default;
CrsTransform& CrsTransform::operator=(CrsTransform&&) noexcept = default;

std::pair<double, double> CrsTransform::apply(double x, double y) const {
    double px = x, py = y;
    int ok = 0;
    CPLErrorReset();
    // Both the call's return value and the per-point flag are checked, since either can report the
    // failure.
    if (!impl_->ct->Transform(1, &px, &py, nullptr, &ok) || !ok) throw Failure("坐标转换失败：" + gdal::last_message());
    return {px, py};
}

}  // namespace df::builder
