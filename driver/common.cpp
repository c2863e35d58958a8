#include "driver/driver.hpp"
#include "testdata/init.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <system_error>
#include <vector>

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
    // The buffer lives on the heap: the main thread's stack may be small.
    constexpr std::size_t buffer_size = 1 << 16;
    constexpr std::size_t widest = 21;
    std::vector<char> buffer(buffer_size);
    char* cursor = buffer.data();
    char* const flush_mark = buffer.data() + buffer_size - widest;
    for (; first != last; ++first) {
        cursor = std::to_chars(cursor, flush_mark + widest - 1, *first).ptr;
        *cursor++ = ' ';
        if (cursor >= flush_mark) {
            out.write(buffer.data(), cursor - buffer.data());
            if (!out) {
                return; // the caller's check names the cause
            }
            cursor = buffer.data();
        }
    }
    out.write(buffer.data(), cursor - buffer.data());
}

void flush_or_exit(std::ostream& out) {
    out.flush();
    if (out) {
        return;
    }
    // The write that failed left its cause in errno; nothing that could
    // change it ran since, because the stream writes nothing once it failed.
    const int cause = errno;
    std::cerr << "karvex: cannot write to standard output";
    if (cause != 0) {
        std::cerr << ": " << std::generic_category().message(cause);
    }
    std::cerr << "\n";
    std::exit(EXIT_FAILURE);
}

void report_failure(const element_array& array, std::uint64_t position, std::istream& in,
                    std::ostream& out) {
    out << "failed at pos: " << position << "\n";
    flush_or_exit(out);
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

void generate_or_exit(element_array& array,
                      const std::pair<std::uint64_t, std::uint64_t>& size_range,
                      std::uint64_t& count) {
    if (count > max_count) {
        std::cout.flush();
        std::cerr << "karvex: cannot sort " << count << " elements: the largest count accepted is "
                  << max_count << "\n";
        std::exit(EXIT_FAILURE);
    }
    try {
        init(array, size_range, count);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory(count);
    }
}
