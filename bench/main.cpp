// karvex-bench: times internal::karvex, the variants that measure the cost of
// its design, std::sort and the sorts packaged for Debian side by side on the
// same inputs, with Google Benchmark.
//
//   karvex-bench [--sizes N,...] [--values uniform,few] [--grains G,...]
//                [--combined-grain G] [Google Benchmark's --benchmark_* flags]
//
// One benchmark for each kind of values, size and entry of the table of
// sorters (bench/sorters.hpp), named VALUES/SIZE/NAME, registered with Google
// Benchmark, which filters, lists, repeats, interleaves and reports them.
// This file adds what it lacks: each input is made once, at its first use,
// and kept for the run; each iteration sorts a fresh copy of it (the copy is
// not timed: the time is the sort's alone, taken by hand), and its result is
// checked outside the timing (the variants of internal::karvex must also
// leave its sort_depth); a failed check fails the run.
#include "bench/sorters.hpp"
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef KARVEX_BENCH_TBB
#include <oneapi/tbb/global_control.h>
#endif

namespace {

using bench::element;
using bench::less;
using bench::sorter;

struct options {
    std::vector<std::uint64_t> sizes{1'000'000, 10'000'000, 100'000'000};
    std::vector<std::string> values{"uniform", "few"};
    bench::variant_options variants{{1024, 16384, 262144}, 16384};
    std::string out;                // --benchmark_out, checked once the run has written it
    bool repetitions_given = false; // --benchmark_repetitions
    bool min_time_given = false;    // --benchmark_min_time
    bool list_sorters = false;      // --sorters: print the table of sorters and stop
};

// The repetitions of a benchmark when --benchmark_repetitions is not given:
// fewer from fewer_repetitions_from elements on, where each sort takes long.
constexpr std::uint64_t fewer_repetitions_from = 100'000'000;
int default_repetitions(std::uint64_t size) {
    return size >= fewer_repetitions_from ? 3 : 5;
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

// The machine's load averages over 1, 5 and 15 minutes, as Google Benchmark
// writes them into the context.
std::string load_averages() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    double five = 0;
    double fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "[%g, %g, %g]", one, five, fifteen);
    return text;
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

// The array an iteration works on: a fresh copy of the input.
element* fresh_copy(const input_set& set) {
    std::copy(set.input.begin(), set.input.end(), work.begin());
    return work.data();
}

// Names of the benchmarks whose check failed, with what was wrong, once each.
std::vector<std::string> failures;

// Times `s` on one fresh copy of the input per iteration and checks what it
// left.
void time_sorter(benchmark::State& state, const sorter& s, const input_set& set,
                 const std::string& name) {
    for (auto _ : state) {
        element* const first = fresh_copy(set);
        element* const last = first + set.input.size();
        const auto start = std::chrono::steady_clock::now();
        s.sort(first, last);
        state.SetIterationTime(bench::seconds_since(start));
        std::string wrong;
        if (!std::is_sorted(first, last, less{}) || fingerprint(first, last) != set.fingerprint) {
            wrong = s.name + " left an array that differs from std::sort's";
        } else if (s.leaves_depth && sort_depth.load() != set.depth) {
            wrong = s.name + " left sort_depth " + std::to_string(sort_depth.load()) +
                    ", internal::karvex " + std::to_string(set.depth);
        }
        if (!wrong.empty()) {
            if (std::find(failures.begin(), failures.end(), name + ": " + wrong) ==
                failures.end()) {
                failures.push_back(name + ": " + wrong);
            }
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    if (s.leaves_depth) {
        state.counters["depth"] = static_cast<double>(set.depth);
    }
}

// A probe on a fresh copy of the input per iteration, with its counters
// averaged over the iterations.
void time_probe(benchmark::State& state, const sorter& p, const input_set& set) {
    std::map<std::string, double> totals;
    for (auto _ : state) {
        element* const first = fresh_copy(set);
        bench::probe_counters counters;
        state.SetIterationTime(p.probe(first, first + set.input.size(), counters));
        for (const auto& [name, value] : counters) {
            totals[name] += value;
        }
    }
    for (const auto& [name, total] : totals) {
        state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    }
}

// Registers every benchmark, for each kind of values and size in the order
// of the table, each iteration one sort of a fresh copy, timed by hand.  The
// iterations and repetitions are Google Benchmark's, with the bench's
// defaults only when the flags are not given: one iteration a repetition
// (without --benchmark_min_time) and default_repetitions (without
// --benchmark_repetitions).
void register_benchmarks(const options& o, const std::vector<sorter>& sorters) {
    for (const auto& values : o.values) {
        for (const auto n : o.sizes) {
            for (const auto& s : sorters) {
                if (s.probe && n <= s.above) {
                    continue;
                }
                const std::string name = values + "/" + std::to_string(n) + "/" + s.name;
                auto* const b = benchmark::RegisterBenchmark(
                    name.c_str(), [&sorters, &s, values, n, name](benchmark::State& state) {
                        const input_set& set = input_for(sorters, values, n);
                        if (s.probe) {
                            time_probe(state, s, set);
                        } else {
                            time_sorter(state, s, set, name);
                        }
                    });
                b->UseManualTime()->Unit(benchmark::kMillisecond);
                if (!o.min_time_given) {
                    b->Iterations(1);
                }
                if (!o.repetitions_given) {
                    b->Repetitions(default_repetitions(n));
                }
            }
        }
    }
}

// One sort each on a small array starts the thread pools of the runtimes, so
// that the first repetition does not pay for them.
void warm_up(const std::vector<sorter>& sorters) {
    const element_array input = make_input("uniform", 200'000);
    for (const auto& s : sorters) {
        if (s.sort) {
            element_array copy = input;
            s.sort(copy.data(), copy.data() + copy.size());
        }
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

// `text` as a JSON string.
std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// An entry of the table of sorters as a JSON object, for the context.
std::string json_entry(const sorter& s) {
    return "{\"name\": " + json_string(s.name) + ", \"display\": " + json_string(s.display) +
           ", \"kind\": \"" + bench::kind_name(s.role) +
           "\", \"threads\": " + std::to_string(s.threads) +
           ", \"package\": " + json_string(s.package) + ", \"about\": " + json_string(s.about) +
           "}";
}

// The team that internal::karvex's parallel region gets on this machine, as
// the runtime was set up: fewer than it asks for where the process may run on
// fewer processors and the runtime adjusts its teams.
int karvex_team() {
    int team = 0;
#pragma omp parallel num_threads(karvex_threads)
#pragma omp single
    team = omp_get_num_threads();
    return team;
}

// The peers this build leaves out, as one line of the context.
std::string left_out_line() {
    std::string missing;
    for (const auto& line : bench::left_out()) {
        missing += (missing.empty() ? "" : "; ") + line;
    }
    return missing;
}

// The table of sorters and the peers left out, as one JSON object, for
// bench/report.py --check to hold the committed data to.
void print_sorters(const std::vector<sorter>& sorters) {
    std::cout << "{\"sorters\": [";
    for (std::size_t i = 0; i < sorters.size(); ++i) {
        std::cout << (i == 0 ? "\n  " : ",\n  ") << json_entry(sorters[i]);
    }
    std::cout << "\n], \"left_out\": " << json_string(left_out_line()) << "}\n";
}

void add_context(const std::vector<sorter>& sorters) {
    benchmark::AddCustomContext("cores", std::to_string(available_cores()));
    benchmark::AddCustomContext("threads_per_parallel_sort", std::to_string(bench::peer_threads));
    benchmark::AddCustomContext("karvex_team", std::to_string(karvex_team()));
    benchmark::AddCustomContext("toolchain", toolchain());
    benchmark::AddCustomContext("openmp_runtime", openmp_runtime());
    benchmark::AddCustomContext("openmp_version", std::to_string(_OPENMP));
    // The table, one key an entry (the context is kept in the keys' order).
    for (std::size_t i = 0; i < sorters.size(); ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "sorter_%03zu", i);
        benchmark::AddCustomContext(key, json_entry(sorters[i]));
    }
    for (const auto& [key, value] : bench::peer_context()) {
        benchmark::AddCustomContext(key, value);
    }
    const std::string missing = left_out_line();
    if (!missing.empty()) {
        benchmark::AddCustomContext("left_out", missing);
    }
}

// The head of --help, its figures from the constants that make them.
std::string description() {
    return "karvex-bench: times internal::karvex, the variants that measure the cost of its "
           "design, std::sort and the sorts packaged for Debian on the same inputs, every "
           "result checked.  Benchmarks are named VALUES/SIZE/SORTER (the probes only above " +
           std::to_string(karvex_task_threshold) +
           " elements); Google Benchmark repeats, filters, interleaves and reports them, with "
           "its flags below (random interleaving is on by default; without "
           "--benchmark_min_time, one sort a repetition; without --benchmark_repetitions, " +
           std::to_string(default_repetitions(1)) + " repetitions, and " +
           std::to_string(default_repetitions(fewer_repetitions_from)) + " from " +
           std::to_string(fewer_repetitions_from / 1'000'000) + "M elements on).";
}

// Parses the bench's own options and checks --benchmark_out_format; the rest
// (Google Benchmark's flags) is left in `rest`.  Ends the process on --help
// (status 0) and on a bad argument (one line, status 2).
options parse(int argc, char** argv, std::vector<std::string>& rest) {
    options o;
    CLI::App app(description(), "karvex-bench");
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
    app.add_option("--grains", o.variants.grains,
                   "grains of the grain-G variants, comma-separated (default 1024,16384,262144)")
        ->delimiter(',')
        ->check(CLI::Range(std::uint64_t{1}, max_count));
    app.add_option("--combined-grain", o.variants.combined_grain,
                   "grain of the variants that also count per thread (default 16384)")
        ->check(CLI::Range(std::uint64_t{1}, max_count));
    app.add_flag("--sorters", o.list_sorters,
                 "print the table of sorters and the peers left out, as JSON, and stop");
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
    const auto given = [&rest](const std::string& flag) {
        return std::any_of(rest.begin(), rest.end(), [&flag](const std::string& arg) {
            return arg.rfind(flag + "=", 0) == 0;
        });
    };
    o.repetitions_given = given("--benchmark_repetitions");
    o.min_time_given = given("--benchmark_min_time");
    return o;
}

// Hands Google Benchmark its flags after the bench's defaults, so that a
// flag given later overrides them; false after reporting, on one line, an
// argument that neither knows.
bool initialize_benchmark(const options& o, const std::vector<std::string>& flags, char* program) {
    // Google Benchmark keeps the arguments for the run and the report.
    static std::vector<std::string> args;
    args = {program, "--benchmark_enable_random_interleaving=true"};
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

// Adds the load averages at the end of the run to the context of the file,
// beside Google Benchmark's own of its start ("load_avg"); false when the
// file cannot be read or written.
bool add_end_load(const std::string& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        if (!in) {
            return false;
        }
        text = all.str();
    }
    const std::string start = "\"load_avg\": [";
    const auto at = text.find(start);
    const auto end = at == std::string::npos ? at : text.find("],\n", at);
    if (end == std::string::npos) {
        return false;
    }
    text.insert(end + 3, "    \"load_avg_end\": " + load_averages() + ",\n");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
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
                                    static_cast<std::size_t>(bench::peer_threads));
#endif
    const std::vector<sorter> sorters = bench::sorter_table(o.variants);
    if (o.list_sorters) {
        print_sorters(sorters);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    add_context(sorters);
    register_benchmarks(o, sorters);
    // A filter that matches nothing or does not compile has had its line
    // from the library.
    if (benchmark::RunSpecifiedBenchmarks() == 0) {
        return 2;
    }
    benchmark::Shutdown();
    if (!o.out.empty() && (!complete(o.out) || !add_end_load(o.out))) {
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
