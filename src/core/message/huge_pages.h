#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

// Large buffers that are filled once and read through (a whole file, the line tables of a comparison) are
// asked for in huge pages where the system gives them on request: a hundred megabytes in 4 KiB pages costs
// some twenty-five thousand page faults, which take longer than the work done on the bytes.
inline constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;

// Advises the kernel to back the whole huge pages inside [data, data + size) with huge pages. Untouched
// memory only gains from it; it is a hint, and no data changes.
inline void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] size_t size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (size < HUGE_PAGE_SIZE)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE_SIZE - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// A standard allocator whose allocations of a megabyte and more are aligned to huge pages and advised as
// above (a huge page is cleared in a quarter of the time of as many small ones); smaller ones are ordinary.
template <typename T>
struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = count * sizeof(T);
        if (bytes < LARGE)
            return static_cast<T*>(::operator new(bytes));
        void* data = ::operator new(bytes, std::align_val_t(HUGE_PAGE_SIZE));
        advise_huge_pages(data, bytes);
        return static_cast<T*>(data);
    }

    void deallocate(T* data, size_t count) noexcept
    {
        if (count * sizeof(T) < LARGE)
            ::operator delete(data);
        else
            ::operator delete(data, std::align_val_t(HUGE_PAGE_SIZE));
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static constexpr size_t LARGE = HUGE_PAGE_SIZE / 2;
};
