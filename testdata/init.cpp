/*
 * Settles how many elements to serve, then fills that many from the front of the array in an
 * OpenMP parallel loop. The count is checked or drawn first, so a refusal leaves both the array
 * and count as they were. A non-empty array is never resized: only its first count elements are
 * overwritten.
 */
#include "testdata/init.hpp"

#include <omp.h>

#include <random>
#include <stdexcept>
#include <string>

void init(element_array& array, const std::pair<std::uint64_t, std::uint64_t>& size_range,
          std::uint64_t& count) {
    std::random_device device;
    std::mt19937 count_engine(device());

    if (array.empty()) {
        if (count == 0) {
            const auto [lower, upper] = size_range;
            if (lower > upper || upper > max_count) {
                throw std::out_of_range("size range [" + std::to_string(lower) + ", " +
                                        std::to_string(upper) + "] is not within [0, " +
                                        std::to_string(max_count) + "]");
            }
            // The check above ensures what this needs: lower <= upper, and both bounds within a
            // 32-bit signed int.
            std::uniform_int_distribution<std::int32_t> sizes(static_cast<std::int32_t>(lower),
                                                              static_cast<std::int32_t>(upper));
            count = static_cast<std::uint64_t>(sizes(count_engine));
        }
        if (count > max_count) {
            throw std::out_of_range("count " + std::to_string(count) + " exceeds " +
                                    std::to_string(max_count));
        }
        array.resize(count);
    } else if (count > array.size() || count > max_count) {
        throw std::out_of_range("count " + std::to_string(count) + " does not fit an array of " +
                                std::to_string(array.size()) + " elements");
    }

    const std::uint32_t value_seed = device();
    const std::uint64_t n = count;
    // Also reached for a non-empty array with count 0. Going on would build a distribution over
    // [1, 0], which breaks its precondition.
    if (n == 0) {
        return;
    }
    const auto upper = static_cast<std::int32_t>(n);
    std::int64_t* const data = array.data();

    // One engine per thread keeps the fill free of races without serialising
    // it: the first thread draws from the value engine, every other thread
    // from an engine seeded with a fresh value of its own.
#pragma omp parallel default(none) shared(device, value_seed, n, upper, data)
    {
        std::uint32_t seed = value_seed;
        // Calls on the one shared device must not overlap, hence the critical section; thread 0
        // already has value_seed and skips it.
        if (omp_get_thread_num() != 0) {
#pragma omp critical(karvex_seed)
            seed = device();
        }
        std::mt19937 engine(seed);
        std::uniform_int_distribution<std::int32_t> values(1, upper);
#pragma omp for schedule(static)
        for (std::uint64_t k = 0; k < n; ++k) {
            data[k] = values(engine);
        }
    }
}
