// The teams of the program's parallel regions after its runtime set-up: the
// sort asks for its karvex_threads, and the generator's fill and the sort always
// get teams of one size, so that the runtime never resizes the team it keeps
// between regions.
#include "driver/openmp_runtime.hpp"
#include "sorting/karvex"
#include "testdata/init.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The threads the sort asks for (karvex_threads), held as a literal so that a
// change of the constant shows here.
constexpr int threads_asked = 12;

// The file of the OpenMP runtime the process runs on.
std::string loaded_runtime() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_num_threads), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "an unknown runtime";
    }
    return info.dli_fname;
}

bool on_the_runtime_built_for() {
    return loaded_runtime().find(std::string("/") + KARVEX_OPENMP_RUNTIME + ".so") !=
           std::string::npos;
}

// Why a team has another size than asked: the runtime is not the one the
// build was made for, or the literal differs from the constant.
std::string change_threads_asked() {
    if (!on_the_runtime_built_for()) {
        return "the process runs on " + loaded_runtime() + ", not on the " + KARVEX_OPENMP_RUNTIME +
               " it was built for (test openmp_runtime)";
    }
    return "karvex_threads is not the threads_asked of tests/unit/team_test.cpp: change one";
}

// The largest team any comparison of the last sort ran on.
std::atomic<int> sort_team{0};

struct team_recording_less {
    bool operator()(std::int64_t x, std::int64_t y) const {
        const int team = omp_get_num_threads();
        int seen = sort_team.load(std::memory_order_relaxed);
        while (team > seen && !sort_team.compare_exchange_weak(seen, team)) {
        }
        return x < y;
    }
};

// The team internal::karvex sorts a fresh random array of n elements on.
int team_of_a_sort(std::uint64_t n) {
    element_array a;
    init(a, {n, n}, n);
    sort_team = 0;
    internal::karvex(a.data(), a.data() + a.size(), team_recording_less{});
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    return sort_team.load();
}

// The team of a parallel region that asks for no number of threads, as the
// generator's fill does.
int default_team() {
    int team = 0;
#pragma omp parallel default(none) shared(team)
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    return team;
}

} // namespace

TEST(Teams, RunOnTheRuntimeBuiltFor) {
    EXPECT_TRUE(on_the_runtime_built_for())
        << "runs on " << loaded_runtime() << ", built for " << KARVEX_OPENMP_RUNTIME;
}

TEST(Teams, TheSortGetsTheThreadsItAsksFor) {
    // Without dynamic adjustment the runtime gives exactly what is asked.
    const int was_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);
    EXPECT_EQ(team_of_a_sort(20'000), threads_asked) << change_threads_asked();
    omp_set_dynamic(was_dynamic);
}

TEST(Teams, NoLargerThanTheProcessorsTheProcessMayUseOnLibomp) {
    // libomp forms no team larger than the processors of the process's
    // affinity mask, where more threads would only take turns with the
    // working ones; GNU libgomp always gives the threads asked for.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int processors = CPU_COUNT(&allowed);
    const bool libomp = std::string_view(KARVEX_OPENMP_RUNTIME) == "libomp";
    EXPECT_EQ(team_of_a_sort(20'000), libomp ? std::min(processors, threads_asked) : threads_asked)
        << KARVEX_OPENMP_RUNTIME << " on " << processors << " processors; "
        << change_threads_asked();
}

TEST(Teams, FillAndSortGetTeamsOfOneSize) {
    for (int round = 0; round < 20; ++round) {
        const int fill = default_team();
        const int sort = team_of_a_sort(5'000);
        ASSERT_EQ(fill, sort) << "round " << round;
        ASSERT_GE(sort, 1);
        ASSERT_LE(sort, threads_asked) << change_threads_asked();
    }
}

int main(int argc, char** argv) {
    // With --one-processor the process keeps only the first processor it may
    // run on, before the runtime starts and counts them.
    if (argc > 1 && std::string_view(argv[1]) == "--one-processor") {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
            return 2;
        }
        std::size_t first = 0;
        while (!CPU_ISSET(first, &allowed)) {
            ++first;
        }
        CPU_ZERO(&allowed);
        CPU_SET(first, &allowed);
        if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) {
            return 2;
        }
        --argc;
        ++argv;
    }
    // As the program does, before its first parallel region.
    configure_openmp_runtime();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
