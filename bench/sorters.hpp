// The table of everything karvex-bench times: the one place a sorter is
// named.  Each entry is a benchmark's last name part (VALUES/SIZE/NAME), the
// name the tables and plots show, its kind, its threads and the Debian
// package it comes from; the JSON's context carries the table, and
// bench/report.py takes names and kinds from there alone.
//
// The kinds: a peer is a sort a user could pick instead (the first entry,
// std::sort, is the baseline of every speed-up); a rung is internal::karvex
// (the first rung) or a variant of it that changes one cost of its design
// and keeps its partitions; a probe times a part of the sort alone.
//
// Adding a peer: an entry here under a KARVEX_BENCH_* guard; the guard's
// lookup, with the reason shown when it fails, in bench/CMakeLists.txt, which
// finds the peers' names here; the package on the `bench:` line of
// tools/packages.list.
#pragma once

#include "bench/variants/tasks.hpp"
#include "bench/variants/team.hpp"
#include "sorting/karvex"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef KARVEX_BENCH_TBB
#include <execution>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>
#endif
#ifdef KARVEX_BENCH_BOOST
#include <boost/sort/sort.hpp>
#endif
#ifdef KARVEX_BENCH_GNU_PARALLEL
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

enum class kind { peer, rung, probe };

inline const char* kind_name(kind k) {
    switch (k) {
    case kind::peer:
        return "peer";
    case kind::rung:
        return "rung";
    case kind::probe:
        return "probe";
    }
    return "?";
}

// What a probe adds to its row besides its time, in milliseconds.
using probe_counters = std::vector<std::pair<std::string, double>>;

struct sorter {
    std::string name;
    std::string display; // in tables and plots, Markdown
    kind role;
    int threads;
    std::string package; // the Debian package, "-" for this project's own code
    std::string about;   // one line for the documents' table of sorters
    // A sorter sorts [first, last).
    std::function<void(element*, element*)> sort;
    bool leaves_depth = false; // sets sort_depth, which must equal internal::karvex's
    // A probe times its work on [first, last) itself and returns seconds.
    std::function<double(element*, element*, probe_counters&)> probe;
    std::uint64_t above = 0; // a probe runs on sizes above this only
};

// Grain and counting of the variants, from the bench's options.
struct variant_options {
    std::vector<std::uint64_t> grains;
    std::uint64_t combined_grain;
};

inline std::string grain_name(std::uint64_t grain) {
    if (grain >= 1024 && grain % 1024 == 0) {
        return std::to_string(grain / 1024) + "k";
    }
    return std::to_string(grain);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Figures of the partitions above the task threshold, which every variant
// but the last makes on one thread each: the longest chain of them from the
// first partition down (a part waits for the partition that made it), and
// their sum, in seconds.
struct chain_figures {
    double longest = 0;
    double total = 0;
};

// Partitions [first, last] and its parts while they are above the task
// threshold, exactly as qsort3w does, one after the other on this thread.
inline chain_figures top_partition_chain(element* first, element* last) {
    if (last - first < karvex_task_threshold) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    const auto [lt, gt] = partition3w(first, last, less{});
    const double s = seconds_since(start);
    const chain_figures left =
        lt - first > 0 ? top_partition_chain(first, lt - 1) : chain_figures{};
    const chain_figures right = last - gt > 0 ? top_partition_chain(gt + 1, last) : chain_figures{};
    return {s + std::max(left.longest, right.longest), s + left.total + right.total};
}

template <step_count counting>
std::function<void(element*, element*)> variant(std::uint64_t grain) {
    return [grain](element* first, element* last) {
        karvex_variant<counting>(first, last, less{}, static_cast<std::ptrdiff_t>(grain));
    };
}

inline sorter peer(std::string name, std::string display, int threads, std::string package,
                   std::string about, std::function<void(element*, element*)> sort) {
    return {std::move(name),  std::move(display), kind::peer, threads, std::move(package),
            std::move(about), std::move(sort),    false,      {},      0};
}

inline sorter rung(std::string name, std::string about,
                   std::function<void(element*, element*)> sort) {
    std::string display = "`" + name + "`";
    return {std::move(name),
            std::move(display),
            kind::rung,
            karvex_threads,
            "-",
            std::move(about),
            std::move(sort),
            true,
            {},
            0};
}

inline sorter probe(std::string name, int threads, std::string about,
                    std::function<double(element*, element*, probe_counters&)> time) {
    std::string display = "`" + name + "`";
    return {std::move(name),
            std::move(display),
            kind::probe,
            threads,
            "-",
            std::move(about),
            {},
            false,
            std::move(time),
            static_cast<std::uint64_t>(karvex_task_threshold)};
}

// Every entry this build has, in the order of the tables.
inline std::vector<sorter> sorter_table(const variant_options& o) {
    std::vector<sorter> list;
    list.push_back(peer("std::sort", "`std::sort`", 1, "libstdc++-12-dev", "the baseline",
                        [](element* f, element* l) { std::sort(f, l, less{}); }));
#ifdef KARVEX_BENCH_HIGHWAY
    list.push_back(
        peer("hwy::vqsort", "`hwy::Sorter` (Highway's vqsort)", 1, "libhwy-dev",
             "Highway's vectorized quicksort, `hwy::Sorter` with `hwy::SortAscending`, one thread",
             [](element* f, element* l) {
                 static const hwy::Sorter vqsort;
                 vqsort(f, static_cast<std::size_t>(l - f), hwy::SortAscending());
             }));
#endif
    list.push_back(rung("internal::karvex", "the program's sort, `std::less<std::int64_t>`",
                        [](element* f, element* l) { internal::karvex(f, l, less{}); }));
    const std::string combined = "grain-" + grain_name(o.combined_grain);
    list.push_back(rung("local-count",
                        "a task for every step, but each thread counts its steps in a slot of its "
                        "own, added into `sort_depth` once after the region",
                        variant<step_count::per_thread>(0)));
    list.push_back(rung(combined + "+local-count",
                        "and no tasks for ranges of " + std::to_string(o.combined_grain) +
                            " elements or fewer",
                        variant<step_count::per_thread>(o.combined_grain)));
    list.push_back(rung(combined + "+local-count+team-top",
                        "and the ranges above the task threshold partitioned by the whole team "
                        "(`bench/variants/team.hpp`)",
                        [grain = static_cast<std::ptrdiff_t>(o.combined_grain)](
                            element* f, element* l) { karvex_team_variant(f, l, less{}, grain); }));
    for (const auto grain : o.grains) {
        list.push_back(rung("grain-" + grain_name(grain),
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
    list.push_back(probe("probe:top-chain", 1,
                         "the partitions above the task threshold alone, one after the other on "
                         "one thread: the time is their longest chain from the first partition "
                         "down, `sum_ms` their sum",
                         [](element* f, element* l, probe_counters& counters) {
                             const chain_figures figures = top_partition_chain(f, l - 1);
                             counters = {{"sum_ms", figures.total * 1000}};
                             return figures.longest;
                         }));
    list.push_back(probe("probe:team-top", karvex_threads,
                         "the same partitions made by the whole team, alone",
                         [](element* f, element* l, probe_counters&) {
                             const auto start = std::chrono::steady_clock::now();
                             team_top_partitions(f, l, less{});
                             return seconds_since(start);
                         }));
#ifdef KARVEX_BENCH_TBB
    static tbb::task_arena arena(peer_threads);
    list.push_back(peer("std::sort(par)", "`std::sort(std::execution::par)` (TBB)", peer_threads,
                        "libtbb-dev",
                        "`std::sort(std::execution::par, ...)` on TBB, in a `tbb::task_arena` of "
                        "the team's size",
                        [](element* f, element* l) {
                            arena.execute([=] { std::sort(std::execution::par, f, l, less{}); });
                        }));
    list.push_back(peer("tbb::parallel_sort", "`tbb::parallel_sort`", peer_threads, "libtbb-dev",
                        "in the same arena", [](element* f, element* l) {
                            arena.execute([=] { tbb::parallel_sort(f, l, less{}); });
                        }));
#endif
#ifdef KARVEX_BENCH_GNU_PARALLEL
    list.push_back(peer(
        "__gnu_parallel::sort", "`__gnu_parallel::sort`", peer_threads, "libstdc++-12-dev",
        "GCC's parallel mode, `default_parallel_tag` of the team's size; g++ "
        "builds only",
        [](element* f, element* l) {
            __gnu_parallel::sort(f, l, less{}, __gnu_parallel::default_parallel_tag(peer_threads));
        }));
#endif
#ifdef KARVEX_BENCH_BOOST
    list.push_back(peer("boost::block_indirect_sort", "`boost::sort::block_indirect_sort`",
                        peer_threads, "libboost-dev", "Boost.Sort", [](element* f, element* l) {
                            boost::sort::block_indirect_sort(f, l, less{}, peer_threads);
                        }));
    list.push_back(peer("boost::sample_sort", "`boost::sort::sample_sort`", peer_threads,
                        "libboost-dev", "Boost.Sort", [](element* f, element* l) {
                            boost::sort::sample_sort(f, l, less{}, peer_threads);
                        }));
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
    return list;
}

// One line for each peer this build leaves out, with the reason, as
// bench/CMakeLists.txt found them when it configured the build.
inline std::vector<std::string> left_out() {
    std::vector<std::string> lines;
    const std::string all = KARVEX_BENCH_LEFT_OUT;
    for (std::size_t from = 0; from < all.size();) {
        const std::size_t to = std::min(all.find("; ", from), all.size());
        lines.push_back(all.substr(from, to - from));
        from = to + 2;
    }
    return lines;
}

// What the peers themselves chose at run time, for the run's context.
inline std::vector<std::pair<std::string, std::string>> peer_context() {
    std::vector<std::pair<std::string, std::string>> context;
#ifdef KARVEX_BENCH_HIGHWAY
    // Highway dispatches to the best of its targets that this processor runs.
    const auto targets = hwy::SupportedAndGeneratedTargets();
    if (!targets.empty()) {
        context.emplace_back("highway_target", hwy::TargetName(targets.front()));
    }
#endif
    return context;
}

} // namespace bench
