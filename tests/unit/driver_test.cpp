#include "driver/driver.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Answers, FoldingByBitFive) {
    EXPECT_TRUE(is_yes('Y'));
    EXPECT_TRUE(is_yes('y'));
    EXPECT_TRUE(is_no('N'));
    EXPECT_TRUE(is_no('n'));
    for (const char other : {'\0', 'x', 'Z', '9', ' ', '\xF9', '\xEE', '\x19'}) {
        EXPECT_FALSE(is_yes(other)) << int(other);
        EXPECT_FALSE(is_no(other)) << int(other);
    }
}

TEST(RandomSizeRange, IsTenToAHundredMillionBothIncluded) {
    const auto [lower, upper] = random_size_range();
    EXPECT_EQ(lower, 10'000'000u);
    EXPECT_EQ(upper, 100'000'000u);
}

TEST(ElapsedMs, DropsTheFractionAndKeepsTheSign) {
    using namespace std::chrono;
    const system_clock::time_point t0{};
    EXPECT_EQ(elapsed_ms(t0, t0 + microseconds(1999)), 1);
    EXPECT_EQ(elapsed_ms(t0, t0 + microseconds(999)), 0);
    EXPECT_EQ(elapsed_ms(t0 + milliseconds(5), t0), -5);
}

TEST(WriteElements, MatchesStreamFormattingAcrossBufferRefills) {
    element_array a = {0, -1, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), 42};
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
