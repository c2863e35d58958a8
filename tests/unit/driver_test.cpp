/*
 * Checks the driver's helpers on string streams, and its two drivers with the standard streams
 * redirected and time under the test's control. The helpers get hand-picked values and mostly have
 * their exact text compared. For the drivers, the sorts passed in move fake_time by fixed amounts
 * and one sets sort_depth, so the numbers printed are known beforehand. fake_time is not reset
 * between runs, as only differences of it are reported.
 */
#include "driver/driver.hpp"
#include "sorting/karvex"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Answers, FoldingByBitFive) {
    EXPECT_TRUE(is_yes('Y'));
    EXPECT_TRUE(is_yes('y'));
    EXPECT_TRUE(is_no('N'));
    EXPECT_TRUE(is_no('n'));
    // The last three are one bit away from an accepted letter, but not in bit five: 0xF9 is 'y'
    // (0x79) with bit 7 set, 0xEE is 'n' (0x6E) with bit 7 set, and 0x19 is 'Y' (0x59) without bit
    // 6. Masking off more than bit five would let them through.
    for (const char other : {'\0', 'x', 'Z', '9', ' ', '\xF9', '\xEE', '\x19'}) {
        EXPECT_FALSE(is_yes(other)) << int(other);
        EXPECT_FALSE(is_no(other)) << int(other);
    }
}

TEST(RandomSizeRange, IsTenToAHundredMillionBothIncluded) {
    const auto [lower, upper] = random_size_range();
    // The range held as literals, so that a change of random_size_range()
    // shows here.
    EXPECT_EQ(lower, 10'000'000u) << "change this literal with random_size_range()";
    EXPECT_EQ(upper, 100'000'000u) << "change this literal with random_size_range()";
}

TEST(ElapsedMs, DropsTheFractionAndKeepsTheSign) {
    using namespace std::chrono;
    const system_clock::time_point t0{};
    // 1999 microseconds are cut to 1 ms, where rounding would give 2.
    EXPECT_EQ(elapsed_ms(t0, t0 + microseconds(1999)), 1);
    EXPECT_EQ(elapsed_ms(t0, t0 + microseconds(999)), 0);
    EXPECT_EQ(elapsed_ms(t0 + milliseconds(5), t0), -5);
}

TEST(WriteElements, MatchesStreamFormattingAcrossBufferRefills) {
    // The minimum has no positive counterpart in 64 bits, so a formatter that simply negates
    // negative values would go wrong on it.
    element_array a = {0, -1, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), 42};
    // Runs from -50,000,000 to 108,372,081, so signs and digit counts vary along the text.
    for (std::int64_t k = 0; k < 20'000; ++k) {
        a.push_back(k * 7919 - 50'000'000);
    }
    std::ostringstream expected;
    for (const auto x : a) {
        expected << x << ' ';
    }
    std::ostringstream actual;
    write_elements(actual, a.data(), a.data() + a.size());
    EXPECT_EQ(actual.str(), expected.str());
}

TEST(ReportFailure, PausesOnceAndDumpsABoundedRunFromThePosition) {
    element_array a(100);
    for (std::size_t k = 0; k < a.size(); ++k) {
        a[k] = static_cast<std::int64_t>(k);
    }
    std::istringstream in("\nrest");
    std::ostringstream out;
    report_failure(a, 10, in, out);
    std::string expected = "failed at pos: 10\n";
    // Holds only while failure_dump_limit is at most 90: from position 10 the array of 100 has no
    // more elements to show.
    for (std::uint64_t k = 10; k < 10 + failure_dump_limit; ++k) {
        expected += std::to_string(k) + " ";
    }
    EXPECT_EQ(out.str(), expected + "\n");
    EXPECT_EQ(in.get(), 'r'); // exactly one character was consumed

    std::ostringstream tail;
    report_failure(a, 97, in, tail);
    EXPECT_EQ(tail.str(), "failed at pos: 97\n97 98 99 \n");
}

TEST(ReportFailure, NoPauseOnAFailedStreamAndNoReadPastTheArray) {
    const element_array a = {3, 1};
    std::istringstream in("");
    in.setstate(std::ios::failbit);
    std::ostringstream out;
    report_failure(a, 0, in, out);
    EXPECT_EQ(out.str(), "failed at pos: 0\n3 1 \n");

    std::ostringstream beyond;
    // Position 5 lies past both elements: the heading and the closing newline are still written,
    // with nothing between them.
    report_failure(a, 5, in, beyond);
    EXPECT_EQ(beyond.str(), "failed at pos: 5\n\n");
}

} // namespace

struct comparison_case {
    std::int64_t t_std;
    std::int64_t t_par;
    std::string numbers; // from the time difference to the speed-up
};

TEST(WriteComparison, FormatsDifferenceRatioAndSpeedUp) {
    // For 4000 and 1000 the difference is 3000, the ratio (1000 - 4000) / 4000 = -75% and the
    // speed-up 4000 / 1000 = 4. The difference carries no sign, so only the other two tell which
    // sort won. A zero on either side, or a negative baseline, gives n/a for both quotients.
    const std::vector<comparison_case> cases = {
        {4000, 1000, "3000.00 ms (ratio: -75.00% (4.00x faster"},
        {1000, 4000, "3000.00 ms (ratio: 300.00% (0.25x faster"}, // the parallel sort is slower
        {1234, 1234, "0.00 ms (ratio: 0.00% (1.00x faster"},
        {3, 2, "1.00 ms (ratio: -33.33% (1.50x faster"},
        {0, 7, "7.00 ms (ratio: n/a% (n/ax faster"},
        {7, 0, "7.00 ms (ratio: n/a% (n/ax faster"},
        {0, 0, "0.00 ms (ratio: n/a% (n/ax faster"},
        {-5, 10, "15.00 ms (ratio: n/a% (n/ax faster"}, // a clock set back
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        write_comparison(out, c.t_std, c.t_par, 123);
        EXPECT_EQ(out.str(), "passed... [ time_diff: " + c.numbers + ")) depth = 123 ]\n")
            << c.t_std << " vs " << c.t_par;
    }
}

namespace {

// A clock that stands still except inside the sorts below, which advance it
// by known durations: the baseline by 4000 ms, the sort under test by 1000.
std::chrono::system_clock::time_point fake_time{};

std::chrono::system_clock::time_point fake_clock() {
    return fake_time;
}

void slow_baseline(std::int64_t* first, std::int64_t* last) {
    fake_time += std::chrono::milliseconds(4000);
    standard_sort(first, last);
}

void fast_sort(std::int64_t* first, std::int64_t* last) {
    fake_time += std::chrono::milliseconds(1000);
    standard_sort(first, last);
    sort_depth = 7;
}

// The numbers a report shows, in order, its wording and colours left out:
// the wording is the end-to-end tests' to check.
std::vector<std::string> numbers(const std::string& text) {
    // Colour codes go first, as the digits in one such as ESC[91m would otherwise be found as
    // numbers.
    const std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
    const std::regex number("-?[0-9]+(\\.[0-9]+)?");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), number);
         it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

// Standard input and output of the drivers, in strings while it lives.
class console_capture {
  public:
    // Setting a buffer with rdbuf() also clears the stream's state, so an end of input met in an
    // earlier capture does not carry over. Members are initialised in declaration order, so in_
    // and out_ must stay declared before old_in_ and old_out_, whose initialisers use them.
    explicit console_capture(const std::string& input)
        : in_(input), old_in_(std::cin.rdbuf(in_.rdbuf())),
          old_out_(std::cout.rdbuf(out_.rdbuf())) {}
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;
    // The body runs before in_ and out_ are destroyed, so std::cin and std::cout are not left
    // pointing at dead buffers.
    ~console_capture() {
        std::cin.rdbuf(old_in_);
        std::cout.rdbuf(old_out_);
    }
    std::string output() const { return out_.str(); }

  private:
    std::istringstream in_;
    std::ostringstream out_;
    std::streambuf* old_in_;
    std::streambuf* old_out_;
};

} // namespace

TEST(PrintedTimes, EachHoldsItsOwnSortAndNothingElse) {
    {
        const console_capture console("");
        // Equal bounds fix the count at 1000. If one timing also covered the other sort, it would
        // read 5000.
        stress_iteration({1000, 1000}, fast_sort, slow_baseline, fake_clock);
        // The count, T_std, T_par, the difference, the ratio, the speed-up
        // and the depth.
        EXPECT_EQ(
            numbers(console.output()),
            (std::vector<std::string>{"1000", "4000", "1000", "3000.00", "-75.00", "4.00", "7"}))
            << console.output();
    }
    {
        const console_capture console("500\nn\n");
        single_run(fast_sort, fake_clock);
        // The time and the depth.
        EXPECT_EQ(numbers(console.output()), (std::vector<std::string>{"1000", "7"}))
            << console.output();
    }
}
