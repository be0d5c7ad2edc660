// The DEM preparation program `ombrin`: clears its own folder, asks for a cell size and turns
// "dem.tif" into a metric GeoTIFF resampled to that size, "z_<size>m.tif", beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gdal_priv.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>

namespace df {

// No-data value of the metric DEM.
inline constexpr double NODATA_VAL = -9999.0;

// ---------------------------------------------------------------- program folder and clean-up

// The program's own file (from /proc/self/exe) and the folder that holds it. Throws IoError when
// the program's file cannot be determined.
std::filesystem::path program_file();
std::filesystem::path program_folder();

// The names that the clean-up keeps: the inputs, this program's own file name and the case
// builder's.
std::set<std::string> build_keep_files();

// Deletes every plain file of the program folder whose name is not in `keep_files`; sub-folders
// and what they hold stay. A failed deletion prints one line and the clean-up goes on.
void cleanup_working_directory(const std::set<std::string>& keep_files, bool verbose = false);

// The same on a given folder (the program uses the program folder).
void cleanup_directory(const std::filesystem::path& folder, const std::set<std::string>& keep_files,
                       bool verbose = false);

// ---------------------------------------------------------------- the prompt and the output name

// Reads a typed answer as the cell size: blanks around it are ignored; anything but a plain
// decimal number is an InvalidValue.
double parse_cell_size(const std::string& answer);

// "z_" + cell size in the general number format + "m.tif".
std::string output_name(double cell_size);

// The whole program: clean-up, prompt (read from `in`), resampling. Returns the exit status and
// prints the error that ends it.
int ombrin_main(std::istream& in);

// ---------------------------------------------------------------- metric system and resampling

// A coordinate system chosen for the output, with the text that names it.
struct TargetCrs {
    OGRSpatialReference srs;
    std::string text;
};

// The EPSG code of the WGS 84 / UTM zone holding a point (longitude, latitude in degrees).
int utm_epsg_code(double lon, double lat);

// "EPSG:" + the UTM code of the centre of the raster's bounds.
std::string _auto_utm_crs_from_src(GDALDataset& src);

// The output system: `dst_crs` when given, else the UTM zone of a geographic input, else the
// projected input's own system. InvalidValue for an input without a system or one that is
// neither geographic nor projected.
TargetCrs _choose_meter_crs(GDALDataset& src, const std::optional<std::string>& dst_crs = std::nullopt);

// Warps band 1 of `tif_path` into the chosen metric system on square cells of
// `target_resolution_m` and writes a single-band float32 GeoTIFF `output_tif` (whole or not at
// all), then prints five lines.
void resample_to_meter(const std::string& tif_path, double target_resolution_m, const std::string& output_tif,
                       const std::optional<std::string>& dst_crs = std::nullopt,
                       GDALResampleAlg resampling = GRA_Bilinear, double nodata_val = NODATA_VAL);

}  // namespace df
