// The stress test with a parallel sort that gets its first array wrong: it
// sorts with internal::karvex, then swaps one ascending pair of neighbours in
// the second quarter of the array, where the order check's quick test does
// not look.  Every later array is sorted correctly.  Arrays hold 2,000 to
// 5,000 elements, so that iterations take milliseconds.
#include "driver/driver.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"

#include <cstddef>
#include <functional>
#include <iostream>
#include <utility>

namespace {

bool first_array = true;

void sort_the_first_one_wrong(std::int64_t* first, std::int64_t* last) {
    internal::karvex(first, last, std::less<std::int64_t>{});
    if (!std::exchange(first_array, false)) {
        return;
    }
    const std::ptrdiff_t n = last - first;
    for (std::ptrdiff_t k = n / 4; k + 1 < n / 2; ++k) {
        if (first[k] < first[k + 1]) {
            std::swap(first[k], first[k + 1]);
            return;
        }
    }
}

} // namespace

int main() {
    configure_openmp_runtime();
    std::ios_base::sync_with_stdio(false);
    for (;;) {
        stress_iteration({2'000, 5'000}, sort_the_first_one_wrong);
    }
}
