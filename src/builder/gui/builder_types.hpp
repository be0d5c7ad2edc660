// Types that the case builder's driver and its map windows hand to each other.
//
// Image-pixel coordinates: (x, y) over the display image, x the column and y the row, row 0 at
// the top, the centre of pixel (column c, row r) at (c, r). A point goes to map coordinates by
// the image's affine transform applied to (column = x, row = y), with no half-pixel shift.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/grid.hpp"
#include "common/value.hpp"

namespace df::builder {

// A raster's geotransform. The position (column, row), counted in cells from the outer corner
// of the first row and column, maps to X = a*column + b*row + c, Y = d*column + e*row + f.
// In GDAL's order the six numbers are (c, a, b, f, d, e).
struct Affine {
    double a = 1.0, b = 0.0, c = 0.0, d = 0.0, e = 1.0, f = 0.0;

    static Affine from_gdal(const double gt[6]) { return Affine{gt[1], gt[2], gt[0], gt[4], gt[5], gt[3]}; }
    std::array<double, 6> to_gdal() const { return {c, a, b, f, d, e}; }

    // (column, row) -> (X, Y)
    std::pair<double, double> forward(double column, double row) const {
        return {a * column + b * row + c, d * column + e * row + f};
    }
    // (X, Y) -> fractional (column, row). Throws df::InvalidValue for a singular transform.
    std::pair<double, double> inverse(double x, double y) const;

    bool operator==(const Affine&) const = default;
};

// A coordinate system as WKT; an empty text means the raster declares none.
struct Crs {
    std::string wkt;
    bool present() const { return !wkt.empty(); }
    bool operator==(const Crs&) const = default;
};

// Size of the DEM grid.
struct GridShape {
    std::size_t rows = 0, cols = 0;
    bool operator==(const GridShape&) const = default;
};

// The RGB image as the case builder shows it: rows x cols x 3 single-precision values in 0..1,
// row 0 the top row of the raster, channels last, no NaN.
struct DisplayImage {
    std::size_t rows = 0, cols = 0;
    std::vector<float> data;  // rows * cols * 3

    DisplayImage() = default;
    DisplayImage(std::size_t r, std::size_t c) : rows(r), cols(c), data(r * c * 3, 0.0f) {}
    float& at(std::size_t r, std::size_t c, std::size_t ch) { return data[(r * cols + c) * 3 + ch]; }
    float at(std::size_t r, std::size_t c, std::size_t ch) const { return data[(r * cols + c) * 3 + ch]; }
};

// The display image with the image raster's transform and coordinate system, as the image
// reader returns them.
struct DisplayRaster {
    DisplayImage image;
    Affine transform;
    Crs crs;
};

// Source mask: rows x cols of the DEM in its raster order (row 0 the northern row); 1 marks a
// source cell, 0 any other. A cell is a source cell when its upper-left corner lies inside the
// chosen area.
using SourceMask = Grid2D<std::uint8_t>;

std::size_t count_cells(const SourceMask& mask);

// A point in image-pixel coordinates.
struct ImagePoint {
    double x = 0.0, y = 0.0;
    bool operator==(const ImagePoint&) const = default;
};
using Ring = std::vector<ImagePoint>;

// The source outline `coords_image` in image-pixel coordinates. Either one ring (the drawn
// vertices in drawing order, not closed; `rings` then holds exactly that one ring) or a list of
// rings (the closed exterior rings of the chosen shapefile polygons). Where no outline is known
// it is absent: std::optional<SourceOutline>.
struct SourceOutline {
    bool ring_list = false;  // false: one ring; true: a list of rings
    std::vector<Ring> rings;

    static SourceOutline one_ring(Ring r) { return SourceOutline{false, {std::move(r)}}; }
    static SourceOutline list_of_rings(std::vector<Ring> rs) { return SourceOutline{true, std::move(rs)}; }
    bool operator==(const SourceOutline&) const = default;
};

// A clicked monitor point in image-pixel coordinates (whole pixels).
struct PixelPoint {
    long long x = 0, y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// A DEM cell in raster order (row 0 the first row of the raster).
struct CellIndex {
    long long row = 0, col = 0;
    bool operator==(const CellIndex&) const = default;
};

// Polygon features of a shapefile: attribute columns in file order, then the geometry; rows
// counted from 0 in file order. A missing attribute value is absent.
struct FeatureTable {
    std::vector<std::string> columns;                       // attribute columns, without "geometry"
    std::vector<std::vector<std::optional<Value>>> values;  // [row][column]
    std::vector<std::vector<unsigned char>> geometry_wkb;   // [row], ISO WKB
    std::size_t rows() const { return values.size(); }
};

}  // namespace df::builder
