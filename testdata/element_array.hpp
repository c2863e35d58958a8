// The array every sort of the program works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "testdata/memory.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace element_array_detail {

// Blocks with an alignment beyond what operator new gives; the C runtime of
// Windows has no aligned_alloc and frees such blocks with a call of its own.
inline void* allocate_aligned(std::size_t alignment, std::size_t bytes) {
#if defined(_WIN32)
    return _aligned_malloc(bytes, alignment);
#else
    return std::aligned_alloc(alignment, bytes);
#endif
}

inline void free_aligned(void* block) noexcept {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

} // namespace element_array_detail

// An allocator for arrays of tens of millions of elements.  Large blocks are
// aligned to 2 MiB and offered to the kernel for transparent huge pages, and
// new elements are left for their first writer instead of being zeroed: the
// generator writes every element, so the pages are first touched by the
// threads of its parallel fill rather than by one thread clearing them.
// Being untouched, such a block is only address space when it is handed out,
// and the kernel grants far more of that than it can back: on Linux a large
// block that does not fit into the memory the process may still use is
// refused with std::bad_alloc, as one the system refuses, rather than filled
// until the out-of-memory killer ends the process; so is one that leaves the
// sort's team no address space under the process's limit.
template <class T>
struct array_allocator {
    using value_type = T;

    array_allocator() = default;
    template <class U>
    constexpr array_allocator(const array_allocator<U>&) noexcept {}

    static constexpr std::size_t huge_page = std::size_t{2} << 20;

    T* allocate(std::size_t n) {
        if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{})) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = n * sizeof(T);
        if (bytes < 2 * huge_page) {
            return std::allocator<T>{}.allocate(n);
        }
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
#if defined(__linux__)
        // aligned_alloc maps the block with room to align it in, and keeps
        // it all, with a page for malloc's header.
        const std::size_t mapped =
            rounded + huge_page + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        if (!fits_in_memory(rounded) || !fits_in_address_space(mapped)) {
            throw std::bad_alloc();
        }
#endif
        void* block = element_array_detail::allocate_aligned(huge_page, rounded);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(block, rounded, MADV_HUGEPAGE); // a hint; its result does not matter
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < 2 * huge_page) {
            std::allocator<T>{}.deallocate(p, n);
        } else {
            element_array_detail::free_aligned(p);
        }
    }

    // Value-initialisation (what resize asks for) leaves the element as it is.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend constexpr bool operator==(const array_allocator&, const array_allocator<U>&) noexcept {
        return true;
    }
};

using element_array = std::vector<std::int64_t, array_allocator<std::int64_t>>;
