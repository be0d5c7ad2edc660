// Helpers shared by the statistics sources; not part of the library's interface.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace df {

// Sum of n values by blocked pairwise summation (the usual accurate array sum).
double pairwise_sum(const double* a, std::size_t n);

// Creates a folder with its missing parents; an existing folder is fine. An empty path
// creates nothing. Throws IoError naming the folder when it cannot be created.
void make_dirs(const std::filesystem::path& dir);

}  // namespace df
