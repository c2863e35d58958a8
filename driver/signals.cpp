#include "driver/driver.hpp"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>

namespace {

// The signals by which a user or a container's runtime ends a program.
constexpr int ending[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process with the status a shell gives one that signal number
// killed.  Raising it again with its default action would not do: the
// kernel drops every signal to a pid namespace's first process that has no
// handler, also one that process sends itself.  _exit is async-signal-safe
// and ends every thread; the runtime's file in /dev/shm is gone since the
// start (configure_openmp_runtime), so its exit handler has nothing to do.
extern "C" void end_as_signalled(int number) {
    ::_exit(128 + number);
}

} // namespace

void end_by_signals_as_first_process() {
    // Anywhere else a signal ends the process by its own default action.
    if (::getpid() != 1) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = end_as_signalled;
    // A second signal waits, so that the first one decides the status.
    sigemptyset(&action.sa_mask);
    for (const int number : ending) {
        sigaddset(&action.sa_mask, number);
    }
    for (const int number : ending) {
        struct sigaction previous {};
        // One that was ignored when the process started stays ignored.
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
            ::sigaction(number, &action, nullptr);
        }
    }
}

#else

// A Windows console program ends on Ctrl-C by the C runtime's own default.
void end_by_signals_as_first_process() {}

#endif
