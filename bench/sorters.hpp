// The table of everything karvex-bench times: the one place a sorter is
// named.  The run's context carries it, and bench/report.py takes names and
// kinds from there alone.  A peer is a sort a user could pick instead (the
// first entry, std::sort, is the baseline of every speed-up); a rung is
// internal::karvex (the first rung) or a variant of it that changes one cost
// of its design and keeps its partitions, so that it leaves internal::karvex's
// sort_depth.  A peer a build lacks has an #else branch that names it and
// says why (adding a peer: docs/development.md, "Where a change lands").
#pragma once

#include "bench/variants/tasks.hpp"
#include "sorting/karvex"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef KARVEX_BENCH_TBB
#include <execution>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>
#endif
#if __has_include(<boost/sort/sort.hpp>)
#define KARVEX_BENCH_BOOST
#include <boost/sort/sort.hpp>
#endif
#if defined(__GNUC__) && !defined(__clang__) && __has_include(<parallel/algorithm>)
#define KARVEX_BENCH_GNU_PARALLEL
#include <parallel/algorithm>
#endif
#ifdef KARVEX_BENCH_HIGHWAY
#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>
#endif

namespace bench {

using element = std::int64_t;
using less = std::less<element>;

// Threads given to every peer that takes a count: the team internal::karvex
// asks for.
inline constexpr int peer_threads = karvex_threads;

enum class kind { peer, rung };

struct sorter {
    std::string name;
    std::string display; // in tables and plots, Markdown
    int threads;
    std::string package; // the Debian package, "-" for this project's own code
    std::string about;   // one line for the documents' table of sorters
    std::function<void(element*, element*)> sort; // sorts [first, last)
    kind role = kind::peer;
};

struct sorter_table {
    std::vector<sorter> sorters;
    std::vector<std::string> left_out; // "NAME (REASON)", one a peer this build lacks
};

inline sorter rung(const std::string& name, std::string about,
                   std::function<void(element*, element*)> sort) {
    const std::string display = "`" + name + "`";
    return {name, display, karvex_threads, "-", std::move(about), std::move(sort), kind::rung};
}

template <step_count counting>
std::function<void(element*, element*)> variant(std::ptrdiff_t grain) {
    return [grain](element* first, element* last) {
        karvex_variant<counting>(first, last, less{}, grain);
    };
}

// Every entry this build has, in the order of the tables, and the peers it
// leaves out.
inline sorter_table make_sorter_table() {
    sorter_table t;
    auto& list = t.sorters;
    list.push_back({"std::sort", "`std::sort`", 1, "libstdc++-12-dev", "the baseline",
                    [](element* f, element* l) { std::sort(f, l, less{}); }});
#ifdef KARVEX_BENCH_HIGHWAY
    list.push_back(
        {"hwy::vqsort", "`hwy::Sorter` (Highway's vqsort)", 1, "libhwy-dev",
         "Highway's vectorized quicksort, `hwy::Sorter` with `hwy::SortAscending`, one thread",
         [](element* f, element* l) {
             static const hwy::Sorter vqsort;
             vqsort(f, static_cast<std::size_t>(l - f), hwy::SortAscending());
         }});
#else
    t.left_out.emplace_back("hwy::vqsort (Highway not found at build time: libhwy-dev)");
#endif
    list.push_back(rung("internal::karvex", "the program's sort, `std::less<std::int64_t>`",
                        [](element* f, element* l) { internal::karvex(f, l, less{}); }));
    list.push_back(rung("local-count",
                        "a task for every step, but each thread counts its steps in a slot of its "
                        "own, added into `sort_depth` once after the region",
                        variant<step_count::per_thread>(0)));
    list.push_back(rung("grain-16k+local-count",
                        "and no tasks for ranges of 16384 elements or fewer",
                        variant<step_count::per_thread>(16384)));
    for (const auto& [grain, name] : {std::pair{1024, "1k"}, {16384, "16k"}, {262144, "256k"}}) {
        list.push_back(rung(std::string("grain-") + name,
                            "alone: ranges of at most " + std::to_string(grain) +
                                " elements sorted by the same partition on the thread that "
                                "reaches them, without tasks",
                            variant<step_count::shared_atomic>(grain)));
    }
    list.push_back(rung("karvex-copy",
                        "the bench's copy of the same recursion (`bench/variants/tasks.hpp`), a "
                        "task for every step and the shared counter: a control that the copy "
                        "costs nothing",
                        variant<step_count::shared_atomic>(0)));
#ifdef KARVEX_BENCH_TBB
    // Lets the arena of peer_threads have its workers on a machine with fewer cores.
    static const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<std::size_t>(peer_threads));
    static tbb::task_arena arena(peer_threads);
    list.push_back({"std::sort(par)", "`std::sort(std::execution::par)` (TBB)", peer_threads,
                    "libtbb-dev",
                    "`std::sort(std::execution::par, ...)` on TBB, in a `tbb::task_arena` of the "
                    "team's size",
                    [](element* f, element* l) {
                        arena.execute([=] { std::sort(std::execution::par, f, l, less{}); });
                    }});
    list.push_back({"tbb::parallel_sort", "`tbb::parallel_sort`", peer_threads, "libtbb-dev",
                    "in the same arena", [](element* f, element* l) {
                        arena.execute([=] { tbb::parallel_sort(f, l, less{}); });
                    }});
#else
    for (const char* name : {"std::sort(par)", "tbb::parallel_sort"}) {
        t.left_out.push_back(std::string(name) + " (TBB not found at build time: libtbb-dev)");
    }
#endif
#ifdef KARVEX_BENCH_GNU_PARALLEL
    list.push_back(
        {"__gnu_parallel::sort", "`__gnu_parallel::sort`", peer_threads, "libstdc++-12-dev",
         "GCC's parallel mode, `default_parallel_tag` of the team's size; g++ builds only",
         [](element* f, element* l) {
             __gnu_parallel::sort(f, l, less{}, __gnu_parallel::default_parallel_tag(peer_threads));
         }});
#else
    t.left_out.emplace_back("__gnu_parallel::sort (GCC's parallel mode, built with g++ only)");
#endif
#ifdef KARVEX_BENCH_BOOST
    list.push_back({"boost::block_indirect_sort", "`boost::sort::block_indirect_sort`",
                    peer_threads, "libboost-dev", "Boost.Sort", [](element* f, element* l) {
                        boost::sort::block_indirect_sort(f, l, less{}, peer_threads);
                    }});
    list.push_back({"boost::sample_sort", "`boost::sort::sample_sort`", peer_threads,
                    "libboost-dev", "Boost.Sort", [](element* f, element* l) {
                        boost::sort::sample_sort(f, l, less{}, peer_threads);
                    }});
#else
    for (const char* name : {"boost::block_indirect_sort", "boost::sample_sort"}) {
        t.left_out.push_back(std::string(name) +
                             " (boost/sort not found at build time: libboost-dev)");
    }
#endif
#ifdef KARVEX_BENCH_FAULTY
    // The tests' build only, for the path of a failed check: every peer but
    // the baseline leaves two elements swapped, and a variant leaves one step
    // too many.
    for (auto& s : list) {
        if (s.role == kind::peer && s.name != list.front().name) {
            s.sort = [sort = std::move(s.sort)](element* f, element* l) {
                sort(f, l);
                std::iter_swap(f, l - 1);
            };
        }
    }
    list.push_back(
        rung("faulty-depth", "internal::karvex, then one step more", [](element* f, element* l) {
            internal::karvex(f, l, less{});
            sort_depth.fetch_add(1);
        }));
#endif
    return t;
}

} // namespace bench
