#include "fixtures/sort_fixtures.hpp"
#include "sorting/karvex"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using values = std::vector<std::int64_t>;
constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
constexpr auto highest = std::numeric_limits<std::int64_t>::max();

std::uint64_t karvex_sort(values& a) {
    internal::karvex(a.data(), a.data() + a.size(), std::less<std::int64_t>{});
    return sort_depth.load();
}

// Runs the recursion on a team of exactly `threads` threads, the way
// internal::karvex does on its team of karvex_threads.
std::uint64_t sort_on_team(values& a, int threads) {
    sort_depth = 0;
    int team = 0;
    auto* first = a.data();
    auto* last = a.data() + a.size() - 1;
#pragma omp parallel num_threads(threads) shared(team, first, last)
    {
#pragma omp single nowait
        {
            team = omp_get_num_threads();
            qsort3w(first, last, std::less<std::int64_t>{});
        }
    }
    EXPECT_EQ(team, threads);
    return sort_depth.load();
}

struct small_case {
    values input;
    values sorted;
    std::uint64_t depth;
};

TEST(Karvex, SortsSmallInputsWithTheExpectedDepth) {
    const std::vector<small_case> cases = {
        {{7}, {7}, 0},
        {{1, 2, 2, 3}, {1, 2, 2, 3}, 0},
        {{4, 4, 4, 4, 4}, {4, 4, 4, 4, 4}, 0},
        {{2, 1}, {1, 2}, 1},
        {{3, 1, 2}, {1, 2, 3}, 2},
        {{5, 3, 8, 1, 9, 2}, {1, 2, 3, 5, 8, 9}, 4},
        {{1, 3, 2, 4}, {1, 2, 3, 4}, 3},
        {{4, 4, 1, 4, 9, 4}, {1, 4, 4, 4, 4, 9}, 1},
        {{6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6}, 5},
        {{-5, 3, lowest, highest, 0}, {lowest, -5, 0, 3, highest}, 3},
    };
    for (const auto& c : cases) {
        values a = c.input;
        EXPECT_EQ(karvex_sort(a), c.depth) << ::testing::PrintToString(c.input);
        EXPECT_EQ(a, c.sorted) << ::testing::PrintToString(c.input);
    }
}

TEST(Karvex, DepthIsResetByASortOfAnOrderedRange) {
    values unsorted = {2, 1};
    karvex_sort(unsorted);
    ASSERT_EQ(sort_depth.load(), 1u);
    values ordered = {1, 1, 2};
    EXPECT_EQ(karvex_sort(ordered), 0u);
}

TEST(Karvex, EmptyRangeIsLeftAlone) {
    values none;
    sort_depth = 5;
    internal::karvex(none.data(), none.data(), std::less<std::int64_t>{});
    EXPECT_EQ(sort_depth.load(), 0u);
}

TEST(Karvex, StrictlyDecreasingTakesOneStepPerElementButOne) {
    values a(3000);
    for (std::size_t k = 0; k < a.size(); ++k) {
        a[k] = static_cast<std::int64_t>(a.size() - k);
    }
    EXPECT_EQ(karvex_sort(a), a.size() - 1);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
}

// Random arrays of several sizes and value ranges, one case each, so that a
// hang in one shows by its name within the unit tests' timeout.
struct shape {
    const char* name;
    std::uint32_t seed;
    std::size_t size;
    std::int64_t lo;
    std::int64_t hi;
};

void PrintTo(const shape& s, std::ostream* out) {
    *out << s.name;
}

const shape random_shapes[] = {
    {"Two", 1, 2, 1, 2},
    {"Seventeen", 2, 17, 1, 17},
    {"Thousand", 3, 1000, 1, 1000},
    {"ThousandOfThreeValues", 4, 1000, 1, 3},
    {"Pow2", 5, 65'536, 1, 65'536},
    {"HundredThousandWholeRange", 6, 100'000, lowest, highest},
    {"ThreeHundredThousandOfTenValues", 7, 300'000, 1, 10},
    {"TwoAndAHalfMillion", 8, 2'500'000, 1, 2'500'000},
    {"TwoAndAHalfMillionOfHundredValues", 9, 2'500'000, 1, 100},
};

class RandomArray : public testing::TestWithParam<shape> {};

TEST_P(RandomArray, MatchesStdSortAndTheReferenceModel) {
    const shape& s = GetParam();
    const values input = random_values(s.size, s.lo, s.hi, s.seed);
    values expected = input;
    const std::uint64_t expected_depth = reference_sort(expected);
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));

    values actual = input;
    EXPECT_EQ(karvex_sort(actual), expected_depth) << "size " << s.size;
    values by_std = input;
    std::sort(by_std.begin(), by_std.end());
    EXPECT_EQ(actual, by_std) << "size " << s.size;
    EXPECT_EQ(actual, expected) << "size " << s.size;
}

INSTANTIATE_TEST_SUITE_P(Karvex, RandomArray, testing::ValuesIn(random_shapes),
                         [](const testing::TestParamInfo<shape>& drawn) {
                             return std::string(drawn.param.name);
                         });

// A range of the threshold's size gets one combined task; one more element
// gets two tasks in a taskgroup.  Both must agree with the model for the
// result and depth, on distinct values and on few; one case each.
class AtTheTaskThreshold : public testing::TestWithParam<std::tuple<std::size_t, std::int64_t>> {};

TEST_P(AtTheTaskThreshold, SortsAsTheModel) {
    const auto threshold = static_cast<std::size_t>(karvex_task_threshold);
    const std::size_t n = threshold + std::get<0>(GetParam());
    const std::int64_t hi =
        std::get<1>(GetParam()) ? std::get<1>(GetParam()) : static_cast<std::int64_t>(n);
    const values input =
        random_values(n, 1, hi, static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(hi));
    values expected = input;
    const auto expected_depth = reference_sort(expected);
    values actual = input;
    EXPECT_EQ(karvex_sort(actual), expected_depth) << n << " values in [1, " << hi << "]";
    EXPECT_EQ(actual, expected) << n << " values in [1, " << hi << "]";
}

// Beyond the threshold by 0 or 1 element; values up to the count (0) or 50.
INSTANTIATE_TEST_SUITE_P(Karvex, AtTheTaskThreshold,
                         testing::Combine(testing::Values(std::size_t{0}, std::size_t{1}),
                                          testing::Values(std::int64_t{0}, std::int64_t{50})),
                         [](const testing::TestParamInfo<AtTheTaskThreshold::ParamType>& drawn) {
                             return std::string(std::get<0>(drawn.param) ? "OneAbove" : "At") +
                                    (std::get<1>(drawn.param) ? "FiftyValues" : "DistinctValues");
                         });

// Whether a range is already in order the moment its qsort3w call returns.
// The call runs on a team of two whose second thread is held away from every
// task scheduling point until the range has been looked at, so that tasks run
// only where the calling thread waits for them.
bool in_order_when_qsort3w_returns(values& a) {
    const int was_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);
    std::atomic<bool> looked{false};
    bool in_order = false;
    int team = 0;
    auto* first = a.data();
    auto* last = a.data() + a.size() - 1;
#pragma omp parallel num_threads(2) shared(looked, in_order, team, first, last)
    {
        if (omp_get_thread_num() == 0) {
            team = omp_get_num_threads();
            qsort3w(first, last, std::less<std::int64_t>{});
            in_order = std::is_sorted(first, last + 1);
            looked.store(true, std::memory_order_release);
        } else {
            // Asleep rather than yielding, so that on a loaded machine it
            // leaves its processor to the calling thread, which does all the
            // work.
            while (!looked.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    omp_set_dynamic(was_dynamic);
    EXPECT_EQ(team, 2);
    return in_order;
}

// A range of more than the threshold splits into two tasks inside a
// taskgroup and is sorted when the call returns; a range of at most the
// threshold has only been partitioned, its one task still pending.  The
// threshold is held as a literal, so that a change of the constant shows
// here.  One case a size, each well within the unit tests' timeout.
constexpr std::size_t threshold_held = 1'000'000;

struct threshold_case {
    const char* name;
    std::size_t n;
    bool sorted_on_return;
};

void PrintTo(const threshold_case& c, std::ostream* out) {
    *out << c.name;
}

class Qsort3w : public testing::TestWithParam<threshold_case> {};

TEST_P(Qsort3w, WaitsForItsTasksOnlyAboveTheTaskThreshold) {
    {
        const threshold_case& c = GetParam();
        values a = random_values(c.n, 1, static_cast<std::int64_t>(c.n), 7);
        values expected = a;
        const auto expected_depth = reference_sort(expected);
        sort_depth = 0;
        EXPECT_EQ(in_order_when_qsort3w_returns(a), c.sorted_on_return)
            << c.n << " elements; karvex_task_threshold is " << karvex_task_threshold
            << ", not the threshold_held of tests/unit/sort_test.cpp: change one";
        // Every pending task has ended with the region.
        EXPECT_EQ(a, expected) << c.n << " elements";
        EXPECT_EQ(sort_depth.load(), expected_depth) << c.n << " elements";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Qsort3w,
                         testing::Values(threshold_case{"AtTheThreshold", threshold_held, false},
                                         threshold_case{"OneAbove", threshold_held + 1, true},
                                         threshold_case{"OneBelow", threshold_held - 1, false},
                                         threshold_case{"HalfAbove", threshold_held * 3 / 2, true}),
                         [](const testing::TestParamInfo<threshold_case>& drawn) {
                             return std::string(drawn.param.name);
                         });

// One case a team size: 1, 2 and karvex_threads.
class TeamSize : public testing::TestWithParam<int> {};

TEST_P(TeamSize, ChangesNeitherResultNorDepth) {
    const int threads = GetParam();
    const values input = random_values(1'500'000, 1, 1'500'000, 99);
    values expected = input;
    const auto expected_depth = reference_sort(expected);
    values a = input;
    EXPECT_EQ(sort_on_team(a, threads), expected_depth) << threads << " threads";
    EXPECT_EQ(a, expected) << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Karvex, TeamSize, testing::Values(1, 2, karvex_threads),
                         [](const testing::TestParamInfo<int>& drawn) {
                             return std::to_string(drawn.param) + "Threads";
                         });

TEST(Karvex, OrdersByTheComparatorAlone) {
    values a = random_values(50'000, -1000, 1000, 7);
    internal::karvex(a.data(), a.data() + a.size(), std::greater<std::int64_t>{});
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), std::greater<std::int64_t>{}));
}

struct verify_case {
    values input;
    bool in_order;
    std::uint64_t position; // the position after the call, which starts at 77
};

TEST(VerifySorted, AnswersAndFailurePositions) {
    constexpr std::uint64_t untouched = 77;
    const std::vector<verify_case> cases = {
        {{}, true, untouched},           {{5}, true, untouched},
        {{1, 1, 1, 1}, true, untouched}, {{lowest, -1, 0, 0, highest}, true, untouched},
        {{2, 1}, false, untouched},     // rejected by the quick test
        {{1, 4, 2}, false, untouched},  // rejected by the quick test
        {{1, 3, 2, 4}, false, 1},       // found by the scan
        {{1, 2, 3, 5, 4}, false, 3},    // first descent at the end
        {{4, 4, 1, 4, 9, 4}, false, 1}, // quick test passes, scan finds it
        {{1, 9, 2, 3, 9, 9}, false, 1}, // the first of several descents
        {{1, 2, 3, 2, 3, 4}, false, 2},
    };
    for (const auto& c : cases) {
        std::uint64_t position = untouched;
        EXPECT_EQ(verify_sorted(c.input.data(), c.input.data() + c.input.size(), position,
                                std::less<std::int64_t>{}),
                  c.in_order)
            << ::testing::PrintToString(c.input);
        EXPECT_EQ(position, c.position) << ::testing::PrintToString(c.input);
    }
}

TEST(VerifySorted, AgreesWithStdIsSortedUntil) {
    std::mt19937 engine(3);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t n = 1 + engine() % 12;
        values a = random_values(n, 1, 4, static_cast<std::uint32_t>(engine()));
        std::uint64_t position = 1000;
        const bool answer =
            verify_sorted(a.data(), a.data() + a.size(), position, std::less<std::int64_t>{});
        const auto descent = std::is_sorted_until(a.begin(), a.end());
        ASSERT_EQ(answer, descent == a.end()) << ::testing::PrintToString(a);
        if (!answer && position != 1000) {
            ASSERT_EQ(position, static_cast<std::uint64_t>(descent - a.begin()) - 1)
                << ::testing::PrintToString(a);
        }
    }
}

} // namespace
