/*
 * Carries out one sort in dialogue with the user: a count is read, an array generated for it, the
 * sort timed alone between two clock readings, the order checked and the elements printed on
 * request.
 */
#include "driver/driver.hpp"
#include "sorting/karvex"

#include <functional>
#include <iostream>

void single_run(sort_function sort, clock_function now) {
    std::cout << "Enter the number of data items N = ";
    flush_or_exit(std::cout);
    std::uint64_t count = read_count_or_exit(std::cin);

    element_array array;
    generate_or_exit(array, random_size_range(), count);

    const auto start = now();
    sort(array.data(), array.data() + array.size());
    const auto end = now();

    std::cout << "Execution Time: " << elapsed_ms(start, end) << " ms "
              << "depth = " << sort_depth.load() << " ";

    // Stays 0 when verify_sorted's quick look at the first, middle and last element rejects the
    // array, so the report then starts at the first element.
    std::uint64_t position = 0;
    const bool in_order = verify_sorted(array.data(), array.data() + array.size(), position,
                                        std::less<std::int64_t>{});
    std::cout << "(verification: ";
    if (in_order) {
        std::cout << "passed...)"
                  << "\n";
    } else {
        report_failure(array, position);
    }

    // End of input leaves this 0 in place, which is not a yes.
    char answer = 0;
    std::cout << "Do you want to output the array [Y/N]?";
    flush_or_exit(std::cout);
    std::cin >> answer;
    if (is_yes(answer)) {
        write_elements(std::cout, array.data(), array.data() + array.size());
        std::cout << "\n";
        flush_or_exit(std::cout);
    }
}

void karvex_demo() {
    single_run(parallel_sort);
}
