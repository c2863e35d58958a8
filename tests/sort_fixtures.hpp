// What the sort's tests and the fuzzer share: the sequential model of the
// sort and random input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// An input already in order is left alone; any other is sorted with the same
// first-element pivot and the same three-way partition, driven by an explicit
// stack, counting every range of two or more elements it partitions.
inline std::uint64_t reference_sort(std::vector<std::int64_t>& a) {
    if (std::is_sorted(a.begin(), a.end())) {
        return 0;
    }
    std::uint64_t steps = 0;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> pending;
    if (a.size() > 1) {
        pending.emplace_back(0, static_cast<std::ptrdiff_t>(a.size()) - 1);
    }
    while (!pending.empty()) {
        const auto [lo, hi] = pending.back();
        pending.pop_back();
        if (lo >= hi) {
            continue;
        }
        ++steps;
        const std::int64_t pivot = a[static_cast<std::size_t>(lo)];
        std::ptrdiff_t lt = lo;
        std::ptrdiff_t i = lo + 1;
        std::ptrdiff_t gt = hi;
        while (i <= gt) {
            auto& x = a[static_cast<std::size_t>(i)];
            if (x < pivot) {
                std::swap(a[static_cast<std::size_t>(lt++)], x);
                ++i;
            } else if (x > pivot) {
                std::swap(x, a[static_cast<std::size_t>(gt--)]);
            } else {
                ++i;
            }
        }
        pending.emplace_back(lo, lt - 1);
        pending.emplace_back(gt + 1, hi);
    }
    return steps;
}

// n values drawn uniformly from [lo, hi], the same for the same seed.
inline std::vector<std::int64_t> random_values(std::size_t n, std::int64_t lo, std::int64_t hi,
                                               std::uint32_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<std::int64_t> dist(lo, hi);
    std::vector<std::int64_t> a(n);
    for (auto& x : a) {
        x = dist(engine);
    }
    return a;
}
