// What memory this process may still take, from the kernel's own figures.
#pragma once

#include <cstdint>
#include <string>

// Bytes this process may still allocate and fill before the kernel runs out
// for it: the machine's available memory and free swap (/proc/meminfo), and
// for the memory cgroup the process is in and each of its ancestors, the
// cgroup's limit less what it holds (v2: memory.max and memory.current; v1:
// memory.limit_in_bytes and memory.usage_in_bytes), its inactive page cache
// counted as free, as the kernel reclaims that first.  root is the folder
// that holds proc/ and sys/, "/" for the running system.  A figure that
// cannot be read sets no bound; with none at all, the largest value.
std::uint64_t memory_available(const std::string& root);

// Whether a block of bytes fits into what memory_available("/") leaves, with
// room beside it for what the program needs while it fills and sorts it.
bool fits_in_memory(std::uint64_t bytes);

#if defined(__linux__)
// Bytes of address space this process may still map: its limit (RLIMIT_AS,
// `ulimit -v`) less all it has mapped; the largest value without a limit.
std::uint64_t address_space_available();

// Whether an allocation that maps bytes fits into address_space_available(),
// with room beside it for what the sort's team maps while it sorts.
bool fits_in_address_space(std::uint64_t bytes);
#endif
