// Small inputs for the parallel phases, sized for a run under
// ThreadSanitizer: each test drives every kind of concurrent access the
// phase has (combined tasks, tasks in a taskgroup, the counter, the
// per-thread engines of the fill) while staying fast enough for 2 cores.
#include "fixtures/sort_fixtures.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

using values = std::vector<std::int64_t>;

void expect_sorted_like_the_model(const values& input) {
    values expected = input;
    const std::uint64_t expected_depth = reference_sort(expected);
    values actual = input;
    internal::karvex(actual.data(), actual.data() + actual.size(), std::less<std::int64_t>{});
    EXPECT_EQ(sort_depth.load(), expected_depth) << input.size() << " elements";
    EXPECT_EQ(actual, expected) << input.size() << " elements";
}

TEST(RaceFree, CombinedTasksOnTwelveThreads) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    std::uint32_t seed = 11;
    for (const std::size_t n : {2u, 3u, 64u, 1000u, 20'000u}) {
        expect_sorted_like_the_model(random_values(n, lowest, highest, seed++));
        expect_sorted_like_the_model(random_values(n, 1, 4, seed++));
    }
}

TEST(RaceFree, TasksInATaskgroupAboveTheThreshold) {
    // Just above the threshold: the first partition opens a taskgroup whose
    // two tasks run at the same time on the two halves of the array.
    const auto n = static_cast<std::size_t>(karvex_task_threshold) + 1000;
    expect_sorted_like_the_model(random_values(n, 1, static_cast<std::int64_t>(n), 5));
}

TEST(RaceFree, ParallelFill) {
    element_array a;
    std::uint64_t count = 50'000;
    init(a, {1, 2}, count);
    ASSERT_EQ(a.size(), count);
    EXPECT_TRUE(
        std::all_of(a.begin(), a.end(), [](std::int64_t x) { return x >= 1 && x <= 50'000; }));
}

} // namespace
