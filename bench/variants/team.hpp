// The whole-team partition, and the last rung of the bench's ladder built on
// it: the ranges above the task threshold partitioned by the whole team
// instead of one thread each.
#pragma once

#include "bench/variants/start.hpp"
#include "bench/variants/tasks.hpp"
#include "sorting/karvex"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

// The whole-team partition.  partition3w's loop, with the pivot taken from
// the range's first element, examines every other element once, drawing from
// two streams: the left stream first + 1, first + 2, ... and the right stream
// last, last - 1, ...  It starts with the left stream, goes on with the right
// one after an element that orders after the pivot and with the left one
// after any other, and stops when the two meet.  The elements that order
// before the pivot end up from first upward in the order they were examined,
// those that order after it from last downward, and the pivot's equals in
// between.  So the loop's outcome follows from counts: after the k-th greater
// element of the left stream the loop reads the right stream up to and
// including its k-th element that is not greater.  With per-block counts of
// the range, any point of the loop's path can be found without running the
// loop up to it, and a team of tasks can each run a stretch of the path,
// writing the elements it meets straight to their final places in a second
// buffer.
//
// The equal block is filled with copies of the pivot: the loop would leave
// elements there that are equivalent to it, which for integers under less are
// the same values.
namespace detail {

// Elements per counting block, and per task of the counting pass and of the
// walk along the path.
inline constexpr std::ptrdiff_t team_block = 256;
inline constexpr std::ptrdiff_t team_segment = 256 * 1024;

// The elements after the pivot, base[0, m): the left stream reads them from
// base[0] upward, the right stream from base[m - 1] downward.  less[b] and
// greater[b] count the elements that order before and after the pivot in
// base[0, min(b * block, m)).
template <class T, class Compare>
struct team_streams {
    const T* base;
    std::ptrdiff_t m;
    T pivot;
    Compare comp;
    std::ptrdiff_t block;
    std::vector<std::ptrdiff_t> less;
    std::vector<std::ptrdiff_t> greater;
};

// Where the loop is after examining t elements: j of the left stream and r of
// the right one, whether it reads the right stream next, and how many of the
// examined elements ordered before and after the pivot.
struct team_point {
    std::ptrdiff_t j;
    std::ptrdiff_t r;
    bool from_right;
    std::ptrdiff_t less;
    std::ptrdiff_t greater;
};

// How many elements of base[0, x) satisfy `pred`, from the prefix counts.
template <class T, class Compare, class Pred>
std::ptrdiff_t count_before(const team_streams<T, Compare>& s,
                            const std::vector<std::ptrdiff_t>& prefix, std::ptrdiff_t x,
                            Pred pred) {
    const std::ptrdiff_t b = x / s.block;
    std::ptrdiff_t count = prefix[static_cast<std::size_t>(b)];
    for (std::ptrdiff_t k = b * s.block; k < x; ++k) {
        count += pred(s.base[k]) ? 1 : 0;
    }
    return count;
}

template <class T, class Compare>
std::ptrdiff_t less_before(const team_streams<T, Compare>& s, std::ptrdiff_t x) {
    return count_before(s, s.less, x, [&](const T& v) { return s.comp(v, s.pivot); });
}

template <class T, class Compare>
std::ptrdiff_t greater_before(const team_streams<T, Compare>& s, std::ptrdiff_t x) {
    return count_before(s, s.greater, x, [&](const T& v) { return s.comp(s.pivot, v); });
}

// A length longer than any stream, for a count the right stream never reaches.
inline constexpr std::ptrdiff_t beyond_streams = PTRDIFF_MAX / 4;

// How many elements the right stream has read once it has read k that are not
// greater than the pivot (beyond_streams when it has fewer than k).
template <class T, class Compare>
std::ptrdiff_t right_reach(const team_streams<T, Compare>& s, std::ptrdiff_t k) {
    if (k == 0) {
        return 0;
    }
    const auto total_greater = s.greater.back();
    const auto nb = static_cast<std::ptrdiff_t>(s.greater.size()) - 1;
    // Elements of base[min(b * block, m), m) that are not greater.
    const auto not_greater_from = [&](std::ptrdiff_t b) {
        const std::ptrdiff_t x = std::min(b * s.block, s.m);
        return (s.m - x) - (total_greater - s.greater[static_cast<std::size_t>(b)]);
    };
    if (not_greater_from(0) < k) {
        return beyond_streams;
    }
    // The last block boundary from which k or more are left, then down
    // through the block above it to the k-th from the right.
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = nb; // not_greater_from(nb) == 0 < k
    while (hi - lo > 1) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        (not_greater_from(mid) >= k ? lo : hi) = mid;
    }
    std::ptrdiff_t count = not_greater_from(hi);
    for (std::ptrdiff_t x = std::min(hi * s.block, s.m) - 1;; --x) {
        if (!s.comp(s.pivot, s.base[x]) && ++count == k) {
            return s.m - x;
        }
    }
}

// Elements examined once the left stream's j-th element and the right-stream
// run it starts (if it is greater) have been read.
template <class T, class Compare>
std::ptrdiff_t examined_through(const team_streams<T, Compare>& s, std::ptrdiff_t j,
                                std::ptrdiff_t greater_in_left) {
    return j + right_reach(s, greater_in_left);
}

// The loop's point after t examined elements, 0 <= t <= m: the left stream
// has read the fewest j elements for which examined_through(j) >= t.
template <class T, class Compare>
team_point point_after(const team_streams<T, Compare>& s, std::ptrdiff_t t) {
    const auto nb = static_cast<std::ptrdiff_t>(s.greater.size()) - 1;
    // First over block boundaries, where the left stream's counts are known.
    std::ptrdiff_t lo = -1; // examined_through(boundary lo) < t, or lo == -1
    std::ptrdiff_t hi = nb; // examined_through(m) >= m >= t
    while (hi - lo > 1) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const std::ptrdiff_t j = std::min(mid * s.block, s.m);
        (examined_through(s, j, s.greater[static_cast<std::size_t>(mid)]) >= t ? hi : lo) = mid;
    }
    // Then inside the block ending at boundary hi.
    std::ptrdiff_t jlo = lo < 0 ? -1 : std::min(lo * s.block, s.m);
    std::ptrdiff_t jhi = std::min(hi * s.block, s.m);
    while (jhi - jlo > 1) {
        const std::ptrdiff_t mid = jlo + (jhi - jlo) / 2;
        (examined_through(s, mid, greater_before(s, mid)) >= t ? jhi : jlo) = mid;
    }
    const std::ptrdiff_t j = jhi;
    const std::ptrdiff_t r = t - j;
    const std::ptrdiff_t left_greater = greater_before(s, j);
    const std::ptrdiff_t total_less = s.less.back();
    const std::ptrdiff_t total_greater = s.greater.back();
    return {j, r, r < right_reach(s, left_greater),
            less_before(s, j) + total_less - less_before(s, s.m - r),
            left_greater + total_greater - greater_before(s, s.m - r)};
}

// Runs the loop's path for `count` elements from point p without the loop's
// swaps: an element that orders before the pivot goes to low[p.less + i] as
// the i-th such of the stretch, one that orders after it to high[-(p.greater
// + i)].
template <class T, class Compare>
void walk_path(const team_streams<T, Compare>& s, const team_point& p, std::ptrdiff_t count, T* low,
               T* high) {
    const T* left = s.base + p.j;
    const T* right = s.base + (s.m - 1 - p.r);
    T* to_low = low + p.less;
    T* to_high = high - p.greater;
    bool from_right = p.from_right;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const T x = from_right ? *right-- : *left++;
        if (s.comp(x, s.pivot)) {
            *to_low++ = x;
            from_right = false;
        } else if (s.comp(s.pivot, x)) {
            *to_high-- = x;
            from_right = true;
        } else {
            from_right = false;
        }
    }
}

// Runs body(k) for every k in [0, count) as tasks that any thread of the team
// may run, and returns when all of them have ended.
template <class Body>
void in_team_tasks(std::ptrdiff_t count, Body body) {
#pragma omp taskgroup
    {
        for (std::ptrdiff_t k = 0; k < count; ++k) {
            KARVEX_TASK(firstprivate(k) shared(body))
            body(k);
        }
    }
}

// Partitions src[0, n), n >= 2, around src[0] into dst[0, n) exactly as
// partition3w would leave src, with the equal block written to equal_to
// instead of dst (equal_to may be src).  Returns the offsets lt and gt of
// the equal block.  Inside a parallel region the passes run as tasks that the
// whole team shares; outside one, on the calling thread.
template <class T, class Compare>
std::pair<std::ptrdiff_t, std::ptrdiff_t>
team_partition(const T* src, std::ptrdiff_t n, T* dst, T* equal_to, Compare comp,
               std::ptrdiff_t block = team_block, std::ptrdiff_t segment = team_segment) {
    const std::ptrdiff_t m = n - 1;
    const std::ptrdiff_t nb = (m + block - 1) / block;
    team_streams<T, Compare> s{src + 1,
                               m,
                               src[0],
                               comp,
                               block,
                               std::vector<std::ptrdiff_t>(static_cast<std::size_t>(nb + 1)),
                               std::vector<std::ptrdiff_t>(static_cast<std::size_t>(nb + 1))};
    const std::ptrdiff_t blocks_per_task = std::max<std::ptrdiff_t>(1, segment / block);
    std::ptrdiff_t* less = s.less.data();
    std::ptrdiff_t* greater = s.greater.data();
    in_team_tasks((nb + blocks_per_task - 1) / blocks_per_task, [&](std::ptrdiff_t task) {
        const std::ptrdiff_t first_block = task * blocks_per_task;
        const std::ptrdiff_t end_block = std::min(first_block + blocks_per_task, nb);
        for (std::ptrdiff_t b = first_block; b < end_block; ++b) {
            std::ptrdiff_t lower = 0;
            std::ptrdiff_t upper = 0;
            const std::ptrdiff_t end = std::min((b + 1) * block, m);
            for (std::ptrdiff_t x = b * block; x < end; ++x) {
                lower += s.comp(s.base[x], s.pivot) ? 1 : 0;
                upper += s.comp(s.pivot, s.base[x]) ? 1 : 0;
            }
            less[b + 1] = lower;
            greater[b + 1] = upper;
        }
    });
    for (std::ptrdiff_t b = 0; b < nb; ++b) {
        less[b + 1] += less[b];
        greater[b + 1] += greater[b];
    }
    const std::ptrdiff_t lt = less[nb];
    const std::ptrdiff_t gt = m - greater[nb];
    const std::ptrdiff_t stretches = std::max<std::ptrdiff_t>(1, (m + segment - 1) / segment);
    in_team_tasks(stretches, [&](std::ptrdiff_t k) {
        const std::ptrdiff_t t = k * m / stretches;
        walk_path(s, point_after(s, t), (k + 1) * m / stretches - t, dst, dst + m);
    });
    // Only now: equal_to may be src itself.
    const std::ptrdiff_t equal = gt - lt + 1;
    const std::ptrdiff_t fills = (equal + segment - 1) / segment;
    in_team_tasks(fills, [&](std::ptrdiff_t k) {
        std::fill(equal_to + lt + k * equal / fills, equal_to + lt + (k + 1) * equal / fills,
                  s.pivot);
    });
    return {lt, gt};
}

// Sorts a[lo, hi] (inclusive, not empty), whose elements are in a when
// in_scratch is false and in scratch[lo, hi] otherwise.  A range above the
// task threshold is partitioned by the whole team into the other buffer when
// it has more than team_min elements, which leaves fewer such ranges than
// threads to share them, or when its elements are in the scratch buffer; one
// of at most team_min elements in a by partition3w in place, as qsort3w does.
// A range at or below the threshold is brought back to a and sorted as
// qsort3w_variant sorts it (or, for timing the partitions above the threshold
// alone, left where it is).  Steps are counted per thread.
template <bool sort_small_parts, class T, class Compare>
void team_sort(T* a, T* scratch, std::ptrdiff_t lo, std::ptrdiff_t hi, bool in_scratch,
               Compare comp, std::ptrdiff_t grain, std::ptrdiff_t team_min) {
    if (hi - lo < karvex_task_threshold) {
        if constexpr (sort_small_parts) {
            if (in_scratch) {
                std::copy(scratch + lo, scratch + hi + 1, a + lo);
            }
            qsort3w_variant<step_count::per_thread>(a + lo, a + hi, comp, grain);
        }
        return;
    }
    count_step<step_count::per_thread>();
    std::ptrdiff_t lt = 0;
    std::ptrdiff_t gt = 0;
    bool parts_in_scratch = false;
    if (in_scratch || hi - lo + 1 > team_min) {
        const T* src = in_scratch ? scratch : a;
        T* dst = in_scratch ? a : scratch;
        const auto bounds = team_partition(src + lo, hi - lo + 1, dst + lo, a + lo, comp);
        lt = lo + bounds.first;
        gt = lo + bounds.second;
        parts_in_scratch = !in_scratch;
    } else {
        const auto bounds = partition3w(a + lo, a + hi, comp);
        lt = bounds.first - a;
        gt = bounds.second - a;
    }
#pragma omp taskgroup
    {
        if (lt > lo) {
            KARVEX_TASK(firstprivate(a, scratch, lo, lt, parts_in_scratch, comp, grain, team_min))
            team_sort<sort_small_parts>(a, scratch, lo, lt - 1, parts_in_scratch, comp, grain,
                                        team_min);
        }
        if (gt < hi) {
            KARVEX_TASK(firstprivate(a, scratch, gt, hi, parts_in_scratch, comp, grain, team_min))
            team_sort<sort_small_parts>(a, scratch, gt + 1, hi, parts_in_scratch, comp, grain,
                                        team_min);
        }
    }
}

// team_sort of [first, last), one thread of the team starting it, with a
// scratch buffer of the range's size when it is above the task threshold;
// ranges of more than 1 / team_share of it, or of 1 / (threads of the team)
// when the team is smaller, are partitioned by the team.
template <bool sort_small_parts, class T, class Compare>
void start_team_sort(T* first, T* last, Compare comp, std::ptrdiff_t grain, int team_share) {
    start_variant<step_count::per_thread>(first, last, comp, [&] {
        const std::ptrdiff_t n = last - first;
        // Plain pages, left for the team's tasks to touch first: on this
        // machine a fresh buffer offered for huge pages made the first
        // partition about 1.7 times slower (the kernel compacts memory to
        // back it).
        const auto scratch = std::make_unique_for_overwrite<T[]>(
            static_cast<std::size_t>(n > karvex_task_threshold ? n : 0));
        // The buffer must outlive every task that reads or writes it.
#pragma omp taskgroup
        team_sort<sort_small_parts>(first, scratch.get(), std::ptrdiff_t{0}, n - 1, false, comp,
                                    grain, n / std::min(team_share, omp_get_num_threads()));
    });
}

} // namespace detail

// The last rung: karvex_variant with steps counted per thread, ranges of at
// most `grain` elements sorted without tasks, and every range above the task
// threshold partitioned by the whole team through a scratch buffer of the
// array's size.  The team takes a range that is in the scratch buffer, or
// that holds more than 1 / team_share of the array (1 / threads of the team
// if that is larger): with the default share, only while there are fewer
// such ranges than threads.  The same partitions, the same result and the
// same sort_depth as internal::karvex.
template <class T, class Compare>
void karvex_team_variant(T* first, T* last, Compare comp, std::ptrdiff_t grain,
                         int team_share = karvex_threads) {
    detail::start_team_sort<true>(first, last, comp, grain, team_share);
}

// Only the whole-team partitions of karvex_team_variant, on a range that is
// not in order: what its time above the task threshold is.  The parts at or
// below the threshold are left unsorted, some of them in the scratch buffer.
template <class T, class Compare>
void team_top_partitions(T* first, T* last, Compare comp) {
    detail::start_team_sort<false>(first, last, comp, 0, karvex_threads);
}

} // namespace bench
