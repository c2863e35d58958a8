/*
 * Times a baseline sort against the parallel one on equal arrays, over and over. Each iteration
 * generates an array, copies it, sorts the original with the baseline and the copy with the sort
 * under test, then verifies the copy alone. The verdict picks the text colour and decides between
 * the comparison line and the failure report.
 */
#include "driver/console.hpp"
#include "driver/driver.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <new>
#include <string_view>

namespace {

// Writes a ratio that has a meaning only when both times are positive.
void write_ratio(std::ostream& out, bool defined, double value) {
    if (defined) {
        out << value;
    } else {
        out << "n/a";
    }
}

} // namespace

void write_comparison(std::ostream& out, std::int64_t t_std, std::int64_t t_par,
                      std::uint64_t depth) {
    // A time of 0 ms (or a negative one, after the clock was set back) has no
    // meaningful ratio; n/a stands in its place rather than inf or nan.
    const bool defined = t_std > 0 && t_par > 0;
    // With t_std 1000 and t_par 250, q is 0.25 and the line shows 750.00 ms, -75.00% and 4.00x;
    // the 0.0 is never printed.
    const double q = defined ? static_cast<double>(t_par) / static_cast<double>(t_std) : 0.0;
    out << std::fixed << std::setprecision(2);
    out << "passed... [ time_diff: " << std::abs(static_cast<double>(t_std - t_par)) << " ms (";
    out << "ratio: ";
    write_ratio(out, defined, (q - 1) * 100);
    out << "% (";
    write_ratio(out, defined, 1 / q);
    out << "x faster)) depth = ";
    out << depth << " ]"
        << "\n";
}

std::chrono::system_clock::time_point wall_clock() {
    return std::chrono::system_clock::now();
}

void parallel_sort(std::int64_t* first, std::int64_t* last) {
    internal::karvex(first, last, std::less<std::int64_t>{});
}

void standard_sort(std::int64_t* first, std::int64_t* last) {
    std::sort(first, last, std::less<std::int64_t>{});
}

void stress_iteration(const std::pair<std::uint64_t, std::uint64_t>& size_range, sort_function sort,
                      sort_function baseline, clock_function now) {
    const std::less<std::int64_t> less;
    std::uint64_t count = 0;
    element_array reference;
    element_array copy;
    generate_or_exit(reference, size_range, count);
    try {
        copy.resize(reference.size());
    } catch (const std::bad_alloc&) {
        exit_out_of_memory(reference.size());
    }
    // resize left the new elements unwritten, so this is their first write; both sorts must start
    // from the same values for their times to compare.
    std::copy(reference.begin(), reference.end(), copy.begin());

    const auto std_start = now();
    std::cout << "sorting an array...\n";
    flush_or_exit(std::cout);
    baseline(reference.data(), reference.data() + reference.size());
    const auto std_end = now();
    const std::int64_t t_std = elapsed_ms(std_start, std_end);
    std::cout << "array size = " << count << " execution time (std::sort): " << t_std << " ms ";
    // Shows the first time while the second sort runs. On Windows the colour call below takes
    // effect at once, so text still buffered here would come out in the new colour.
    flush_or_exit(std::cout);

    const auto par_start = now();
    sort(copy.data(), copy.data() + copy.size());
    const auto par_end = now();
    const std::int64_t t_par = elapsed_ms(par_start, par_end);

    std::uint64_t position = 0;
    const bool in_order = verify_sorted(copy.data(), copy.data() + copy.size(), position, less);
    // The colour stays until the next iteration's verdict, where light grey undoes a red one.
    console::set_text_attribute(stdout_handle,
                                in_order ? console::light_grey : console::bright_red);
    std::cout << "<--> (internal::karvex): " << t_par << " ms "
              << "\n";
    std::cout << "verification: ";
    if (in_order) {
        write_comparison(std::cout, t_std, t_par, sort_depth.load());
    } else {
        report_failure(copy, position);
    }
    std::cout << "\n";
    flush_or_exit(std::cout);
}

void stress_test() {
    // A failed check does not end the loop; each pass frees its two arrays before the next
    // allocates.
    for (;;) {
        stress_iteration(random_size_range(), parallel_sort);
    }
}
