// The stress test's iteration driven for the tests, with the program's
// runtime set-up:
//
//   karvex_stress_probe loop SECONDS LOWER UPPER
//       iterations on counts drawn from [LOWER, UPPER], the real sorts, until
//       SECONDS have passed;
//   karvex_stress_probe order
//       two iterations on 1,000 to 2,000 elements whose two sorts each write
//       a mark straight to standard output's descriptor as they start,
//       bypassing the stream's buffer, and a mark between the iterations:
//       the marks show what had reached the descriptor by then.  Each sort
//       sleeps first (the baseline 100 ms, the parallel sort 300 ms), and
//       the parallel sort's mark after the sort tells what it sorted:
//       "[baseline N]", "[sort N]", "[sorted N depth D]", "[next]".
#include "driver/driver.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>

namespace {

void write_mark(std::string_view mark) {
    if (::write(STDOUT_FILENO, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) {
        std::exit(3);
    }
}

// A mark such as "[sort 1234]": what a sort was given.
void write_size_mark(const char* name, std::int64_t* first, std::int64_t* last) {
    char mark[64];
    const int n = std::snprintf(mark, sizeof mark, "[%s %td]", name, last - first);
    write_mark(std::string_view(mark, static_cast<std::size_t>(n)));
}

void marked_baseline(std::int64_t* first, std::int64_t* last) {
    write_size_mark("baseline", first, last);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    standard_sort(first, last);
}

void marked_sort(std::int64_t* first, std::int64_t* last) {
    write_size_mark("sort", first, last);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    parallel_sort(first, last);
    char mark[64];
    const int n = std::snprintf(mark, sizeof mark, "[sorted %td depth %llu]", last - first,
                                static_cast<unsigned long long>(sort_depth.load()));
    write_mark(std::string_view(mark, static_cast<std::size_t>(n)));
}

int loop(double seconds, std::uint64_t lower, std::uint64_t upper) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        stress_iteration({lower, upper}, parallel_sort);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    configure_openmp_runtime();
    std::ios_base::sync_with_stdio(false);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "loop" && argc == 5) {
        return loop(std::strtod(argv[2], nullptr), std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10));
    }
    if (mode == "order" && argc == 2) {
        stress_iteration({1'000, 2'000}, marked_sort, marked_baseline);
        write_mark("[next]");
        stress_iteration({1'000, 2'000}, marked_sort, marked_baseline);
        return 0;
    }
    std::cerr << "usage: karvex_stress_probe loop SECONDS LOWER UPPER | order\n";
    return 2;
}
