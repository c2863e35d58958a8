// The stress test's iteration driven for the tests, with the program's
// runtime set-up:
//
//   karvex_stress_probe loop SECONDS LOWER UPPER
//       iterations on counts drawn from [LOWER, UPPER], the real sorts, until
//       SECONDS have passed;
//   karvex_stress_probe order
//       one iteration on 1,000 to 2,000 elements whose two sorts each write
//       a mark straight to standard output's descriptor as they start,
//       bypassing the stream's buffer: the marks show what had reached the
//       descriptor by then.
#include "driver/driver.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>

namespace {

void write_mark(std::string_view mark) {
    if (::write(STDOUT_FILENO, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) {
        std::exit(3);
    }
}

void karvex_sort(std::int64_t* first, std::int64_t* last) {
    internal::karvex(first, last, std::less<std::int64_t>{});
}

void marked_baseline(std::int64_t* first, std::int64_t* last) {
    write_mark("[baseline]");
    standard_sort(first, last);
}

void marked_sort(std::int64_t* first, std::int64_t* last) {
    write_mark("[sort]");
    karvex_sort(first, last);
}

int loop(double seconds, std::uint64_t lower, std::uint64_t upper) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        stress_iteration({lower, upper}, karvex_sort);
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
        return 0;
    }
    std::cerr << "usage: karvex_stress_probe loop SECONDS LOWER UPPER | order\n";
    return 2;
}
