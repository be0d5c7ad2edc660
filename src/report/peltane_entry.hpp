// C-linkage entry of the report library `peltane`, which the case runner loads at run time
// (dlopen) inside its guarded report step.
#pragma once

#include <string>

extern "C" {

// Writes the report page `out_name` into `results_dir` (made absolute first) and stores the
// absolute path of the written page in *out_path. Returns 1 when the page was written.
// Errors are thrown as df::Error: df::NotFound "未找到目录：<folder>" when the results folder
// does not exist, other df::Error kinds for a failed scan or write.
int peltane_build_index(const char* results_dir, const char* out_name, std::string* out_path);

// The type of the entry, for dlsym.
using peltane_build_index_fn = int (*)(const char*, const char*, std::string*);
}
