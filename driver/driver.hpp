// The console front end: the single run, the stress test and what they share.
#pragma once

#include "testdata/element_array.hpp"

#include <chrono>
#include <cstdint>
#include <ios>
#include <iosfwd>
#include <string_view>
#include <utility>
#include <vector>

// The range random counts are drawn from, both bounds included.
std::pair<std::uint64_t, std::uint64_t> random_size_range();

// A Y/N answer folded to upper case by clearing bit 5.
constexpr bool is_yes(char answer) {
    return (static_cast<unsigned char>(answer) & 0xDF) == 'Y';
}
constexpr bool is_no(char answer) {
    return (static_cast<unsigned char>(answer) & 0xDF) == 'N';
}

// Whole milliseconds between two clock readings, the fraction dropped.
std::int64_t elapsed_ms(std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point end);

// Writes every element of [first, last), each followed by a blank, through a
// buffer of its own; stops early once out cannot be written.
void write_elements(std::ostream& out, const std::int64_t* first, const std::int64_t* last);

// As a pid namespace's first process (a container's, without an init),
// which the kernel gives only the signals it handles: has SIGINT, SIGTERM
// and SIGHUP end the process with 128 plus the signal's number, as a
// container's init reports a child that signal killed.  Elsewhere, and for
// a signal ignored at the start, changes nothing.
void end_by_signals_as_first_process();

// Ends the program with status 1 after one line on standard error:
// "karvex: ", failure and, unless cause is 0, ": " and the system's text for
// the error number cause.
[[noreturn]] void exit_with_cause(std::string_view failure, int cause);

// Flushes out.  When it cannot be written (a full disk, a reader that went
// away, a closed descriptor), says so and why in one line on standard error
// and ends the program with status 1.
void flush_or_exit(std::ostream& out);

// Ends the program with status 1 when standard input cannot be read (a
// folder, a closed descriptor), saying so and why in one line on standard
// error; main has std::cin throw on such a read, which the end of input is
// not.
[[noreturn]] void exit_unreadable_input(const std::ios_base::failure& failure);

// Elements the failure report shows from the failure position on.
inline constexpr std::uint64_t failure_dump_limit = 40;

// The report of a failed order check: the position, a one-character pause,
// and the elements from the position on.
void report_failure(const element_array& array, std::uint64_t position);
void report_failure(const element_array& array, std::uint64_t position, std::istream& in,
                    std::ostream& out);

// Reads a count as the unsigned extraction would (white space skipped, an
// optional sign and the digits, the rest of the line left unread; no digits
// leave 0 and the stream failed), but refuses one with a minus sign or above
// max_count, repeating it as typed: one line on standard error, exit status 1.
std::uint64_t read_count_or_exit(std::istream& in);

// Refuses a count the generator cannot serve (one line on standard error,
// exit status 1), then has init size and fill the array; an allocation that
// fails ends the program the same way.
void generate_or_exit(element_array& array,
                      const std::pair<std::uint64_t, std::uint64_t>& size_range,
                      std::uint64_t& count);

// Ends the program with one line on standard error when an array of count
// elements cannot be allocated.
[[noreturn]] void exit_out_of_memory(std::uint64_t count);

// The line of a verified stress-test iteration from "passed..." to its line
// feed.
void write_comparison(std::ostream& out, std::int64_t t_std, std::int64_t t_par,
                      std::uint64_t depth);

// A sort of [first, last) in ascending order.
using sort_function = void (*)(std::int64_t* first, std::int64_t* last);

// A reading of the clock that the printed times come from.
using clock_function = std::chrono::system_clock::time_point (*)();

// The system (wall) clock: the one the program's times are read from.
std::chrono::system_clock::time_point wall_clock();

// internal::karvex with signed less-than: the sort that both drivers time.
void parallel_sort(std::int64_t* first, std::int64_t* last);

// std::sort with signed less-than on the calling thread: the stress test's
// baseline.
void standard_sort(std::int64_t* first, std::int64_t* last);

// One single run on standard input and output, with sort timed on the
// clock now.
void single_run(sort_function sort, clock_function now = wall_clock);

// One complete single run of internal::karvex.
void karvex_demo();

// One stress-test iteration on a random count drawn from size_range: the
// comparison of baseline with sort on two copies of one array, each timed on
// the clock now, the check of sort's copy, the colour of the verdict and the
// report.
void stress_iteration(const std::pair<std::uint64_t, std::uint64_t>& size_range, sort_function sort,
                      sort_function baseline = standard_sort, clock_function now = wall_clock);

// The endless comparison of std::sort with internal::karvex.
[[noreturn]] void stress_test();
