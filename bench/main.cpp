// karvex-bench: times internal::karvex, the variants that measure the cost of
// its design, std::sort and the parallel sorts packaged for Debian side by
// side, on the same inputs, and writes a table and a CSV file.
//
//   karvex-bench [--sizes 1000000,10000000,100000000] [--runs R] [--values uniform,few]
//                [--grains 1024,16384,262144] [--combined-grain 16384]
//                [--only NAME,NAME] [--probes yes|no] [--csv FILE] [--label TEXT]
//
// Every sorter works on a fresh copy of the input (the copy is not timed) and
// its result is compared with std::sort's outside the timing; the variants of
// internal::karvex must also leave the same sort_depth.  The rounds visit the
// sorters in turn, so that the noise of a shared machine spreads over all of
// them, and the table shows the median of the rounds.
#include "bench/variants.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifdef KARVEX_BENCH_TBB
#include <execution>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>
#endif
#ifdef KARVEX_BENCH_BOOST
#include <boost/sort/sort.hpp>
#endif
#ifdef KARVEX_BENCH_GNU_PARALLEL
#include <parallel/algorithm>
#endif

namespace {

using element = std::int64_t;
using less = std::less<element>;

// Threads given to every peer that takes a count: the team internal::karvex
// asks for.
constexpr int peer_threads = karvex_threads;

struct sorter {
    std::string name;
    std::function<void(element*, element*)> sort;
    bool leaves_depth; // sets sort_depth, which must equal internal::karvex's
};

struct options {
    std::vector<std::uint64_t> sizes{1'000'000, 10'000'000, 100'000'000};
    std::optional<int> runs;
    std::vector<std::string> values{"uniform", "few"};
    std::vector<std::uint64_t> grains{1024, 16384, 262144};
    std::uint64_t combined_grain = 16384;
    std::vector<std::string> only;
    bool probes = true;
    std::string csv = "karvex-bench.csv";
    std::string label;
};

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(text)};
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

std::vector<std::uint64_t> split_counts(std::string_view text) {
    std::vector<std::uint64_t> counts;
    for (const auto& part : split(text)) {
        counts.push_back(std::stoull(part));
    }
    return counts;
}

[[noreturn]] void usage(const char* message) {
    std::cerr << "karvex-bench: " << message << "\n"
              << "usage: karvex-bench [--sizes N,N,...] [--runs R] [--values uniform,few]\n"
              << "                    [--grains G,G,...] [--combined-grain G] [--only NAME,...]\n"
              << "                    [--probes yes|no] [--csv FILE] [--label TEXT]\n";
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    for (int k = 1; k < argc; ++k) {
        const std::string_view flag = argv[k];
        if (k + 1 >= argc) {
            usage("every option takes a value");
        }
        const std::string_view value = argv[++k];
        if (flag == "--sizes") {
            o.sizes = split_counts(value);
        } else if (flag == "--runs") {
            o.runs = std::stoi(std::string(value));
        } else if (flag == "--values") {
            o.values = split(value);
        } else if (flag == "--grains") {
            o.grains = split_counts(value);
        } else if (flag == "--combined-grain") {
            o.combined_grain = std::stoull(std::string(value));
        } else if (flag == "--probes") {
            o.probes = value == "yes";
        } else if (flag == "--only") {
            o.only = split(value);
        } else if (flag == "--csv") {
            o.csv = value;
        } else if (flag == "--label") {
            o.label = value;
        } else {
            usage("unknown option");
        }
    }
    for (const auto& v : o.values) {
        if (v != "uniform" && v != "few") {
            usage("--values takes uniform and few");
        }
    }
    if (o.sizes.empty() || (o.runs && *o.runs < 1)) {
        usage("need at least one size and one run");
    }
    return o;
}

// The default number of rounds: at least 3 at the largest size.
int runs_for(const options& o, std::uint64_t size) {
    if (o.runs) {
        return *o.runs;
    }
    return size >= 100'000'000 ? 3 : 5;
}

std::string grain_name(std::uint64_t grain) {
    if (grain >= 1024 && grain % 1024 == 0) {
        return std::to_string(grain / 1024) + "k";
    }
    return std::to_string(grain);
}

template <bench::step_count counting>
std::function<void(element*, element*)> variant(std::uint64_t grain) {
    return [grain](element* first, element* last) {
        bench::karvex_variant<counting>(first, last, less{}, static_cast<std::ptrdiff_t>(grain));
    };
}

std::vector<sorter> all_sorters(const options& o) {
    using bench::step_count;
    std::vector<sorter> list;
    list.push_back({"std::sort", [](element* f, element* l) { std::sort(f, l, less{}); }, false});
    list.push_back(
        {"internal::karvex", [](element* f, element* l) { internal::karvex(f, l, less{}); }, true});
    list.push_back({"karvex-copy", variant<step_count::shared_atomic>(0), true});
    for (const auto grain : o.grains) {
        list.push_back(
            {"grain-" + grain_name(grain), variant<step_count::shared_atomic>(grain), true});
    }
    list.push_back({"local-count", variant<step_count::per_thread>(0), true});
    list.push_back({"grain-" + grain_name(o.combined_grain) + "+local-count",
                    variant<step_count::per_thread>(o.combined_grain), true});
    list.push_back(
        {"grain-" + grain_name(o.combined_grain) + "+local-count+team-top",
         [grain = static_cast<std::ptrdiff_t>(o.combined_grain)](element* f, element* l) {
             bench::karvex_team_variant(f, l, less{}, grain);
         },
         true});
#ifdef KARVEX_BENCH_TBB
    static tbb::task_arena arena(peer_threads);
    list.push_back({"std::sort(par)",
                    [](element* f, element* l) {
                        arena.execute([=] { std::sort(std::execution::par, f, l, less{}); });
                    },
                    false});
    list.push_back(
        {"tbb::parallel_sort",
         [](element* f, element* l) { arena.execute([=] { tbb::parallel_sort(f, l, less{}); }); },
         false});
#endif
#ifdef KARVEX_BENCH_GNU_PARALLEL
    list.push_back({"__gnu_parallel::sort",
                    [](element* f, element* l) {
                        __gnu_parallel::sort(f, l, less{},
                                             __gnu_parallel::default_parallel_tag(peer_threads));
                    },
                    false});
#endif
#ifdef KARVEX_BENCH_BOOST
    list.push_back({"boost::block_indirect_sort",
                    [](element* f, element* l) {
                        boost::sort::block_indirect_sort(f, l, less{}, peer_threads);
                    },
                    false});
    list.push_back(
        {"boost::sample_sort",
         [](element* f, element* l) { boost::sort::sample_sort(f, l, less{}, peer_threads); },
         false});
#endif
    if (o.only.empty()) {
        return list;
    }
    std::vector<sorter> chosen;
    for (auto& s : list) {
        // std::sort stays: it is the baseline of every speed-up.
        if (s.name == "std::sort" ||
            std::find(o.only.begin(), o.only.end(), s.name) != o.only.end()) {
            chosen.push_back(std::move(s));
        }
    }
    return chosen;
}

// Milliseconds from start to now, with the fraction.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Figures of the partitions above the task threshold, which every variant
// but the last makes on one thread each: the longest chain of them from the
// first partition down (a part waits for the partition that made it), and
// their sum.
struct chain_figures {
    double longest_ms = 0;
    double total_ms = 0;
};

// Partitions [first, last] and its parts while they are above the task
// threshold, exactly as qsort3w does, one after the other on this thread.
chain_figures top_partition_chain(element* first, element* last) {
    if (last - first < karvex_task_threshold) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    const auto [lt, gt] = partition3w(first, last, less{});
    const double ms = ms_since(start);
    const chain_figures left =
        lt - first > 0 ? top_partition_chain(first, lt - 1) : chain_figures{};
    const chain_figures right = last - gt > 0 ? top_partition_chain(gt + 1, last) : chain_figures{};
    return {ms + std::max(left.longest_ms, right.longest_ms), ms + left.total_ms + right.total_ms};
}

// What the rows below the sorters show: named figures in milliseconds, taken
// on a fresh copy of the input in every round.
struct probe {
    std::vector<std::string> names;
    std::function<std::vector<double>(element*, element*)> measure;
};

std::vector<probe> all_probes(const options& o) {
    std::vector<probe> list;
    if (!o.probes) {
        return list;
    }
    list.push_back({{"top-chain (one thread per partition)", "top-sum (one thread per partition)"},
                    [](element* f, element* l) {
                        const chain_figures c = top_partition_chain(f, l - 1);
                        return std::vector<double>{c.longest_ms, c.total_ms};
                    }});
    list.push_back({{"team-top (team partitions alone)"}, [](element* f, element* l) {
                        const auto start = std::chrono::steady_clock::now();
                        bench::team_top_partitions(f, l, less{});
                        return std::vector<double>{ms_since(start)};
                    }});
    return list;
}

void report_left_out() {
#ifndef KARVEX_BENCH_TBB
    std::cout << "left out: std::sort(par) and tbb::parallel_sort (TBB not found at build time)\n";
#endif
#ifndef KARVEX_BENCH_GNU_PARALLEL
    std::cout << "left out: __gnu_parallel::sort (GCC's parallel mode, built with g++ only)\n";
#endif
#ifndef KARVEX_BENCH_BOOST
    std::cout << "left out: boost::block_indirect_sort and boost::sample_sort (boost/sort not "
                 "found at build time)\n";
#endif
}

int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    return CPU_COUNT(&set);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " " + five;
}

std::string toolchain() {
#if defined(__clang__)
    return "clang++ " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "unknown compiler";
#endif
}

// Values in [1, n] exactly as the program's generator draws them, or values in
// [1, 100] with the same engine and distribution.
element_array make_input(const std::string& values, std::uint64_t n) {
    element_array input;
    std::uint64_t count = n;
    if (values == "uniform") {
        init(input, {n, n}, count);
        return input;
    }
    input.resize(n);
    std::mt19937 engine(std::random_device{}());
    std::uniform_int_distribution<std::int32_t> draw(1, 100);
    for (auto& x : input) {
        x = draw(engine);
    }
    return input;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

std::string fixed(double x, int digits) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(digits) << x;
    return out.str();
}

struct outcome {
    std::vector<double> ms;
    std::uint64_t depth = 0;
    bool wrong = false;
};

// One sort each on a small array starts the thread pools of the runtimes, so
// that the first round does not pay for them.
void warm_up(const std::vector<sorter>& sorters) {
    const element_array input = make_input("uniform", 200'000);
    for (const auto& s : sorters) {
        element_array work = input;
        s.sort(work.data(), work.data() + work.size());
    }
}

// One row of the table and of the CSV file.
void report_row(const std::string& name, const std::vector<double>& times, double baseline,
                double karvex_ms, std::uint64_t depth, const std::string& check,
                const std::string& values, std::uint64_t n, const options& o, std::ofstream& csv) {
    const double ms = median(times);
    const double speedup = baseline / ms;
    std::cout << std::left << std::setw(40) << name << std::right << std::setw(12) << fixed(ms, 1)
              << std::setw(11) << fixed(speedup, 2) << "x" << std::setw(13)
              << (karvex_ms > 0 ? fixed(karvex_ms / ms, 2) + "x" : std::string("-")) << "  "
              << check << "\n";
    csv << o.label << ',' << available_cores() << ',' << values << ',' << n << ',' << name << ','
        << times.size() << ',' << fixed(ms, 3) << ','
        << fixed(*std::min_element(times.begin(), times.end()), 3) << ','
        << fixed(*std::max_element(times.begin(), times.end()), 3) << ',' << fixed(speedup, 4)
        << ',' << depth << ',' << check << '\n';
}

// Times every sorter `runs` times on copies of one input, and takes the
// probes' figures in the same rounds; false when a result or a depth differs
// from the reference.
bool bench_one(const std::vector<sorter>& sorters, const std::vector<probe>& probes,
               const std::string& values, std::uint64_t n, int runs, const options& o,
               std::ofstream& csv) {
    const element_array input = make_input(values, n);
    element_array expected = input;
    std::sort(expected.begin(), expected.end(), less{});
    element_array work = input;
    internal::karvex(work.data(), work.data() + work.size(), less{});
    const std::uint64_t expected_depth = sort_depth.load();

    std::vector<outcome> outcomes(sorters.size());
    std::vector<std::vector<std::vector<double>>> figures(probes.size());
    // At or below the task threshold there is no partition for the probes.
    const bool probed = n > static_cast<std::uint64_t>(karvex_task_threshold);
    for (int round = 0; round < runs; ++round) {
        for (std::size_t s = 0; s < sorters.size(); ++s) {
            std::copy(input.begin(), input.end(), work.begin());
            const auto start = std::chrono::steady_clock::now();
            sorters[s].sort(work.data(), work.data() + work.size());
            outcomes[s].ms.push_back(ms_since(start));
            if (sorters[s].leaves_depth) {
                outcomes[s].depth = sort_depth.load();
                outcomes[s].wrong |= outcomes[s].depth != expected_depth;
            }
            outcomes[s].wrong |= work != expected;
        }
        for (std::size_t p = 0; p < probes.size() && probed; ++p) {
            std::copy(input.begin(), input.end(), work.begin());
            const std::vector<double> taken =
                probes[p].measure(work.data(), work.data() + work.size());
            figures[p].resize(taken.size());
            for (std::size_t f = 0; f < taken.size(); ++f) {
                figures[p][f].push_back(taken[f]);
            }
        }
    }

    const double baseline = median(outcomes[0].ms);
    const double karvex_ms =
        sorters.size() > 1 && sorters[1].name == "internal::karvex" ? median(outcomes[1].ms) : 0.0;
    std::cout << "\nvalues in [1, " << (values == "uniform" ? std::string("N") : "100")
              << "], N = " << n << ", median of " << runs << " runs, depth " << expected_depth
              << ", load " << load_average() << "\n";
    std::cout << std::left << std::setw(40) << "sorter" << std::right << std::setw(12) << "ms"
              << std::setw(12) << "speed-up" << std::setw(14) << "vs karvex"
              << "  check\n";
    bool all_right = true;
    for (std::size_t s = 0; s < sorters.size(); ++s) {
        report_row(sorters[s].name, outcomes[s].ms, baseline, karvex_ms,
                   sorters[s].leaves_depth ? outcomes[s].depth : 0,
                   outcomes[s].wrong ? "wrong" : "ok", values, n, o, csv);
        all_right &= !outcomes[s].wrong;
    }
    for (std::size_t p = 0; p < probes.size() && probed; ++p) {
        for (std::size_t f = 0; f < figures[p].size(); ++f) {
            report_row(probes[p].names[f], figures[p][f], baseline, karvex_ms, 0, "-", values, n, o,
                       csv);
        }
    }
    csv.flush();
    std::cout.flush();
    return all_right;
}

} // namespace

int main(int argc, char** argv) {
    // The OpenMP runtime as the program sets it up for itself.
    configure_openmp_runtime();
    const options o = parse(argc, argv);
#ifdef KARVEX_BENCH_TBB
    // Lets the arena of peer_threads have its workers on a machine with fewer cores.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(peer_threads));
#endif
    const std::vector<sorter> sorters = all_sorters(o);
    const std::vector<probe> probes = all_probes(o);
    warm_up(sorters);

    std::cout << "karvex-bench: " << toolchain() << ", OpenMP " << _OPENMP << ", "
              << available_cores() << " cores available, " << peer_threads
              << " threads per parallel sort\n";
    report_left_out();

    std::ofstream csv(o.csv);
    if (!csv) {
        std::cerr << "karvex-bench: cannot write " << o.csv << "\n";
        return 1;
    }
    csv << "label,cores,values,size,sorter,runs,median_ms,min_ms,max_ms,speedup,depth,check\n";

    bool all_right = true;
    for (const auto& values : o.values) {
        for (const auto n : o.sizes) {
            all_right &= bench_one(sorters, probes, values, n, runs_for(o, n), o, csv);
        }
    }
    std::cout << "\nCSV written to " << o.csv << "\n";
    if (!all_right) {
        std::cout << "some sorter left a result or a depth that differs from the reference\n";
        return 1;
    }
    return 0;
}
