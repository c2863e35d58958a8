#include "driver/openmp_runtime.hpp"

#include "sorting/karvex"

#include <omp.h>

#if !defined(_WIN32)
#include "driver/driver.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>

// LLVM's runtime (libomp) exports this; GNU libgomp does not.  Declared weak,
// it is null unless libomp is the runtime this process runs on, whichever
// compiler built the program and whichever omp.h it included: libomp also
// carries the GOMP_* entry points that g++'s OpenMP code calls.
extern "C" void kmp_set_defaults(char const* settings) __attribute__((weak));
#endif

namespace {

// libomp's call that takes settings as its environment variables would give
// them, or null when the process runs on another runtime.
using set_defaults_call = void (*)(char const* settings);

set_defaults_call libomp_set_defaults() {
#if !defined(_WIN32) || defined(KARVEX_WINDOWS_LIBOMP)
    // On Windows the executable imports it from libomp.dll, without which
    // the process does not start: a Windows build on libomp says so.
    return kmp_set_defaults;
#else
    return nullptr;
#endif
}

#if !defined(_WIN32)

// The runtime's registration file in /dev/shm, made first by the program
// at the runtime's size (tmpfs still allocates its page) to find whether the
// runtime could make it, and removed as soon as the runtime has made it, all
// signals held back meanwhile (docs/behaviour.md, "The OpenMP runtime's file
// in /dev/shm").
//
// The size of the runtime's file: libomp 14's SHM_SIZE (kmp_runtime.cpp).
constexpr off_t registration_file_size = 1024;

int registration_error(char const* name) {
    int file = ::shm_open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (file < 0 && errno == EEXIST) {
        // Left by an earlier process of this pid that a signal ended: the
        // runtime would find its owner gone and remove it too.
        ::shm_unlink(name);
        file = ::shm_open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
    }
    if (file < 0) {
        return errno;
    }
    const int allocated = ::posix_fallocate(file, 0, registration_file_size);
    ::close(file);
    ::shm_unlink(name);
    return allocated;
}

void start_without_registration(set_defaults_call set_defaults, char const* first_settings) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    char name[64];
    const int written = std::snprintf(name, sizeof name, "/__KMP_REGISTERED_LIB_%d_%d",
                                      static_cast<int>(::getpid()), static_cast<int>(::getuid()));
    const bool named = written > 0 && static_cast<std::size_t>(written) < sizeof name;
    if (named) {
        if (const int cause = registration_error(name)) {
            exit_with_cause("cannot register the OpenMP runtime in /dev/shm", cause);
        }
    }
    set_defaults(first_settings); // the runtime's first call, which makes the file
    if (named) {
        ::shm_unlink(name);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#endif

} // namespace

void configure_openmp_runtime() {
    if (const set_defaults_call set_defaults = libomp_set_defaults()) {
        // libomp yields the processor from every idle thread by default; with
        // a task per partitioning step that costs more than the sort.
#if defined(_WIN32)
        set_defaults("KMP_USE_YIELD=0");
#else
        start_without_registration(set_defaults, "KMP_USE_YIELD=0");
#endif
        // The sort asks for karvex_threads.  With dynamic adjustment in this mode
        // the runtime forms no team larger than the processors the process
        // may run on, where extra threads would only take turns with the
        // working ones.
        set_defaults("KMP_DYNAMIC_MODE=thread_limit");
        // clang's tied tasks get the freedom of g++'s untied ones
        // (docs/behaviour.md, "Tasks under clang").
        set_defaults("KMP_TASK_STEALING_CONSTRAINT=0");
        omp_set_dynamic(1);
    }
    // Every region asks for the sort's team, so that the team the runtime
    // keeps between regions never changes its size (docs/behaviour.md,
    // "Teams of one size").
    omp_set_num_threads(karvex_threads);
    // The team starts here, before any array is allocated: an address space
    // too small for both then fails the array's allocation, which the program
    // reports, and not the start of the team's threads, which the runtime
    // does not survive.
    // (An empty region would be left out by the compiler.)
    int started = 0;
#pragma omp parallel
#pragma omp single
    started = omp_get_num_threads();
    static_cast<void>(started);
}
