// karvex-bench: times the sorters of bench/sorters.hpp on the same inputs, as
// a Google Benchmark program whose flags are all the library's own
// (karvex-bench --help), a benchmark per sorter with the size and the kind of
// values as arguments.  What the library lacks is here: each input is made
// once, at its first use, and kept for the run; each iteration sorts a fresh
// copy of it, and only the sort is timed (manual time); each result is
// checked outside the timing, and a wrong one ends its benchmark with
// SkipWithError and fails the run.
#include "bench/context.hpp"
#include "bench/sorters.hpp"
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

using bench::element;
using bench::less;
using bench::sorter;

// The smallest size is for the bench's own tests; bench/measure.sh times the
// others.
const std::vector<std::int64_t> sizes{100'000, 1'000'000, 10'000'000, 100'000'000};

// Values in [1, n] exactly as the program's generator draws them, or (few)
// values in [1, 100] with the same engine and distribution.
element_array make_input(std::int64_t n, bool few) {
    element_array input;
    auto count = static_cast<std::uint64_t>(n);
    if (!few) {
        init(input, {count, count}, count);
        return input;
    }
    input.resize(count);
    std::mt19937 engine(std::random_device{}());
    std::uniform_int_distribution<std::int32_t> draw(1, 100);
    std::generate(input.begin(), input.end(), [&] { return draw(engine); });
    return input;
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

// One input: the array every iteration copies, the fingerprint of its values
// and the sort_depth internal::karvex leaves on it.  A result is right when it
// is in order and has the input's fingerprint: the array std::sort leaves.
struct input_set {
    element_array input;
    std::uint64_t fingerprint = 0;
    std::uint64_t depth = 0;
};

bench::sorter_table table = bench::make_sorter_table();
std::map<std::pair<std::int64_t, bool>, input_set> inputs;
element_array work; // the one array the sorters work on, as large as the largest input
std::set<std::string> failures;

// The input of a size and kind, made at its first use; the first one also
// warms up every sorter, so that no repetition pays for starting a runtime's
// thread pool.
const input_set& input_for(std::int64_t n, bool few) {
    if (const auto found = inputs.find({n, few}); found != inputs.end()) {
        return found->second;
    }
    if (inputs.empty()) {
        const element_array warm = make_input(200'000, false);
        for (const auto& s : table.sorters) {
            element_array copy = warm;
            s.sort(copy.data(), copy.data() + copy.size());
        }
    }
    input_set set{make_input(n, few), 0, 0};
    set.fingerprint = fingerprint(set.input.data(), set.input.data() + n);
    work.resize(std::max<std::size_t>(work.size(), set.input.size()));
    std::copy(set.input.begin(), set.input.end(), work.begin());
    internal::karvex(work.data(), work.data() + n, less{});
    set.depth = sort_depth.load();
    return inputs.emplace(std::pair{n, few}, std::move(set)).first->second;
}

void time_sorter(benchmark::State& state, const sorter& s) {
    const input_set& set = input_for(state.range(0), state.range(1) != 0);
    element* const first = work.data();
    element* const last = first + set.input.size();
    for (auto _ : state) {
        std::copy(set.input.begin(), set.input.end(), first);
        const auto start = std::chrono::steady_clock::now();
        s.sort(first, last);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::string wrong;
        if (!std::is_sorted(first, last, less{}) || fingerprint(first, last) != set.fingerprint) {
            wrong = s.name + " left an array that differs from std::sort's";
        } else if (s.role == bench::kind::rung && sort_depth.load() != set.depth) {
            wrong = s.name + " left sort_depth " + std::to_string(sort_depth.load()) +
                    ", internal::karvex " + std::to_string(set.depth);
        }
        if (!wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            failures.insert(s.name + "/n:" + std::to_string(state.range(0)) +
                            "/few:" + std::to_string(state.range(1)) + ": " + wrong);
            break;
        }
    }
    if (s.role == bench::kind::rung) {
        state.counters["depth"] = static_cast<double>(set.depth);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    configure_openmp_runtime();
    bench::add_context(table);
    for (const auto& s : table.sorters) {
        benchmark::RegisterBenchmark(s.name.c_str(), time_sorter, s)
            ->ArgsProduct({sizes, {0, 1}})
            ->ArgNames({"n", "few"})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "karvex-bench: cannot write the results to standard output\n";
        return 1;
    }
    for (const auto& failure : failures) {
        std::cerr << "karvex-bench: " << failure << "\n";
    }
    return failures.empty() ? 0 : 1;
}
