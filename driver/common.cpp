/*
 * Reads the element count, has the array filled, writes elements out as text and ends the process
 * with a message when it cannot go on. A count is parsed digit by digit against max_count, and the
 * same limit is tested again just before the array is generated, so a count that did not come from
 * the parser is held to it too. Fatal paths write to standard error and exit with EXIT_FAILURE.
 * Input that holds no number is not fatal here: it is reported through the stream's failbit.
 */
#include "driver/driver.hpp"
#include "testdata/init.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

std::pair<std::uint64_t, std::uint64_t> random_size_range() {
    return {static_cast<std::uint64_t>(std::pow(10.0, 7)),
            static_cast<std::uint64_t>(std::pow(10.0, 8))};
}

// The cast truncates toward zero, so 1.9 ms is returned as 1.
std::int64_t elapsed_ms(std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point end) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

void write_elements(std::ostream& out, const std::int64_t* first, const std::int64_t* last) {
    // Room for many elements of at most 19 digits and a sign, plus a blank.
    // The buffer lives on the heap: the main thread's stack may be small.
    constexpr std::size_t buffer_size = 1 << 16;
    constexpr std::size_t widest = 21;
    std::vector<char> buffer(buffer_size);
    char* cursor = buffer.data();
    // Below this mark a whole element still fits: 20 characters for the number and one for the
    // blank. The cursor is under it at the start of every pass, so the result of to_chars needs no
    // error check.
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

// A cause of 0 means that no error number is known, and the message then ends after the failure
// text.
void exit_with_cause(std::string_view failure, int cause) {
    std::cerr << "karvex: " << failure;
    if (cause != 0) {
        std::cerr << ": " << std::generic_category().message(cause);
    }
    std::cerr << "\n";
    std::exit(EXIT_FAILURE);
}

void flush_or_exit(std::ostream& out) {
    out.flush();
    if (out) {
        return;
    }
    // The write that failed left its cause in errno; nothing that could
    // change it ran since, because the stream writes nothing once it failed.
    const int cause = errno;
    exit_with_cause("cannot write to standard output", cause);
}

void exit_unreadable_input(const std::ios_base::failure& failure) {
    std::cout.flush();
    // The stream's buffer throws the error number that the failed read left
    // in errno (libstdc++ gives it the generic category); a failure of the
    // stream itself has none.
    const std::error_code& code = failure.code();
    // Only these two categories carry an errno value. A plain stream failure has code 1 in the
    // iostream category, which would otherwise be printed as the unrelated system error 1.
    const bool error_number =
        code.category() == std::generic_category() || code.category() == std::system_category();
    exit_with_cause("cannot read standard input", error_number ? code.value() : 0);
}

void report_failure(const element_array& array, std::uint64_t position, std::istream& in,
                    std::ostream& out) {
    out << "failed at pos: " << position << "\n";
    // The position must be visible before the read below blocks waiting for a character.
    flush_or_exit(out);
    in.get();
    if (position < array.size()) {
        // Taking the minimum with what is left keeps the end inside the array: with 10 elements
        // and position 7, at most 3 are written.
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

namespace {

[[noreturn]] void refuse_count(std::string_view typed, std::string_view reason) {
    std::cout.flush();
    std::cerr << "karvex: cannot sort " << typed << " elements: " << reason << "\n";
    std::exit(EXIT_FAILURE);
}

[[noreturn]] void refuse_count_above_the_largest(std::string_view typed) {
    refuse_count(typed, "the largest count accepted is " + std::to_string(max_count));
}

} // namespace

std::uint64_t read_count_or_exit(std::istream& in) {
    const std::istream::sentry skipped_white_space(in);
    if (!skipped_white_space) {
        return 0;
    }
    // A refusal repeats the count as typed, its first digits of a long one.
    constexpr std::size_t shown = 40;
    std::string typed;
    auto next = in.peek();
    const bool negative = next == '-';
    if (next == '+' || next == '-') {
        typed += static_cast<char>(in.get());
    }
    bool any_digit = false;
    bool above_the_largest = false;
    std::uint64_t count = 0;
    for (next = in.peek(); next >= '0' && next <= '9'; next = in.peek()) {
        in.get();
        any_digit = true;
        // Once the dots are added the length is 43, so neither branch matches again; later digits
        // are still consumed and checked.
        if (typed.size() < shown) {
            typed += static_cast<char>(next);
        } else if (typed.size() == shown) {
            typed += "...";
        }
        const auto digit = static_cast<std::uint64_t>(next - '0');
        // Tests count * 10 + digit > max_count without computing it, so nothing can overflow. If
        // the limit were 100, 9 followed by 5 passes (9 > 95 / 10 is false), while 10 followed by
        // 1 does not (10 > 99 / 10).
        if (above_the_largest || count > (max_count - digit) / 10) {
            above_the_largest = true;
        } else {
            count = count * 10 + digit;
        }
    }
    if (!any_digit) {
        in.setstate(std::ios_base::failbit);
        return 0;
    }
    // "-0" is accepted as 0. The flag is tested as well because count stops growing once the limit
    // is passed.
    if (negative && (count != 0 || above_the_largest)) {
        refuse_count(typed, "a count cannot be negative");
    }
    if (above_the_largest) {
        refuse_count_above_the_largest(typed);
    }
    return count;
}

void generate_or_exit(element_array& array,
                      const std::pair<std::uint64_t, std::uint64_t>& size_range,
                      std::uint64_t& count) {
    if (count > max_count) {
        refuse_count_above_the_largest(std::to_string(count));
    }
    // Only a failed allocation is turned into an exit; other exceptions from init reach the
    // caller.
    try {
        init(array, size_range, count);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory(count);
    }
}
