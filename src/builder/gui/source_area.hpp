// The state and rules of the source-area window, without the window: the drawn outline, the
// shapefile route with its console lines, and the mask at close.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/gui/builder_types.hpp"
#include "builder/gui/crs_transform.hpp"
#include "builder/gui/windows.hpp"

namespace df::builder {

// Every DEM cell whose upper-left corner (dem_transform applied to (column, row)) lies inside
// `polygon` (map coordinates of the DEM, closed from last to first vertex) by the even-odd rule.
SourceMask polygon_mask(GridShape dem_shape, const Affine& dem_transform,
                        const std::vector<std::pair<double, double>>& polygon);

struct SourceAreaContext {
    GridShape dem_shape;
    Affine dem_transform;
    Crs dem_crs;
    Affine image_transform;
    Crs image_crs;
};

// The dialogs of the shapefile route (a file dialog and the feature picker).
struct ShapefileDialogs {
    std::function<std::string()> pick_shp;  // empty text: cancelled
    std::function<std::optional<std::vector<long long>>(const FeatureTable&, const std::string& title)> choose;
};

class SourceAreaSession {
public:
    // Builds the image-to-DEM transformation at once: a missing or unusable coordinate system
    // ends the call before the user has drawn anything.
    explicit SourceAreaSession(SourceAreaContext ctx);

    // The drawing tool reported a completed or edited outline.
    void on_select(const std::vector<ImagePoint>& verts);

    // The shapefile button. Every refusal prints its line and changes nothing. When the
    // shapefile is taken, `taken` gets the rings (the window stops the drawing tool and draws
    // them) before the state changes; returns true then.
    bool use_shapefile(const ShapefileDialogs& dialogs, const std::function<void(const SourceOutline&)>& taken);

    bool shapefile_taken() const { return shp_mask_.has_value(); }
    const SourceOutline& outline() const { return outline_; }

    // After the window closed: the shapefile's mask and rings, or the drawn outline's mask.
    std::optional<SourceSelection> finish() const;

private:
    SourceAreaContext ctx_;
    CrsTransform image_to_dem_;
    SourceOutline outline_ = SourceOutline::one_ring({});
    std::optional<SourceMask> shp_mask_;
};

}  // namespace df::builder
