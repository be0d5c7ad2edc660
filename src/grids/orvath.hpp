// Result rasters written north-up on the grid of a reference GeoTIFF.
#pragma once

#include <optional>
#include <string>

#include "common/grid.hpp"
#include "common/value.hpp"

namespace df {

// Writes `data` (row 0 south) as a one-band GeoTIFF on the reference raster's grid: its
// coordinate system, geotransform and storage layout, the grid's own element type (Float64 for
// Grid, Float32 for GridF), `nodata` or else the reference's own no-data value, and `compress`.
// Cells are written as they are (NaN stays NaN). The file appears complete or not at all.
void save_as_geotiff_like(const Grid& data, const std::string& out_tif, const std::string& ref_tif,
                          const std::optional<Value>& nodata = std::nullopt, const std::string& compress = "deflate");
void save_as_geotiff_like(const GridF& data, const std::string& out_tif, const std::string& ref_tif,
                          const std::optional<Value>& nodata = std::nullopt, const std::string& compress = "deflate");

// Writes `data` (row 0 south) as an ESRI ASCII grid with the reference raster's lower-left
// corner and cell size, north row first, non-finite cells as `nodata`, each cell formatted with
// `fmt` (one printf floating-point conversion). The file appears complete or not at all.
void save_as_ascii_txt_like(const Grid& data, const std::string& out_asc, const std::string& ref_tif,
                            const Value& nodata = Value(-9999), const std::string& fmt = "%.4f");
void save_as_ascii_txt_like(const GridF& data, const std::string& out_asc, const std::string& ref_tif,
                            const Value& nodata = Value(-9999), const std::string& fmt = "%.4f");

// Creates the folder part of the file path `path` with its parents; a bare name creates nothing.
void _ensure_dir(const std::string& path);

}  // namespace df
