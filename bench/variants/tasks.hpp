// The variants of internal::karvex in the bench: qsort3w with a grain below
// which ranges get no tasks, and with either of two designs of the step
// counter.  They make exactly the partitions of qsort3w, and so leave the
// same array and the same sort_depth, but drop a part of its task structure
// to measure what that part costs.  The program itself sorts with
// internal::karvex only.
#pragma once

#include "sorting/karvex"

#include <omp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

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

// Sorts [first, last] with the same partitions on the calling thread.  It
// recurses into the smaller part and goes on with the larger one, so its stack
// stays logarithmic in the size of the range.
template <step_count counting, class RandomIt, class Compare>
void sort_without_tasks(RandomIt first, RandomIt last, Compare comp) {
    while (first < last) {
        count_step<counting>();
        const auto [lt, gt] = partition3w(first, last, comp);
        if (lt - first < last - gt) {
            if (lt - first > 0) {
                sort_without_tasks<counting>(first, lt - 1, comp);
            }
            first = gt + 1;
        } else {
            if (last - gt > 0) {
                sort_without_tasks<counting>(gt + 1, last, comp);
            }
            if (lt - first == 0) {
                return;
            }
            last = lt - 1;
        }
    }
}

// qsort3w with a grain and a choice of step counter; same contract.  A range
// of at most `grain` elements is sorted, by the same partition, on the thread
// that reaches it, without creating tasks (0 keeps a task for every
// partitioning step, as qsort3w does).  Above the grain the task structure is
// qsort3w's: one combined task for a range of at most karvex_task_threshold
// elements, two tasks in a taskgroup for a larger one.
template <step_count counting, class RandomIt, class Compare>
void qsort3w_variant(RandomIt first, RandomIt last, Compare comp, std::ptrdiff_t grain) {
    if (!(first < last)) {
        return;
    }
    if (last - first < grain) {
        sort_without_tasks<counting>(first, last, comp);
        return;
    }
    count_step<counting>();
    const std::pair<RandomIt, RandomIt> bounds = partition3w(first, last, comp);
    RandomIt lt = bounds.first;
    RandomIt gt = bounds.second;

    if (last - first < karvex_task_threshold) {
        KARVEX_TASK(firstprivate(first, lt, gt, last, comp, grain)) {
            if (lt - first > 0) {
                qsort3w_variant<counting>(first, lt - 1, comp, grain);
            }
            if (last - gt > 0) {
                qsort3w_variant<counting>(gt + 1, last, comp, grain);
            }
        }
    } else {
#pragma omp taskgroup
        {
            KARVEX_TASK(firstprivate(first, lt, comp, grain)) {
                if (lt - first > 0) {
                    qsort3w_variant<counting>(first, lt - 1, comp, grain);
                }
            }
            KARVEX_TASK(firstprivate(gt, last, comp, grain)) {
                if (last - gt > 0) {
                    qsort3w_variant<counting>(gt + 1, last, comp, grain);
                }
            }
        }
    }
}

} // namespace detail

// internal::karvex with a grain and a choice of step counter: the same
// pre-check, the same team of karvex_threads, the same result, and sort_depth
// holds the same count afterwards.
template <step_count counting, class RandomIt, class Compare>
void karvex_variant(RandomIt first, RandomIt last, Compare comp, std::ptrdiff_t grain) {
    sort_depth.store(0, std::memory_order_relaxed);
    std::uint64_t position = 0;
    if (verify_sorted(first, last, position, comp)) {
        return;
    }
    if constexpr (counting == step_count::per_thread) {
        detail::step_slots.fill({});
    }
#pragma omp parallel num_threads(karvex_threads) shared(first, last, comp, grain)
    {
#pragma omp single nowait
        detail::qsort3w_variant<counting>(first, last - 1, comp, grain);
    }
    if constexpr (counting == step_count::per_thread) {
        std::uint64_t steps = 0;
        for (const auto& slot : detail::step_slots) {
            steps += slot.value;
        }
        sort_depth.store(steps, std::memory_order_relaxed);
    }
}

} // namespace bench
