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

// libomp registers every process that loads it in a file of shared memory,
// /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>, by which a second copy of the
// runtime loaded into the same process would find the first, and removes it
// in its exit handler.  A process that a signal ends never gets there, and
// the stress test ends no other way.  A handler cannot make up for it
// exactly: two signals that arrive together are handed out lowest number
// first, so the process could not end by the one that came first.  So the
// file goes as soon as the runtime has made it, and every signal keeps its
// own action; the runtime's exit handler then finds nothing to remove.  All
// signals are held back meanwhile, so that none can end the process between
// the two (SIGKILL aside); one that came meanwhile ends it afterwards.
//
// The runtime makes the file, maps it and writes its record into the
// mapping.  Where /dev/shm has no page left (a full tmpfs: files of other
// processes that a signal ended fill it in time), that write ends the process
// by SIGBUS and leaves the file; where no file can be made (no /dev/shm, or
// one that cannot be written, or a file size limit below the file's) the
// runtime aborts.  So the program first makes the same file of the same size,
// allocated, and removes it again: what that cannot have, the runtime could
// not have either, and the program says so and ends with status 1 instead,
// leaving nothing.  tmpfs allocates whole pages, so the probe takes the page
// the runtime's record would, while asking no larger a file than the
// runtime's (a file size limit of 1 KiB still lets both run).  Only a
// /dev/shm that fills between the two still ends the runtime as before.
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
        // The sort asks for 12 threads.  With dynamic adjustment in this mode
        // the runtime forms no team larger than the processors the process
        // may run on, where extra threads would only take turns with the
        // working ones.
        set_defaults("KMP_DYNAMIC_MODE=thread_limit");
        // A thread that waits at a taskgroup inside a tied task may run only
        // that task's descendants; lifted, it may run any task, which gives
        // the tied tasks of clang's builds (sorting/karvex) the freedom that
        // g++'s untied ones have.  g++'s tasks are untied, and the constraint
        // never applies to them.
        set_defaults("KMP_TASK_STEALING_CONSTRAINT=0");
        omp_set_dynamic(1);
    }
    // The generator's fill and the sort run one after the other, again and
    // again in the stress test; both ask for the sort's team, so the team
    // the runtime keeps between parallel regions never changes its size.  A
    // team that changes size crashes or hangs libomp 14 on a loaded machine
    // with more than 12 processors (docs/reliability.md says how); GNU
    // libgomp on Windows can hang at exit while a shrinking pool winds down.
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
