#include "driver/openmp_runtime.hpp"

#include "sorting/karvex"

#include <omp.h>

#if !defined(_WIN32)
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
// /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>, and removes it in its exit
// handler.  A run ended by a signal never gets there: the stress test ends
// no other way, so every stress test a user stopped with Ctrl-C, or whose
// reader went away, would leave a file in memory until the next reboot.
// The handler removes it and then lets the signal end the process, so that
// the shell sees the same status as without a handler.
char registration_file[64] = "";

constexpr int signals_that_end_a_run[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

extern "C" void remove_registration_and_resignal(int signal_number) {
    // Only async-signal-safe calls here: the path was written beforehand.
    const int saved_errno = errno;
    ::unlink(registration_file);
    // SA_RESETHAND put the default action back on entry; the signal raised
    // again stays blocked until this handler returns, and then ends the
    // process with its default action.
    ::raise(signal_number);
    errno = saved_errno;
}

// Runs before the runtime's first call, which creates the file, so that no
// moment is left in which a signal would leave it; a signal ignored when the
// program started (nohup, a background job of a shell without job control)
// stays ignored.
void remove_registration_on_signals() {
    const int written = std::snprintf(registration_file, sizeof registration_file,
                                      "/dev/shm/__KMP_REGISTERED_LIB_%d_%d",
                                      static_cast<int>(::getpid()), static_cast<int>(::getuid()));
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof registration_file) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = remove_registration_and_resignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int signal_number : signals_that_end_a_run) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : signals_that_end_a_run) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

#endif

} // namespace

void configure_openmp_runtime() {
    if (const set_defaults_call set_defaults = libomp_set_defaults()) {
#if !defined(_WIN32)
        remove_registration_on_signals();
#endif
        // libomp yields the processor from every idle thread by default; with
        // a task per partitioning step that costs more than the sort.
        set_defaults("KMP_USE_YIELD=0");
        // The sort asks for 12 threads.  With dynamic adjustment in this mode
        // the runtime forms no team larger than the processors the process
        // may run on, where extra threads would only take turns with the
        // working ones.
        set_defaults("KMP_DYNAMIC_MODE=thread_limit");
        omp_set_dynamic(1);
    }
    // The generator's fill and the sort run one after the other, again and
    // again in the stress test; both ask for the sort's team, so the team
    // the runtime keeps between parallel regions never changes its size.  A
    // team that changes size crashes or hangs libomp 14 on a loaded machine
    // with more than 12 processors (docs/reliability.md says how); GNU
    // libgomp on Windows can hang at exit while a shrinking pool winds down.
    omp_set_num_threads(karvex_threads);
}
