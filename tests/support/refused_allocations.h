#pragma once

// Memory that runs out, on cue: while refuse_allocations_above holds a size, every malloc, calloc and realloc
// of more than that many bytes fails as a system out of memory fails it (null, ENOMEM), so operator new and
// Qt's containers throw std::bad_alloc where they would. Small allocations (widgets, events) go on. The C
// library's allocator does the work; include this in one source of a test program only, and not under the
// address sanitizer, whose allocator it would bypass.

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* block, std::size_t size) noexcept;

inline std::atomic<std::size_t> refuse_allocations_above{0}; // 0: nothing is refused

namespace refused_allocations {

inline bool refused(std::size_t size)
{
    const std::size_t limit = refuse_allocations_above.load(std::memory_order_relaxed);
    if (limit == 0 || size <= limit)
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace refused_allocations

extern "C" void* malloc(std::size_t size) noexcept
{
    return refused_allocations::refused(size) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    return count != 0 && refused_allocations::refused(count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept
{
    return refused_allocations::refused(size) ? nullptr : __libc_realloc(block, size);
}

// Refuses what is larger than size while it lives.
class RefusedAllocations
{
public:
    explicit RefusedAllocations(std::size_t size) { refuse_allocations_above = size; }
    ~RefusedAllocations() { refuse_allocations_above = 0; }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};
