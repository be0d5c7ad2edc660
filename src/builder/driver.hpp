// The case builder's driver: from the chosen DEM, the typed depths and the selections made in
// the two map windows to one case folder per depth.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "builder/gui/builder_types.hpp"
#include "builder/gui/windows.hpp"
#include "builder/rasters.hpp"
#include "common/errors.hpp"
#include "common/grid.hpp"

namespace df::builder {

// A typed number outside the offered choices.
class IndexError : public Error {
public:
    using Error::Error;
};

// The two interactive steps of a build. The program uses the map windows; tests give their own.
struct BuildWindows {
    std::function<std::optional<SourceSelection>(const DisplayRaster&, GridShape, const Affine&, const Crs&)>
        select_source_mask;
    std::function<MonitorSelection(const DisplayRaster&, GridShape, const Affine&, const Crs&,
                                   const std::optional<SourceOutline>&, std::optional<double>, const std::string&)>
        select_monitor_points;
};

// The map windows of the program.
BuildWindows map_windows();

// Where the build runs: the program folder (which holds the candidate DEMs, "image.tif" and the
// optional "parameters.txt" and "source_supply.txt"; its parent is the project root with core/
// and cases/) and the interactive steps.
struct BuildContext {
    std::filesystem::path program_dir;
    BuildWindows windows;
};

// The folder of the running program file.
std::filesystem::path program_folder();

// The monitor-point file's text: "row col" per cell, row counted from the southern edge
// (nrows - 1 - row), click order.
std::string monitor_points_text(const std::vector<CellIndex>& dem_indices, std::size_t nrows);

// "将生成 2 组厚度：[5.0, 2.5]"
std::string depth_list_line(const std::vector<double>& h_values);

// The bed grid DEM - h: in single precision for DEMs of single precision and of 8- or 16-bit
// integers, in double precision for the others. Cells where h is 0 keep the DEM's value.
Grid bed_grid(const DemRaster& dem, const GridF& h);

// The no-data value of the case grids.
inline constexpr double k_case_nodata = -9999.0;

// Whether DEM cell k (raster order) holds no elevation: a value that is not finite, the raster's
// declared no-data value (also compared in single precision for a single-precision band), or a
// value that the case grids write as their no-data value (-9999.000), which the run reads as
// no-data.
bool dem_cell_missing(const DemRaster& dem, std::size_t k);

// The number of source cells of `mask` (the DEM's shape) that lie on DEM cells without elevation.
std::size_t source_cells_on_nodata(const DemRaster& dem, const SourceMask& mask);

// Sets the thickness to 0 on every cell without elevation, so that the bed keeps the DEM's
// no-data there.
void clear_thickness_on_nodata(const DemRaster& dem, GridF& h);

// Gives the cells that hold the DEM's declared no-data value (compared as dem_cell_missing does)
// the case grids' no-data value -9999 and declares -9999, so that every grid written from the DEM
// marks them as the run reads no-data. Nothing changes when the DEM declares no value or NaN.
// Returns the number of cells changed.
std::size_t use_case_nodata(DemRaster& dem);

// Whether the single-precision case grids can hold a depth: its peak thickness is a finite
// single-precision number, and so is the bed under that thickness on every DEM cell with an
// elevation (the source area may lie anywhere).
bool depth_fits_grids(const DemRaster& dem, double hv);

// A "monitor_points.txt" that a case folder holds from an earlier build: its path and the number
// of points in it (its lines other than blanks and comments; absent when it cannot be read).
struct EarlierMonitorFile {
    std::filesystem::path path;
    std::optional<std::size_t> points;
};

// The case folder's "monitor_points.txt", or nothing when it holds no such file.
std::optional<EarlierMonitorFile> earlier_monitor_file(const std::filesystem::path& case_folder);

// Before `kept` (a file of a case folder) is replaced by `incoming`: when it is a regular file
// whose bytes differ, it is copied beside itself as "<stem>.kept-<n><ext>" with the first n whose
// name is free (an earlier kept copy is never overwritten), its modification time kept. Returns
// the copy's path, or nothing when there was nothing to keep. Throws IoError when the copy fails.
std::optional<std::filesystem::path> keep_case_file(const std::filesystem::path& kept,
                                                    const std::filesystem::path& incoming);

// Copies `source` to `folder / name`, replacing a file of that name, keeping the source's
// modification time and permissions; the copy appears whole or not at all.
void copy_into(const std::filesystem::path& source, const std::filesystem::path& folder, const std::string& name);

// The build: reads the DEM, cleans the working folder (the current directory), parses the
// depths, takes the source area (from the caches or the source-area window) and the monitor
// points, writes "monitor_points.txt" and "s.txt", then per depth the grids, the overview
// picture and the case folder "cases/case_<suffix>" with its copies. Returns the number of case
// folders built: 0 when the build stopped before any (no depth, nothing selected, a source
// wholly without elevation).
std::size_t main(const std::string& tif_path, const std::string& h_values_str, const std::string& image_path,
          const std::string& cache_mask_path, const std::string& cache_poly_path, const BuildContext& ctx);

// The names in `program_dir` that begin with "z_" and end with ".tif" in any letter case, in
// listing order.
std::vector<std::string> tif_candidates(const std::filesystem::path& program_dir);

// The program entry: the DEM choice and the depth prompt on `in`, then the build. Returns the
// exit status: 0 when the build made at least one case folder, 1 when it made none (no candidate
// DEM, no depth, nothing selected, a source wholly without elevation), 2 when an error ended the
// program (its message printed after "❌ ").
int run_program(std::istream& in, const BuildContext& ctx);

}  // namespace df::builder
