#include "driver/driver.hpp"
#include "testdata/init.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>

std::pair<std::uint64_t, std::uint64_t> random_size_range() {
    return {static_cast<std::uint64_t>(std::pow(10.0, 7)),
            static_cast<std::uint64_t>(std::pow(10.0, 8))};
}

std::int64_t elapsed_ms(std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point end) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

void write_elements(std::ostream& out, const std::int64_t* first, const std::int64_t* last) {
    // Room for many elements of at most 20 digits and a sign, plus a blank.
    constexpr std::size_t buffer_size = 1 << 16;
    constexpr std::size_t widest = 21;
    std::array<char, buffer_size> buffer;
    char* cursor = buffer.data();
    char* const flush_mark = buffer.data() + buffer_size - widest;
    for (; first != last; ++first) {
        cursor = std::to_chars(cursor, flush_mark + widest - 1, *first).ptr;
        *cursor++ = ' ';
        if (cursor >= flush_mark) {
            out.write(buffer.data(), cursor - buffer.data());
            cursor = buffer.data();
        }
    }
    out.write(buffer.data(), cursor - buffer.data());
}

void report_failure(const element_array& array, std::uint64_t position, std::istream& in,
                    std::ostream& out) {
    out << "failed at pos: " << position << "\n";
    in.get();
    if (position < array.size()) {
        const std::uint64_t end = position + std::min(failure_dump_limit, array.size() - position);
        write_elements(out, array.data() + position, array.data() + end);
    }
    out << "\n";
}

void report_failure(const element_array& array, std::uint64_t position) {
    report_failure(array, position, std::cin, std::cout);
}

void exit_out_of_memory(std::uint64_t count) {
    std::cout.flush();
    std::cerr << "karvex: cannot obtain memory for " << count << " elements ("
              << count * sizeof(std::int64_t) << " bytes)\n";
    std::exit(EXIT_FAILURE);
}

void generate_or_exit(element_array& array, std::uint64_t& count) {
    if (count > max_count) {
        std::cout.flush();
        std::cerr << "karvex: cannot sort " << count << " elements: the largest count accepted is "
                  << max_count << "\n";
        std::exit(EXIT_FAILURE);
    }
    try {
        init(array, random_size_range(), count);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory(count);
    }
}
