#include "driver/openmp_runtime.hpp"

#include "sorting/karvex"

#include <omp.h>

#if !defined(_WIN32)
// LLVM's runtime (libomp) exports this; GNU libgomp does not.  Declared weak,
// it is null unless libomp is the runtime this process runs on, whichever
// compiler built the program and whichever omp.h it included: libomp also
// carries the GOMP_* entry points that g++'s OpenMP code calls.
extern "C" void kmp_set_defaults(char const* settings) __attribute__((weak));
#endif

void configure_openmp_runtime() {
#if !defined(_WIN32)
    if (kmp_set_defaults != nullptr) {
        // libomp yields the processor from every idle thread by default; with
        // a task per partitioning step that costs more than the sort.
        kmp_set_defaults("KMP_USE_YIELD=0");
        // The sort asks for 12 threads.  With dynamic adjustment in this mode
        // the runtime forms no team larger than the processors the process
        // may run on, where extra threads would only take turns with the
        // working ones.
        kmp_set_defaults("KMP_DYNAMIC_MODE=thread_limit");
        omp_set_dynamic(1);
    }
#endif
    // The generator's fill and the sort run one after the other, again and
    // again in the stress test; both ask for the sort's team, so the team
    // the runtime keeps between parallel regions never changes its size.
    //
    // A team that changes size is not safe in libomp 14: a thread still
    // looking for the last region's tasks keeps reading the team's task
    // bookkeeping while the next region's fork rewrites its thread count and
    // the first new task reallocates its per-thread array for that count, so
    // a thread preempted there reads past the array, or freed memory, and the
    // process crashes or hangs (seen within seconds on a loaded machine with
    // more processors than 12).  With one size for every region, that count
    // and that array never change while anyone reads them.  GNU libgomp on
    // Windows gets the same guard against its own trouble with a shrinking
    // pool: a process that exits while surplus threads end can hang there.
    omp_set_num_threads(karvex_threads);
}
