// karvex-bench: times internal::karvex, the variants that measure the cost of
// its design, std::sort and the parallel sorts packaged for Debian side by
// side on the same inputs, with Google Benchmark.
//
//   karvex-bench [--sizes N,...] [--values uniform,few] [--runs R] [--grains G,...]
//                [--combined-grain G] [Google Benchmark's --benchmark_* flags]
//
// One benchmark for each kind of values, size and sorter, named
// VALUES/SIZE/SORTER, registered with Google Benchmark, which filters, lists,
// repeats, interleaves and reports them.  This file adds what it lacks: each
// input is made once, at its first use, and kept for the run; each
// repetition sorts a fresh copy of it (the copy is not timed: the time is the
// sort's alone, taken by hand), and its result is checked outside the timing
// (the variants of internal::karvex must also leave its sort_depth); a failed
// check fails the run.
#include "bench/variants/tasks.hpp"
#include "bench/variants/team.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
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
    std::vector<std::string> values{"uniform", "few"};
    std::optional<int> runs;
    std::vector<std::uint64_t> grains{1024, 16384, 262144};
    std::uint64_t combined_grain = 16384;
    std::string out; // --benchmark_out, checked once the run has written it
};

// The default number of repetitions: 5, and 3 from 100M elements on.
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
    const std::string combined = "grain-" + grain_name(o.combined_grain) + "+local-count";
    list.push_back({combined, variant<step_count::per_thread>(o.combined_grain), true});
    list.push_back(
        {combined + "+team-top",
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
#ifdef KARVEX_BENCH_FAULTY
    // The tests' build only: a sorter that leaves two elements swapped, and a
    // variant that leaves one step too many, for the path of a failed check.
    list.push_back({"faulty-order",
                    [](element* f, element* l) {
                        std::sort(f, l, less{});
                        std::iter_swap(f, l - 1);
                    },
                    false});
    list.push_back({"faulty-depth",
                    [](element* f, element* l) {
                        internal::karvex(f, l, less{});
                        sort_depth.fetch_add(1);
                    },
                    true});
#endif
    return list;
}

std::vector<std::string> left_out() {
    std::vector<std::string> names;
#ifndef KARVEX_BENCH_TBB
    names.push_back("std::sort(par) and tbb::parallel_sort (TBB not found at build time)");
#endif
#ifndef KARVEX_BENCH_GNU_PARALLEL
    names.push_back("__gnu_parallel::sort (GCC's parallel mode, built with g++ only)");
#endif
#ifndef KARVEX_BENCH_BOOST
    names.push_back("the boost sorts (boost/sort not found at build time)");
#endif
    return names;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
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
chain_figures top_partition_chain(element* first, element* last) {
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

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// A fingerprint of the values of a range, whatever their order: the sum of a
// mix of each value.  The mix is a bijection on 64 bits, so an array that has
// one value in place of another never passes; two changes that cancel out
// pass with a chance of about 2^-64.
std::uint64_t fingerprint(const element* first, const element* last) {
    std::uint64_t sum = 0;
    for (; first != last; ++first) {
        auto z = static_cast<std::uint64_t>(*first) + 0x9e3779b97f4a7c15U;
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9U;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebU;
        sum += z ^ (z >> 31U);
    }
    return sum;
}

// One input of a kind and size: the array every repetition copies, the
// fingerprint of its values and the sort_depth internal::karvex leaves on it.
// A result is right when it is in order and has the input's fingerprint,
// that is, when it is the array std::sort leaves.
struct input_set {
    element_array input;
    std::uint64_t fingerprint = 0;
    std::uint64_t depth = 0;
};

// The inputs made so far, and the one array the sorters work on, as large as
// the largest of them.  Google Benchmark interleaves the repetitions of all
// the benchmarks, so every input is kept until the end of the run.
std::map<std::pair<std::string, std::uint64_t>, input_set> inputs;
element_array work;

void warm_up(const std::vector<sorter>& sorters);

// The input of a kind and size, made at its first use; the first one also
// warms up every sorter.
const input_set& input_for(const std::vector<sorter>& sorters, const std::string& values,
                           std::uint64_t n) {
    const auto key = std::make_pair(values, n);
    if (const auto found = inputs.find(key); found != inputs.end()) {
        return found->second;
    }
    if (inputs.empty()) {
        warm_up(sorters);
    }
    input_set set{make_input(values, n), 0, 0};
    set.fingerprint = fingerprint(set.input.data(), set.input.data() + n);
    if (work.size() < n) {
        work.resize(n);
    }
    std::copy(set.input.begin(), set.input.end(), work.begin());
    internal::karvex(work.data(), work.data() + n, less{});
    set.depth = sort_depth.load();
    return inputs.emplace(key, std::move(set)).first->second;
}

// The array a repetition works on: a fresh copy of the input.
element* fresh_copy(const input_set& set) {
    std::copy(set.input.begin(), set.input.end(), work.begin());
    return work.data();
}

// Names of the benchmarks whose check failed, with what was wrong, once each.
std::vector<std::string> failures;

// Times `s` on one fresh copy of the input per repetition, then checks what it
// left.
void time_sorter(benchmark::State& state, const sorter& s, const input_set& set,
                 const std::string& name) {
    element* const first = fresh_copy(set);
    element* const last = first + set.input.size();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.sort(first, last);
        state.SetIterationTime(seconds_since(start));
    }
    std::string wrong;
    if (!std::is_sorted(first, last, less{}) || fingerprint(first, last) != set.fingerprint) {
        wrong = s.name + " left an array that differs from std::sort's";
    } else if (s.leaves_depth && sort_depth.load() != set.depth) {
        wrong = s.name + " left sort_depth " + std::to_string(sort_depth.load()) +
                ", internal::karvex " + std::to_string(set.depth);
    }
    if (!wrong.empty()) {
        if (std::find(failures.begin(), failures.end(), name + ": " + wrong) == failures.end()) {
            failures.push_back(name + ": " + wrong);
        }
        state.SkipWithError(wrong.c_str());
        return;
    }
    state.counters["passed"] = 1;
    if (s.leaves_depth) {
        state.counters["depth"] = static_cast<double>(set.depth);
    }
    state.counters["load"] = load_average();
}

// The probes: the partitions above the task threshold, one thread each (the
// time is their longest chain, sum_ms their sum), and the same partitions
// made by the whole team alone.
void time_top_chain(benchmark::State& state, const input_set& set) {
    element* const first = fresh_copy(set);
    chain_figures figures;
    for (auto _ : state) {
        figures = top_partition_chain(first, first + set.input.size() - 1);
        state.SetIterationTime(figures.longest);
    }
    state.counters["sum_ms"] = figures.total * 1000;
    state.counters["load"] = load_average();
}

void time_team_top(benchmark::State& state, const input_set& set) {
    element* const first = fresh_copy(set);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench::team_top_partitions(first, first + set.input.size(), less{});
        state.SetIterationTime(seconds_since(start));
    }
    state.counters["load"] = load_average();
}

struct probe {
    std::string name;
    void (*time)(benchmark::State&, const input_set&);
};

std::vector<probe> probes_for(std::uint64_t n) {
    // At or below the task threshold there is no partition to probe.
    if (n <= static_cast<std::uint64_t>(karvex_task_threshold)) {
        return {};
    }
    return {{"probe:top-chain", time_top_chain}, {"probe:team-top", time_team_top}};
}

// Registers every benchmark, for each kind of values and size the sorters
// first, then the probes.  Each is one sort (Iterations(1)) per repetition,
// timed by hand.
void register_benchmarks(const options& o, const std::vector<sorter>& sorters) {
    for (const auto& values : o.values) {
        for (const auto n : o.sizes) {
            const std::string prefix = values + "/" + std::to_string(n) + "/";
            const auto add = [&](const std::string& name, auto time) {
                benchmark::RegisterBenchmark((prefix + name).c_str(),
                                             [&sorters, values, n, time](benchmark::State& state) {
                                                 time(state, input_for(sorters, values, n));
                                             })
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Repetitions(runs_for(o, n))
                    ->Unit(benchmark::kMillisecond);
            };
            for (const auto& s : sorters) {
                add(s.name,
                    [&s, name = prefix + s.name](benchmark::State& state, const input_set& set) {
                        time_sorter(state, s, set, name);
                    });
            }
            for (const auto& p : probes_for(n)) {
                add(p.name, p.time);
            }
        }
    }
}

// One sort each on a small array starts the thread pools of the runtimes, so
// that the first repetition does not pay for them.
void warm_up(const std::vector<sorter>& sorters) {
    const element_array input = make_input("uniform", 200'000);
    for (const auto& s : sorters) {
        element_array copy = input;
        s.sort(copy.data(), copy.data() + copy.size());
    }
}

int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    return CPU_COUNT(&set);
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

// The file of the OpenMP runtime this process runs on, whichever omp.h it was
// built with.
std::string openmp_runtime() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) != 0 &&
        info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return "unknown";
}

void add_context(const std::vector<sorter>& sorters) {
    benchmark::AddCustomContext("cores", std::to_string(available_cores()));
    benchmark::AddCustomContext("threads_per_parallel_sort", std::to_string(peer_threads));
    benchmark::AddCustomContext("toolchain", toolchain());
    benchmark::AddCustomContext("openmp_runtime", openmp_runtime());
    benchmark::AddCustomContext("openmp_version", std::to_string(_OPENMP));
    std::string names;
    for (const auto& s : sorters) {
        names += (names.empty() ? "" : ", ") + s.name;
    }
    benchmark::AddCustomContext("sorters", names);
    std::string missing;
    for (const auto& peer : left_out()) {
        missing += (missing.empty() ? "" : "; ") + peer;
    }
    if (!missing.empty()) {
        benchmark::AddCustomContext("left_out", missing);
    }
}

constexpr const char* description =
    "karvex-bench: times internal::karvex, the variants that measure the cost of its design, "
    "std::sort and Debian's parallel sorts on the same inputs, every result checked.  Benchmarks "
    "are named VALUES/SIZE/SORTER (and VALUES/SIZE/probe:top-chain, probe:team-top above 1M); "
    "Google Benchmark runs them, with its flags below (random interleaving and the console's "
    "aggregates are on by default).";

// Parses the bench's own options and checks --benchmark_out_format; the rest
// (Google Benchmark's flags) is left in `rest`.  Ends the process on --help
// (status 0) and on a bad argument (one line, status 2).
options parse(int argc, char** argv, std::vector<std::string>& rest) {
    options o;
    CLI::App app(description, "karvex-bench");
    app.allow_extras();
    app.get_formatter()->column_width(34);
    app.add_option("--sizes", o.sizes,
                   "array sizes, comma-separated (default 1000000,10000000,100000000)")
        ->delimiter(',')
        ->check(CLI::Range(std::uint64_t{1}, max_count));
    app.add_option("--values", o.values,
                   "kinds of values: uniform (in [1, N], as the program draws them), few (in "
                   "[1, 100]); default both")
        ->delimiter(',')
        ->check(CLI::IsMember({"uniform", "few"}));
    app.add_option("--runs", o.runs,
                   "repetitions of every benchmark (default 5, and 3 from 100M elements on)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--grains", o.grains,
                   "grains of the grain-G variants, comma-separated (default 1024,16384,262144)")
        ->delimiter(',')
        ->check(CLI::Range(std::uint64_t{1}, max_count));
    app.add_option("--combined-grain", o.combined_grain,
                   "grain of the variants that also count per thread (default 16384)")
        ->check(CLI::Range(std::uint64_t{1}, max_count));
    app.add_option("--benchmark_out", o.out,
                   "FILE that Google Benchmark writes every repetition to, with the context");
    // bench/report.py reads JSON.
    app.add_option("--benchmark_out_format", "format of that file: json only")
        ->check(CLI::IsMember({"json"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << "\nGoogle Benchmark's flags:\n";
        std::cout.flush();
        benchmark::PrintDefaultHelp();
        std::cout << std::endl;
        std::exit(0);
    } catch (const CLI::ParseError& e) {
        std::cerr << "karvex-bench: " << e.what() << " (see --help)\n";
        std::exit(2);
    }
    rest = app.remaining();
    return o;
}

// Hands Google Benchmark its flags after the bench's defaults, so that a
// flag given later overrides them; false after reporting, on one line, an
// argument that neither knows.
bool initialize_benchmark(const options& o, const std::vector<std::string>& flags, char* program) {
    // Google Benchmark keeps the arguments for the run and the report.
    static std::vector<std::string> args;
    args = {program, "--benchmark_enable_random_interleaving=true",
            "--benchmark_display_aggregates_only=true"};
    if (!o.out.empty()) {
        args.push_back("--benchmark_out=" + o.out);
    }
    args.insert(args.end(), flags.begin(), flags.end());
    static std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    // A flag with a bad value gets a line of its own from the library; it
    // becomes the one line of the error.
    std::ostringstream said;
    auto* const cerr = std::cerr.rdbuf(said.rdbuf());
    benchmark::Initialize(&argc, argv.data());
    std::cerr.rdbuf(cerr);
    if (argc > 1) {
        std::string why = said.str().substr(0, said.str().find('\n'));
        if (why.empty()) {
            why = std::string("unknown argument ") + argv[1];
        }
        std::cerr << "karvex-bench: " << why << " (see --help)\n";
        return false;
    }
    std::cerr << said.str();
    return true;
}

// Google Benchmark writes its file without checking the writes; a file that
// does not end as its JSON ends was cut short.
bool complete(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string end(2, '\0');
    return in.seekg(-2, std::ios::end) && in.read(end.data(), 2) && end == "}\n";
}

int run(int argc, char** argv) {
    std::vector<std::string> rest;
    const options o = parse(argc, argv, rest);
    if (!initialize_benchmark(o, rest, argv[0])) {
        return 2;
    }
    // The OpenMP runtime as the program sets it up for itself.
    configure_openmp_runtime();
#ifdef KARVEX_BENCH_TBB
    // Lets the arena of peer_threads have its workers on a machine with fewer cores.
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(peer_threads));
#endif
    const std::vector<sorter> sorters = all_sorters(o);
    add_context(sorters);
    register_benchmarks(o, sorters);
    // A filter that matches nothing or does not compile has had its line
    // from the library.
    if (benchmark::RunSpecifiedBenchmarks() == 0) {
        return 2;
    }
    benchmark::Shutdown();
    if (!o.out.empty() && !complete(o.out)) {
        std::cerr << "karvex-bench: cannot write " << o.out << "\n";
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "karvex-bench: cannot write the results to standard output\n";
        return 1;
    }
    if (!failures.empty()) {
        for (const auto& failure : failures) {
            std::cerr << "karvex-bench: " << failure << "\n";
        }
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "karvex-bench: " << e.what() << "\n";
        return 1;
    }
}
