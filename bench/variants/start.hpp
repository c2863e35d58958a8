// What every variant of internal::karvex in the bench shares: the counter of
// partitioning steps, in either of two designs, and the start-up of a sort.
// The variants make exactly the partitions of qsort3w, and so leave the same
// array and the same sort_depth, but drop a part of its task structure to
// measure what that part costs.  The program itself sorts with
// internal::karvex only.
#pragma once

#include "sorting/karvex"

#include <omp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bench {

// shared_atomic: one relaxed atomic increment of sort_depth per step, as
// qsort3w makes it.  per_thread: every thread counts its steps in a slot of
// its own, and the slots are added into sort_depth once, after the parallel
// region; no cache line is fought over.
enum class step_count { shared_atomic, per_thread };

namespace detail {

struct alignas(64) step_slot {
    std::uint64_t value = 0;
};

// One slot per thread of the team; a team never has more threads than the
// karvex_threads it is asked for.
inline std::array<step_slot, karvex_threads> step_slots;

template <step_count counting>
void count_step() {
    if constexpr (counting == step_count::shared_atomic) {
        sort_depth.fetch_add(1, std::memory_order_relaxed);
    } else {
        // The thread number is read at every step: an untied task may go on
        // on another thread after any task scheduling point.
        step_slots[static_cast<std::size_t>(omp_get_thread_num())].value += 1;
    }
}

// Runs `sort` with the step slots cleared beforehand and added into
// sort_depth afterwards when the steps are counted per thread.
template <step_count counting, class Sort>
void run_counted(Sort sort) {
    if constexpr (counting == step_count::per_thread) {
        for (auto& slot : step_slots) {
            slot.value = 0;
        }
    }
    sort();
    if constexpr (counting == step_count::per_thread) {
        std::uint64_t steps = 0;
        for (const auto& slot : step_slots) {
            steps += slot.value;
        }
        sort_depth.store(steps, std::memory_order_relaxed);
    }
}

} // namespace detail

// The start-up of every variant, as internal::karvex makes it: sort_depth
// cleared, nothing more for a range already in order, and otherwise a team of
// karvex_threads in which one thread runs top(), with the steps counted as
// `counting` says.  top() returns only when its range is in order, or leaves
// the rest to tasks that end by the team's closing barrier.
template <step_count counting, class RandomIt, class Compare, class Top>
void start_variant(RandomIt first, RandomIt last, Compare comp, Top top) {
    sort_depth.store(0, std::memory_order_relaxed);
    std::uint64_t position = 0;
    if (verify_sorted(first, last, position, comp)) {
        return;
    }
    detail::run_counted<counting>([&] {
#pragma omp parallel num_threads(karvex_threads) shared(top)
        {
#pragma omp single nowait
            top();
        }
    });
}

} // namespace bench
