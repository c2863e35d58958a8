/*
 * Checks the memory figures from two sides. Table cases write small proc and sys trees into a
 * temporary folder and pass that folder to memory_available as its root, so the expected figures
 * don't depend on the machine. The remaining tests ask the running system, where only coarse
 * answers can be foretold, or set a limit themselves. A limit once lowered would stay with the
 * whole process, so that test does its work in a child and reports through the exit code.
 */
#include "testdata/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// 2^63 less 4096. Unlike v2's "max" it reads as a number, so it takes part in the minimum like an
// ordinary limit.
constexpr std::uint64_t no_limit_v1 = 9'223'372'036'854'771'712; // v1's "no limit"

// A /proc and /sys tree of the files given, path below the root and text.
struct tree_case {
    // Serves as gtest's parameter name and as part of the folder name, so it has to be unique and
    // made of letters and digits.
    const char* name;
    // Paths stay relative: with a leading slash, root / path would drop the root and name a file
    // of the real system.
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t expected;
};

std::string meminfo(std::uint64_t available_kib, std::uint64_t swap_free_kib) {
    return "MemTotal:       24678060 kB\nMemFree:         1000 kB\nMemAvailable:   " +
           std::to_string(available_kib) +
           " kB\nSwapTotal:      0 kB\nSwapFree:       " + std::to_string(swap_free_kib) + " kB\n";
}

// More than the cgroups under test leave, so that they decide the result. It has to be defined
// before cases, whose initialiser copies it.
const std::string plenty = meminfo(20 * 1024 * 1024, 0); // 20 GiB

// The least room on the way up wins. V2: /a/b's "max" is no number and sets no bound; /a leaves
// 2048 - (500 - 100) = 1648 MiB. V1: /x leaves 1024 - (324 - 100) = 800 MiB, its cache taken from
// total_inactive_file. /y uses more than its limit, and its room stops at 0 instead of wrapping
// round. The container's path has no files, so the climb ends at the mount with 512 - 12 = 500
// MiB.
const std::vector<tree_case> cases = {
    {"MachineOnlyAvailableAndSwap", {{"proc/meminfo", meminfo(1000, 24)}}, 1024 * 1024},
    {"NothingReadableSetsNoBound", {}, std::numeric_limits<std::uint64_t>::max()},
    {"V2TightestAncestorLessUsageCacheCountedFree",
     {{"proc/meminfo", plenty},
      {"proc/self/cgroup", "0::/a/b\n"},
      {"sys/fs/cgroup/cgroup.controllers", "cpu memory\n"},
      {"sys/fs/cgroup/a/b/memory.max", "max\n"},
      {"sys/fs/cgroup/a/b/memory.current", std::to_string(300 * mib) + "\n"},
      {"sys/fs/cgroup/a/memory.max", std::to_string(2048 * mib) + "\n"},
      {"sys/fs/cgroup/a/memory.current", std::to_string(500 * mib) + "\n"},
      {"sys/fs/cgroup/a/memory.stat",
       "anon 1\nactive_file 7\ninactive_file " + std::to_string(100 * mib) + "\n"}},
     1648 * mib},
    {"V1BesideAnEmptyUnifiedHierarchy",
     {{"proc/meminfo", plenty},
      {"proc/self/cgroup", "4:memory:/x\n1:cpu,cpuacct:/\n0::/\n"},
      {"sys/fs/cgroup/unified/cgroup.procs", ""},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(no_limit_v1) + "\n"},
      {"sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(9000 * mib) + "\n"},
      {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", std::to_string(1024 * mib) + "\n"},
      {"sys/fs/cgroup/memory/x/memory.usage_in_bytes", std::to_string(324 * mib) + "\n"},
      {"sys/fs/cgroup/memory/x/memory.stat",
       "cache 9\ninactive_file 99999999\ntotal_inactive_file " + std::to_string(100 * mib) + "\n"}},
     800 * mib},
    {"V1MemoryAmongOtherControllersUsageAboveTheLimit",
     {{"proc/meminfo", plenty},
      {"proc/self/cgroup", "3:cpu,memory:/y\n"},
      {"sys/fs/cgroup/memory/y/memory.limit_in_bytes", std::to_string(64 * mib) + "\n"},
      {"sys/fs/cgroup/memory/y/memory.usage_in_bytes", std::to_string(65 * mib) + "\n"}},
     0},
    {"ContainerWhoseOwnCgroupIsTheMount",
     {{"proc/meminfo", plenty},
      {"proc/self/cgroup", "0::/system.slice/docker-1.scope\n"},
      {"sys/fs/cgroup/cgroup.controllers", "memory\n"},
      {"sys/fs/cgroup/memory.max", std::to_string(512 * mib) + "\n"},
      {"sys/fs/cgroup/memory.current", std::to_string(12 * mib) + "\n"}},
     500 * mib},
    {"TheMachineTighterThanTheCgroup",
     {{"proc/meminfo", meminfo(100 * 1024, 28 * 1024)},
      {"proc/self/cgroup", "0::/\n"},
      {"sys/fs/cgroup/cgroup.controllers", "memory\n"},
      {"sys/fs/cgroup/memory.max", std::to_string(2048 * mib) + "\n"},
      {"sys/fs/cgroup/memory.current", "0\n"}},
     128 * mib},
};

// gtest names a case by its name, not its bytes.
void PrintTo(const tree_case& c, std::ostream* out) {
    *out << c.name;
}

class MemoryAvailable : public testing::TestWithParam<tree_case> {};

TEST_P(MemoryAvailable, IsTheLeastLeft) {
    const tree_case& c = GetParam();
    // The process id keeps test processes running at the same time apart, the case name the cases
    // within one.
    const auto root = std::filesystem::temp_directory_path() /
                      ("karvex-memory-" + std::to_string(::getpid()) + "-" + c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& [path, text] : c.files) {
        std::filesystem::create_directories((root / path).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // memory_available reads it.
        std::ofstream(root / path) << text;
    }
    const std::uint64_t found = memory_available(root.string());
    std::filesystem::remove_all(root);
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, MemoryAvailable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<tree_case>& tree) {
                             return std::string(tree.param.name);
                         });

TEST(FitsInMemory, TheRunningSystemHoldsASmallBlockButNotAnEndlessOne) {
    // Needs 36 MiB available, as fits_in_memory keeps 32 MiB beside the block.
    EXPECT_TRUE(fits_in_memory(4 * mib));
    // Half the largest value would fit if no figure could be read, so this also shows that some
    // bound was found.
    EXPECT_FALSE(fits_in_memory(std::numeric_limits<std::uint64_t>::max() / 2));
}

// Under a limit 64 MiB above what the process has mapped: the room is
// those 64 MiB to within the pages mapped meanwhile, and the team's room
// beside a block is its 12 task pools of 1 MiB and a page.  In a child, as
// the limit would hold the other tests to it.
// A sanitizer's shadow memory cannot live with an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
// Clang answers through __has_feature; the macros tested above are GCC's.
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST(FitsInAddressSpace, KeepsRoomForTheTeamsTaskPools) {
    if (sanitized) {
        GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
    }
    // The child exits with 0 when both checks hold, 1 when one fails and 2 when the limit cannot
    // be set. The block that must fit is 1 MiB short of the room, to allow for pages mapped
    // between the calls; the one that must not is a byte over, and further mapping only makes it
    // fit less. The literals 24 and 4096 have to agree with 2 * karvex_threads and the page size
    // in fits_in_address_space.
    EXPECT_EXIT(
        {
            rlimit limit{};
            std::ifstream statm("/proc/self/statm");
            std::uint64_t pages = 0;
            statm >> pages;
            const std::uint64_t mapped =
                pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
            limit.rlim_cur = limit.rlim_max = mapped + 64 * mib;
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(2);
            }
            const std::uint64_t available = address_space_available();
            const bool room = available <= 64 * mib && available + mib >= 64 * mib;
            const std::uint64_t pools = 24 * (mib + 4096);
            const bool fits = fits_in_address_space(available - pools - mib) &&
                              !fits_in_address_space(available - pools + 1);
            ::_exit(room && fits ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FitsInAddressSpace, HasNoBoundWithoutALimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    // The soft limit decides, as it does in address_space_available.
    if (limit.rlim_cur != RLIM_INFINITY) {
        GTEST_SKIP() << "the test runs under an address-space limit";
    }
    EXPECT_EQ(address_space_available(), std::numeric_limits<std::uint64_t>::max());
}

} // namespace
