// The DEM preparation program: no arguments, one console prompt.
#include <iostream>

#include "dem/ombrin.hpp"

int main() { return df::ombrin_main(std::cin); }
