// The context of a karvex-bench run beside Google Benchmark's own: the
// machine as the sorts see it, and the table of sorters.
#pragma once

#include "bench/sorters.hpp"
#include "sorting/karvex"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <omp.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace bench {

// The team internal::karvex's parallel region gets on this machine, after
// the runtime's set-up: fewer than it asks for where the runtime forms no
// team larger than the processors the process may use.
inline int karvex_team() {
    int team = 0;
#pragma omp parallel num_threads(karvex_threads)
#pragma omp single
    team = omp_get_num_threads();
    return team;
}

// The file of the OpenMP runtime this process runs on, whichever omp.h it was
// built with.
inline std::string openmp_runtime() {
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) != 0;
    return found && info.dli_fname != nullptr ? info.dli_fname : "unknown";
}

// The table of sorters goes in an entry a key, its fields joined by " | ".
inline void add_context(const sorter_table& table) {
    // The processors the process may use, as the runtime counts them.
    benchmark::AddCustomContext("cores", std::to_string(omp_get_num_procs()));
    benchmark::AddCustomContext("threads_per_parallel_sort", std::to_string(peer_threads));
    benchmark::AddCustomContext("karvex_team", std::to_string(karvex_team()));
#if defined(__clang__)
    benchmark::AddCustomContext("toolchain", "clang++ " __clang_version__);
#else
    benchmark::AddCustomContext("toolchain", "g++ " __VERSION__);
#endif
    benchmark::AddCustomContext("openmp_runtime", openmp_runtime());
    benchmark::AddCustomContext("openmp_version", std::to_string(_OPENMP));
#ifdef KARVEX_BENCH_HIGHWAY
    // Highway dispatches to the best of its targets that this processor runs.
    benchmark::AddCustomContext("highway_target",
                                hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()));
#endif
    for (std::size_t i = 0; i < table.sorters.size(); ++i) {
        const sorter& s = table.sorters[i];
        char key[32];
        std::snprintf(key, sizeof key, "sorter_%03zu", i);
        const char* const role = s.role == kind::peer ? "peer" : "rung";
        benchmark::AddCustomContext(key, s.name + " | " + s.display + " | " + role + " | " +
                                             std::to_string(s.threads) + " | " + s.package + " | " +
                                             s.about);
    }
    std::string left_out;
    for (const auto& line : table.left_out) {
        left_out += (left_out.empty() ? "" : "; ") + line;
    }
    if (!left_out.empty()) {
        benchmark::AddCustomContext("left_out", left_out);
    }
}

} // namespace bench
