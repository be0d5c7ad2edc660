// The chart library in one include: figures, axes, colour maps (namespace df::plot).
#pragma once

#include "plot/color.hpp"
#include "plot/figure.hpp"
