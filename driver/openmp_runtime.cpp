#include "driver/openmp_runtime.hpp"

#include <omp.h>

void configure_openmp_runtime() {
#if defined(KMP_VERSION_MAJOR)
    // LLVM's runtime yields the processor from every idle thread by default;
    // with a task per partitioning step that costs more than the sort.
    kmp_set_defaults("KMP_USE_YIELD=0");
    // The sort asks for 12 threads.  With dynamic adjustment in this mode the
    // runtime forms no team larger than the processors the process may run
    // on, where extra threads would only take turns with the working ones.
    kmp_set_defaults("KMP_DYNAMIC_MODE=thread_limit");
    omp_set_dynamic(1);
#endif
}
