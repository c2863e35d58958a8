#include "bench/variants/tasks.hpp"
#include "bench/variants/team.hpp"
#include "fixtures/sort_fixtures.hpp"
#include "sorting/karvex"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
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

values increasing(std::size_t n) {
    values a(n);
    std::iota(a.begin(), a.end(), std::int64_t{-3});
    return a;
}

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// n values drawn from the extremes of 64 bits and a few around zero.
values extremes(std::size_t n, std::uint32_t seed) {
    const values picks = {int64_min, int64_min + 1, -1, 0, 1, int64_max - 1, int64_max};
    values a = random_values(n, 0, static_cast<std::int64_t>(picks.size()) - 1, seed);
    for (auto& x : a) {
        x = picks[static_cast<std::size_t>(x)];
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

// The whole-team partition must leave exactly the array partition3w leaves,
// with the same lt and gt, however the range is cut into counting blocks and
// into stretches of the loop's path (a block or a stretch of one element is
// the finest cut; a stretch longer than the range is the sequential walk), on
// one thread and on a team.
TEST(BenchVariants, TeamPartitionLeavesTheArrayOfPartition3w) {
    const std::vector<values> inputs = {
        {2, 1},
        {1, 2},
        {5, 5},
        {3, 9, 1},
        {4, 4, 1, 4, 9, 4, 4},
        {9, 1, 9, 9, 2, 9, 9, 10, 9},
        increasing(1000),
        decreasing(1000),
        values(777, 42),
        random_values(5000, 1, 5000, 11),
        random_values(5000, 1, 3, 12),
        random_values(4099, int64_min, int64_max, 13),
        extremes(3000, 14),
        {int64_max, int64_min, int64_max, 0, int64_min},
        {int64_min, int64_max, int64_min, 0, int64_max},
        random_values(300'001, 1, 300'001, 15),
        random_values(300'001, 1, 2, 16),
    };
    const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> cuts = {
        {1, 1},
        {1, 3},
        {4, 7},
        {3, 64},
        {256, 1000},
        {256, 1 << 30},
        {bench::detail::team_block, bench::detail::team_segment}};
    for (const auto& input : inputs) {
        values expected = input;
        const auto [lt, gt] =
            partition3w(expected.begin(), expected.end() - 1, std::less<std::int64_t>{});
        const auto expected_bounds = std::pair(lt - expected.begin(), gt - expected.begin());
        for (const auto& cut : cuts) {
            const std::ptrdiff_t block = cut.first;
            const std::ptrdiff_t segment = cut.second;
            if (input.size() > 10'000 && segment < 1000) {
                continue; // the finest cuts are for the small inputs
            }
            for (const bool on_team : {false, true}) {
                values out(input.size(), -7);
                std::pair<std::ptrdiff_t, std::ptrdiff_t> bounds;
                const auto partition = [&] {
                    bounds = bench::detail::team_partition(
                        input.data(), static_cast<std::ptrdiff_t>(input.size()), out.data(),
                        out.data(), std::less<std::int64_t>{}, block, segment);
                };
                if (on_team) {
#pragma omp parallel num_threads(4)
#pragma omp single
                    partition();
                } else {
                    partition();
                }
                const auto where = testing::Message()
                                   << input.size() << " elements, block " << block << ", stretch "
                                   << segment << (on_team ? ", team" : "");
                EXPECT_EQ(bounds, expected_bounds) << where;
                EXPECT_EQ(out, expected) << where;
            }
        }
    }
}

// The equal block may be written back into the source buffer, as the sort
// does when the range's elements are in the array and its parts go to the
// scratch buffer; ranges just above the task threshold, in order and reversed.
TEST(BenchVariants, TeamPartitionWritesTheEqualBlockIntoItsSource) {
    for (const auto& input : {decreasing(above_threshold + 2), increasing(above_threshold + 1),
                              random_values(above_threshold, 1, 5, 21)}) {
        values expected = input;
        partition3w(expected.begin(), expected.end() - 1, std::less<std::int64_t>{});
        values array = input;
        values scratch(input.size(), -7);
        std::pair<std::ptrdiff_t, std::ptrdiff_t> bounds;
#pragma omp parallel num_threads(4)
#pragma omp single
        bounds =
            bench::detail::team_partition(array.data(), static_cast<std::ptrdiff_t>(array.size()),
                                          scratch.data(), array.data(), std::less<std::int64_t>{});
        std::copy(array.begin() + bounds.first, array.begin() + bounds.second + 1,
                  scratch.begin() + bounds.first);
        EXPECT_EQ(scratch, expected) << input.size() << " elements";
    }
}

// The last rung leaves internal::karvex's array and sort_depth, below the task
// threshold (where it is the per-thread, grained variant), just above it, and
// on inputs large enough that the parts of the first partition are partitioned
// by the team again, their elements coming from the scratch buffer; with a
// team share of 3, ranges above the threshold that are back in the array and
// hold at most a third of it are partitioned in place between team partitions.
// One case an input, so that each stays well within the unit tests' timeout.
std::vector<values> team_variant_inputs() {
    return {
        {7},
        {2, 1},
        {5, 3, 8, 1, 9, 2},
        decreasing(3000),
        random_values(200'000, 1, 200'000, 31),
        increasing(above_threshold + 4),
        random_values(above_threshold, 1, above_threshold_value, 32),
        random_values(above_threshold + 1, 1, 100, 33),
        extremes(above_threshold, 34),
        random_values(1'200'000, int64_min, int64_max, 35),
        random_values(3'000'000, 1, 3'000'000, 36),
        random_values(6'000'000, 1, 6'000'000, 37),
    };
}

class TeamVariantOnInput : public testing::TestWithParam<std::size_t> {};

TEST_P(TeamVariantOnInput, LeavesTheArrayAndDepthOfKarvex) {
    const values input = team_variant_inputs().at(GetParam());
    {
        values expected = input;
        internal::karvex(expected.data(), expected.data() + expected.size(),
                         std::less<std::int64_t>{});
        const std::uint64_t expected_depth = sort_depth.load();
        for (const int team_share : {karvex_threads, 3}) {
            values a = input;
            sort_depth = 12345;
            bench::karvex_team_variant(a.data(), a.data() + a.size(), std::less<std::int64_t>{},
                                       16384, team_share);
            EXPECT_EQ(sort_depth.load(), expected_depth)
                << input.size() << " elements, team share " << team_share;
            EXPECT_EQ(a, expected) << input.size() << " elements, team share " << team_share;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TeamVariantOnInput,
                         testing::Range(std::size_t{0}, team_variant_inputs().size()));

} // namespace
