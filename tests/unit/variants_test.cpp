#include "bench/variants/tasks.hpp"
#include "fixtures/sort_fixtures.hpp"
#include "sorting/karvex"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace {

using values = std::vector<std::int64_t>;
using bench::step_count;

// Just above the task threshold: the first partition's range gets a taskgroup.
constexpr auto above_threshold = static_cast<std::size_t>(karvex_task_threshold) + 1;
constexpr auto above_threshold_value = static_cast<std::int64_t>(above_threshold);

values decreasing(std::size_t n) {
    values a(n);
    for (std::size_t k = 0; k < n; ++k) {
        a[k] = static_cast<std::int64_t>(n - k);
    }
    return a;
}

template <step_count counting>
std::uint64_t sort_variant(values& a, std::ptrdiff_t grain) {
    sort_depth = 12345; // a stale count must not survive
    bench::karvex_variant<counting>(a.data(), a.data() + a.size(), std::less<std::int64_t>{},
                                    grain);
    return sort_depth.load();
}

// The variants exist to be timed against internal::karvex, so they must make
// its partitions exactly: the same array and the same number of steps for
// every grain (0: tasks everywhere; 2: only pairs without tasks; 1000: tasks
// above small ranges; larger than the input: no task at all) and either
// counter, on both sides of the task threshold.  One case an input, so that
// each stays well within the unit tests' timeout.
std::vector<values> karvex_inputs() {
    return {
        {7},
        {1, 1, 2, 3},
        {2, 1},
        {5, 3, 8, 1, 9, 2},
        {4, 4, 1, 4, 9, 4},
        decreasing(3000),
        random_values(5000, 1, 5000, 1),
        random_values(5000, 1, 3, 2),
        random_values(200'000, 1, 200'000, 3),
        random_values(200'000, 1, 100, 4),
        random_values(above_threshold, 1, above_threshold_value, 5),
        random_values(above_threshold, 1, 100, 6),
    };
}

class BenchVariantsOnInput : public testing::TestWithParam<std::size_t> {};

TEST_P(BenchVariantsOnInput, LeaveTheArrayAndDepthOfKarvex) {
    const values input = karvex_inputs().at(GetParam());
    const std::vector<std::ptrdiff_t> grains = {0, 2, 1000, 1 << 30};
    {
        values expected = input;
        internal::karvex(expected.data(), expected.data() + expected.size(),
                         std::less<std::int64_t>{});
        const std::uint64_t expected_depth = sort_depth.load();
        for (const auto grain : grains) {
            values shared = input;
            EXPECT_EQ(sort_variant<step_count::shared_atomic>(shared, grain), expected_depth)
                << input.size() << " elements, grain " << grain;
            EXPECT_EQ(shared, expected) << input.size() << " elements, grain " << grain;
            values local = input;
            EXPECT_EQ(sort_variant<step_count::per_thread>(local, grain), expected_depth)
                << input.size() << " elements, grain " << grain << ", per-thread count";
            EXPECT_EQ(local, expected)
                << input.size() << " elements, grain " << grain << ", per-thread count";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BenchVariantsOnInput,
                         testing::Range(std::size_t{0}, karvex_inputs().size()));

} // namespace
