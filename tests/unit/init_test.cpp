/*
 * Runs init() on empty and on filled arrays and checks the size, the count handed back and the
 * range of the values. As the values are random, the tests assert bounds, or statistics with wide
 * margins, and compare contents exactly only where a single result is possible. Elements that
 * init() must leave alone hold -7, which it cannot draw.
 */
#include "testdata/init.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using values = element_array;
using size_range = std::pair<std::uint64_t, std::uint64_t>;

// Needs a non-empty array: on an empty one minmax_element returns end iterators, which must not be
// read. A failed ASSERT leaves only this helper, not the test that called it.
void expect_all_within(const values& a, std::uint64_t n) {
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    ASSERT_GE(*lo, 1);
    ASSERT_LE(*hi, static_cast<std::int64_t>(n));
}

TEST(Init, ZeroRequestDrawsACountFromTheRange) {
    values a;
    std::uint64_t count = 0;
    init(a, {10'000'000, 100'000'000}, count);
    EXPECT_GE(count, 10'000'000u);
    EXPECT_LE(count, 100'000'000u);
    EXPECT_EQ(a.size(), count);
    expect_all_within(a, count); // also: no zero is left from the resize
}

TEST(Init, RequestedCountIsServedExactly) {
    for (const std::uint64_t n : {1u, 2u, 1000u, 1'000'003u}) {
        values a;
        std::uint64_t count = n;
        init(a, {10, 20}, count);
        EXPECT_EQ(count, n);
        ASSERT_EQ(a.size(), n);
        expect_all_within(a, n);
    }
    values one;
    std::uint64_t count = 1;
    // With n = 1 the values come from [1, 1], so the content is certain.
    init(one, {10, 20}, count);
    EXPECT_EQ(one, values{1});
}

TEST(Init, ValuesSpanTheWholeRangeAndThreadsDrawIndependently) {
    constexpr std::uint64_t n = 1'000'000;
    values a;
    std::uint64_t count = n;
    init(a, {1, 2}, count);
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    EXPECT_LT(*lo, 100);
    EXPECT_GT(*hi, static_cast<std::int64_t>(n) - 100);
    // n uniform draws from [1, n] hit about 63.2% of the values; threads that
    // repeated each other's stream would hit far fewer.
    const std::unordered_set<std::int64_t> distinct(a.begin(), a.end());
    // Two threads filling half each from the same stream would make only about 500,000 independent
    // draws, for a share near 1 - exp(-0.5) = 0.39.
    const double share = static_cast<double>(distinct.size()) / static_cast<double>(n);
    EXPECT_GT(share, 0.62);
    EXPECT_LT(share, 0.645);
}

TEST(Init, EqualBoundsGiveThatCount) {
    values a;
    std::uint64_t count = 0;
    init(a, {4321, 4321}, count);
    EXPECT_EQ(count, 4321u);
    EXPECT_EQ(a.size(), 4321u);
    expect_all_within(a, 4321);
}

TEST(Init, DrawnCountsReachBothBoundsAndNothingBeyond) {
    std::set<std::uint64_t> drawn;
    // 200 draws miss a given one of the three sizes with probability (2/3)^200, below 1e-35. Each
    // turn needs a fresh array and a zero count, or nothing is drawn.
    for (int k = 0; k < 200; ++k) {
        values a;
        std::uint64_t count = 0;
        init(a, {7, 9}, count);
        ASSERT_EQ(a.size(), count);
        drawn.insert(count);
    }
    EXPECT_EQ(drawn, (std::set<std::uint64_t>{7, 8, 9}));
}

TEST(Init, ZeroDrawnLeavesTheArrayEmpty) {
    values a;
    std::uint64_t count = 0;
    init(a, {0, 0}, count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(a.empty());
}

TEST(Init, NonEmptyArrayKeepsItsSize) {
    const values original(100, -7);

    values a = original;
    // Zero asks for a drawn size only when the array is empty; here it means that no element is
    // written.
    std::uint64_t count = 0;
    init(a, {10, 20}, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(a, original);

    count = 30;
    init(a, {10, 20}, count);
    ASSERT_EQ(a.size(), 100u);
    expect_all_within(values(a.begin(), a.begin() + 30), 30);
    EXPECT_EQ(values(a.begin() + 30, a.end()), values(70, -7));
}

TEST(Init, RefusesCountsItCannotServe) {
    values empty;
    std::uint64_t count = max_count + 1;
    EXPECT_THROW(init(empty, {10, 20}, count), std::out_of_range);
    EXPECT_TRUE(empty.empty());
    // The refusal comes before resize(), so no storage was acquired.
    EXPECT_EQ(empty.capacity(), 0u);

    values small(10, -7);
    count = 11;
    EXPECT_THROW(init(small, {10, 20}, count), std::out_of_range);
    EXPECT_EQ(small, values(10, -7));

    for (const size_range& bad : {size_range{20, 10}, size_range{1, max_count + 1}}) {
        values a;
        count = 0;
        EXPECT_THROW(init(a, bad, count), std::out_of_range);
        EXPECT_TRUE(a.empty());
    }
}

} // namespace
