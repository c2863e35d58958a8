#include "testdata/memory.hpp"

#if defined(__linux__)
#include "sorting/karvex"

#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// The number a file starts with; none for "max" (no limit) or no file.
std::optional<std::uint64_t> file_number(const std::string& path) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    if (in >> value) {
        return value;
    }
    return std::nullopt;
}

// In a file of "key value [kB]" lines (/proc/meminfo, memory.stat), the
// value of key in bytes.
std::optional<std::uint64_t> keyed_number(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t value = 0;
        if (fields >> name >> value && name == key) {
            std::string unit;
            fields >> unit;
            return unit == "kB" ? value * 1024 : value;
        }
    }
    return std::nullopt;
}

// What one cgroup's limit leaves, in cgroup v2 or v1.
std::uint64_t cgroup_room(const std::string& folder, bool v2) {
    const auto limit = file_number(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    const auto usage = file_number(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    if (!limit || !usage) {
        return unbounded;
    }
    const std::uint64_t cache =
        keyed_number(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file")
            .value_or(0);
    const std::uint64_t held = *usage - std::min(*usage, cache);
    return *limit - std::min(*limit, held);
}

// The least room of the cgroup at path (as /proc/self/cgroup names it) and
// of its ancestors, in the hierarchy mounted at mount.  A path that is not
// there (a container that mounts its own cgroup as the root) leaves the
// mount itself, which is that cgroup then.
std::uint64_t hierarchy_room(const std::string& mount, std::string path, bool v2) {
    std::uint64_t room = unbounded;
    for (;;) {
        if (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        room = std::min(room, cgroup_room(mount + path, v2));
        if (path.empty()) {
            return room;
        }
        path.erase(path.rfind('/'));
    }
}

// Whether a comma-separated list of controllers names the memory one.
bool names_memory(std::string_view controllers) {
    for (;;) {
        const auto comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        controllers.remove_prefix(comma + 1);
    }
}

bool exists(const std::string& path) {
    return std::ifstream(path).is_open();
}

} // namespace

std::uint64_t memory_available(const std::string& root) {
    std::uint64_t room = unbounded;
    if (const auto available = keyed_number(root + "/proc/meminfo", "MemAvailable:")) {
        room = *available + keyed_number(root + "/proc/meminfo", "SwapFree:").value_or(0);
    }
    // Lines "hierarchy:controllers:path"; cgroup v2's has hierarchy 0 and no
    // controllers, and is mounted at /sys/fs/cgroup or, beside v1's
    // hierarchies, at /sys/fs/cgroup/unified.
    const std::string cgroups = root + "/sys/fs/cgroup";
    std::ifstream membership(root + "/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string_view controllers =
            std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            const bool unified = exists(cgroups + "/cgroup.controllers");
            room =
                std::min(room, hierarchy_room(cgroups + (unified ? "" : "/unified"), path, true));
        } else if (names_memory(controllers)) {
            room = std::min(room, hierarchy_room(cgroups + "/memory", path, false));
        }
    }
    return room;
}

bool fits_in_memory(std::uint64_t bytes) {
    // Beside the array the program needs little more while it fills and
    // sorts it: the page tables, the team's stacks, the sort's tasks.
    constexpr std::uint64_t beside = std::uint64_t{32} << 20;
    const std::uint64_t available = memory_available("/");
    return available >= beside && bytes <= available - beside;
}

#if defined(__linux__)

std::uint64_t address_space_available() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unbounded;
    }
    // The first figure of statm is what the limit is held to: every page
    // the process has mapped, reserved or not.
    const auto pages = file_number("/proc/self/statm");
    if (!pages) {
        return unbounded;
    }
    const std::uint64_t mapped = *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur - std::min<std::uint64_t>(limit.rlim_cur, mapped);
}

bool fits_in_address_space(std::uint64_t bytes) {
    // Beside the block the sort's team maps more while it sorts, and LLVM
    // libomp does not survive that failing (it takes a null pointer for
    // memory): each thread takes the pool of its tasks and taskgroups from
    // malloc when it makes its first one, 1 MiB (libomp's
    // KMP_MALLOC_POOL_INCR) and malloc's header.  Where the thread's arena
    // has that reserved already it costs no address space; the first
    // thread's comes from the program's heap, and a thread whose arena the
    // limit did not let malloc reserve maps its pool on its own, a page more.
    // On a loaded machine a thread has been seen to map a second pool (its
    // tasks wait longer for a thief, so more of them are alive at once), so
    // every thread of the team may map two.  GNU libgomp's tasks come from
    // the same arenas; it reports a failure in its own words.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t team_pools = 2 * karvex_threads * ((std::uint64_t{1} << 20) + page);
    const std::uint64_t available = address_space_available();
    return available >= team_pools && bytes <= available - team_pools;
}

#endif
