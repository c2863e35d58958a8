// The task and counter variants: qsort3w with a grain below which ranges get
// no tasks, and with either design of the step counter.
#pragma once

#include "bench/variants/start.hpp"
#include "sorting/karvex"

#include <cstddef>
#include <utility>

namespace bench {

namespace detail {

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
    start_variant<counting>(first, last, comp, [&] {
        detail::qsort3w_variant<counting>(first, last - 1, comp, grain);
    });
}

} // namespace bench
