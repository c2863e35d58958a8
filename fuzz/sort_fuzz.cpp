// libFuzzer harness on the sort and the order check.
//
// The first byte picks the width of an element (1, 2, 4 or 8 bytes, from its
// two low bits); the bytes after it are read as little-endian signed values
// of that width, at most max_elements of them.  Narrow values map the two
// extremes of their type to the extremes of std::int64_t, so that inputs with
// few distinct values still put the smallest and the largest element in play.
//
// For every input: verify_sorted agrees with std::is_sorted, writes the
// position of the first descent when its quick test passes and leaves the
// position alone when the quick test rejects; internal::karvex gives exactly
// std::sort's order and the sequential model's sort_depth.
#include "fixtures/sort_fixtures.hpp"
#include "sorting/karvex"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace {

using values = std::vector<std::int64_t>;

constexpr std::size_t max_elements = 4096;
constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
constexpr auto highest = std::numeric_limits<std::int64_t>::max();

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sort_fuzz: %s\n", what);
        std::abort();
    }
}

std::int64_t read_value(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < width; ++k) {
        bits |= std::uint64_t{bytes[k]} << (8 * k);
    }
    if (width == 8) {
        return static_cast<std::int64_t>(bits);
    }
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    const auto value = static_cast<std::int64_t>(bits ^ sign) - static_cast<std::int64_t>(sign);
    if (value == -static_cast<std::int64_t>(sign)) {
        return lowest;
    }
    if (value == static_cast<std::int64_t>(sign) - 1) {
        return highest;
    }
    return value;
}

values decode(const std::uint8_t* data, std::size_t size) {
    values a;
    if (size == 0) {
        return a;
    }
    const std::size_t width = std::size_t{1} << (data[0] & 3u);
    const std::size_t n = std::min((size - 1) / width, max_elements);
    a.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        a.push_back(read_value(data + 1 + k * width, width));
    }
    return a;
}

void check_verify_sorted(const values& a) {
    constexpr std::uint64_t untouched = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t position = untouched;
    const bool in_order =
        verify_sorted(a.data(), a.data() + a.size(), position, std::less<std::int64_t>{});
    const auto descent = std::is_sorted_until(a.begin(), a.end());
    require(in_order == (descent == a.end()), "verify_sorted disagrees with std::is_sorted");
    if (in_order) {
        require(position == untouched, "verify_sorted wrote the position of an ordered range");
        return;
    }
    const std::size_t n = a.size();
    const std::size_t mid = n / 2;
    const bool quick_test_rejects = a[mid] < a[0] || a[n - 1] < a[mid];
    if (quick_test_rejects) {
        require(position == untouched, "the quick test rejected but the position was written");
    } else {
        require(position == static_cast<std::uint64_t>(descent - a.begin()) - 1,
                "verify_sorted reported another position than the first descent");
    }
}

void check_sort(const values& input) {
    values expected = input;
    const std::uint64_t expected_depth = reference_sort(expected);
    values by_std = input;
    std::sort(by_std.begin(), by_std.end());
    require(expected == by_std, "the reference model itself does not sort");

    values actual = input;
    internal::karvex(actual.data(), actual.data() + actual.size(), std::less<std::int64_t>{});
    require(actual == by_std, "internal::karvex gave another order than std::sort");
    require(sort_depth.load() == expected_depth,
            "sort_depth differs from the sequential model's count");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const values input = decode(data, size);
    check_verify_sorted(input);
    check_sort(input);
    return 0;
}
