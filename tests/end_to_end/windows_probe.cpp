// What the Windows build relies on from its platform, printed one fact a
// line for the Wine check to read: how many threads a region that asks for
// the sort's karvex_threads gets, and what SetConsoleTextAttribute answers on
// this process's standard output, called directly and through the colour
// layer.
#include "driver/console.hpp"
#include "sorting/karvex"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <omp.h>

#include <cstdio>
#include <set>

int main() {
    int team_size = 0;
    std::set<DWORD> thread_ids;
#pragma omp parallel num_threads(karvex_threads) default(none) shared(team_size, thread_ids)
    {
#pragma omp single
        team_size = omp_get_num_threads();
#pragma omp critical(probe_thread_ids)
        thread_ids.insert(GetCurrentThreadId());
    }
    std::printf("threads: %d\n", team_size);
    std::printf("distinct thread ids: %zu\n", thread_ids.size());

    const BOOL raw = SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), 12);
    const DWORD error = GetLastError();
    std::printf("SetConsoleTextAttribute: %d (error %lu)\n", raw, error);
    std::printf("set_text_attribute(bright_red): %d\n",
                console::set_text_attribute(stdout_handle, console::bright_red));
    std::printf("set_text_attribute(light_grey): %d\n",
                console::set_text_attribute(stdout_handle, console::light_grey));
    return 0;
}
