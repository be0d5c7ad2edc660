// Point transformation between two coordinate systems, x = easting or longitude and y =
// northing or latitude on both sides whatever axis order the systems declare.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "builder/gui/builder_types.hpp"

namespace df::builder {

class CrsTransform {
public:
    // Throws df::InvalidValue when a side has no coordinate system or cannot be read (the
    // message names the side by `from_name` / `to_name`), and df::Failure when no
    // transformation between them can be built.
    CrsTransform(const Crs& from, const Crs& to, const std::string& from_name = "源数据",
                 const std::string& to_name = "目标数据");
    ~CrsTransform();
    CrsTransform(CrsTransform&&) noexcept;
    CrsTransform& operator=(CrsTransform&&) noexcept;

    // Throws df::Failure when the point cannot be transformed.
    std::pair<double, double> apply(double x, double y) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace df::builder
