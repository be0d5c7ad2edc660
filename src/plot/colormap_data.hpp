// Raw colour-map tables (internal to the chart library).
#pragma once

namespace df::plot::detail {

struct ColormapTable {
    const char* name;
    const float (*rgb)[3];
};

extern const ColormapTable k_colormap_tables[];
extern const int k_colormap_table_count;

}  // namespace df::plot::detail
