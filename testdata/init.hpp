// Random test data: arrays of a requested or random size, filled in parallel
// with values drawn uniformly from [1, N].
#pragma once

#include "testdata/element_array.hpp"

#include <cstdint>
#include <utility>

// The largest count the generator serves: the count is also the upper bound
// of the values, which the value distribution takes as a 32-bit signed int.
inline constexpr std::uint64_t max_count = 2'147'483'647;

// Sizes an empty array to count elements (to a count drawn from
// [size_range.first, size_range.second] when count is 0, stored back into
// count) and fills it with values in [1, count].  A count above max_count, or
// one larger than a non-empty array it was given, is refused with
// std::out_of_range before anything is allocated or written.
void init(element_array& array, const std::pair<std::uint64_t, std::uint64_t>& size_range,
          std::uint64_t& count);
