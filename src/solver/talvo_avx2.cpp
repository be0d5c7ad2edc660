// The step's row kernels compiled for AVX2; the solver picks them at run time where the
// processor has AVX2. They compute exactly what the baseline kernels compute (see
// talvo_kernels.hpp), four cells at a time.
#define TALVO_KERNEL_BODIES
#include "solver/talvo_kernels.hpp"

namespace df::detail {

const RowKernels* row_kernels_avx2() {
#if defined(__AVX2__)
    static const RowKernels k = make_row_kernels<Quad>();
    return &k;
#else
    return nullptr;
#endif
}

}  // namespace df::detail
