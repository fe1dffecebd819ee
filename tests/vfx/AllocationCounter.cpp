#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace VFXTest {

// Allocation counting. Under AddressSanitizer every malloc (and so every
// operator new) reaches the sanitizer's hooks; otherwise operator new is
// counted through the replacements below.
namespace {
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

void countAllocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Lets tests see how the engine handles allocations that cannot be satisfied:
// anything above 64 MB fails instead of stopping the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
    void (*)(const volatile void*));
namespace {
void mallocHook(const volatile void*, std::size_t)
{
    countAllocation();
}
void freeHook(const volatile void*) {}
[[maybe_unused]] const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook) != 0;
} // namespace
#else
#if defined(__SANITIZE_THREAD__)
// Lets tests see how the engine handles allocations that cannot be satisfied.
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
} // namespace VFXTest

void* operator new(std::size_t size)
{
    VFXTest::countAllocation();
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace VFXTest {
#endif

AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

long AllocationCounter::count() const
{
    return allocations.load();
}

} // namespace VFXTest
