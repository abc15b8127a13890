#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#endif

// Work shared out over threads so that a failure on one of them (memory that ran out, most likely) is thrown
// on the calling thread once all are done, rather than ending the program there, and so that a thread that
// cannot be started (memory or threads are short) leaves its work to the calling thread instead of waiting.

// Under a limit on the address space (ulimit -v), the C library's heap for each further thread reserves 64 MiB
// of it, and a reservation refused is tried again at every allocation, which makes threads near the limit
// crawl: under a limit every thread takes from the one main heap. Called once, before any thread starts.
inline void share_heap_under_address_limit()
{
#if defined(__GLIBC__)
    rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
#endif
}

// The processors this process may run on (a container's or taskset's share), not all the machine has.
inline int available_processors()
{
#if defined(__GLIBC__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
#endif
    return int(std::thread::hardware_concurrency());
}

// A thread for one piece of work that throws nothing, started on another processor than the one this thread
// runs on where the process may use more than one: the system queues a new thread on its creator's processor,
// where it waits (at times for milliseconds) to be moved, so that the two would not yet run side by side.
// Once started, the thread may run on any processor the process may use.
class SideThread
{
public:
    SideThread() = default;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    ~SideThread() { join(); }

    // Starts work(), which must stay alive until join(); false, and no thread, when none can be started.
    template <typename Work>
    bool start(Work& work) noexcept
    {
#if defined(__GLIBC__)
        task = const_cast<void*>(static_cast<const void*>(&work));
        call = [](void* given) { (*static_cast<Work*>(given))(); };
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0)
            return false;
        if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
            cpu_set_t others = allowed;
            const int here = ::sched_getcpu();
            if (here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &others)) {
                CPU_CLR(here, &others);
                placed = CPU_COUNT(&others) > 0
                    && ::pthread_attr_setaffinity_np(&attributes, sizeof(others), &others) == 0;
            }
        }
        started = ::pthread_create(&handle, &attributes, &SideThread::begin, this) == 0;
        ::pthread_attr_destroy(&attributes);
        return started;
#else
        try {
            thread = std::thread([&work] { work(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        return thread.joinable();
#endif
    }

    void join() noexcept
    {
#if defined(__GLIBC__)
        if (started)
            ::pthread_join(handle, nullptr);
        started = false;
#else
        if (thread.joinable())
            thread.join();
#endif
    }

private:
#if defined(__GLIBC__)
    static void* begin(void* self)
    {
        const auto* thread = static_cast<SideThread*>(self);
        if (thread->placed)
            ::sched_setaffinity(0, sizeof(thread->allowed), &thread->allowed);
        thread->call(thread->task);
        return nullptr;
    }

    void* task = nullptr;
    void (*call)(void*) = nullptr;
    cpu_set_t allowed;
    bool placed = false;
    bool started = false;
    pthread_t handle;
#else
    std::thread thread;
#endif
};

// Runs first on a thread of its own and second on this one, and returns once both are done; the first's
// failure is thrown before the second's. Without a thread the two run here one after the other.
template <typename First, typename Second>
void run_side_by_side(First&& first, Second&& second)
{
    std::exception_ptr first_failure;
    const auto other_work = [&first, &first_failure]() noexcept {
        try {
            first();
        } catch (...) {
            first_failure = std::current_exception();
        }
    };
    SideThread other;
    if (!other.start(other_work)) {
        first();
        second();
        return;
    }
    std::exception_ptr second_failure;
    try {
        second();
    } catch (...) {
        second_failure = std::current_exception();
    }
    other.join();
    if (first_failure)
        std::rethrow_exception(first_failure);
    if (second_failure)
        std::rethrow_exception(second_failure);
}

// Runs work(i) for every i below count, on as many threads as the machine has cores, this one among them;
// each i runs once. The failure of the lowest i that failed is thrown once every i is done.
template <typename Work>
void run_each(std::size_t count, Work&& work)
{
    if (count == 0)
        return;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(count);
    const auto take = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(std::min(cores, count) - 1);
        while (helpers.size() + 1 < std::min(cores, count))
            helpers.emplace_back(take);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
        // The threads started so far, and this one, do the work.
    }
    take();
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}
