// Stand-ins for the two map windows, read from a small script file: used only by the tests of
// the program's test build (which takes them when KESWAL_TEST_WINDOWS names such a file).
//
// Script lines (blank lines and lines starting with "#" are ignored):
//   none                    the source-area window returns nothing
//   cells r0 c0 r1 c1       source cells: rows r0..r1-1, columns c0..c1-1 (adds to the mask)
//   ring x y x y ...        one drawn ring of image-pixel vertices (the outline is one ring)
//   rings x y ... | x y ... a list of rings, separated by "|"
//   click x y               a clicked image point
//   cell r c                a picked DEM cell (raster order)
//   offgrid k               the k-th click (from 1) lies off the DEM grid
//   save                    the monitor-point window is ended with a right click: its picture
//                           is written under the name the driver gives
// Only numbers are read; nothing in the file is run.
#pragma once

#include <filesystem>

#include "builder/driver.hpp"

namespace df::builder {

BuildWindows scripted_windows(const std::filesystem::path& script);

}  // namespace df::builder
