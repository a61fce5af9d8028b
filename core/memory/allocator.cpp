#include "core/memory/allocator.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace Processing::QEL::Plugins::Lib::memory {
namespace {

// A block begins with its size. The bytes just before the address handed out point back to the block's beginning.
constexpr std::size_t bookkeeping = sizeof(std::size_t) + sizeof(void*);
constexpr std::uint32_t turnover_period = 256;

std::size_t& stored_size(void* start) { return *static_cast<std::size_t*>(start); }

/// Lets the address sanitizer see overruns and late uses of pooled memory as it would on the heap.
void poison(void* start) {
    ASAN_POISON_MEMORY_REGION(&stored_size(start) + 1, stored_size(start) - sizeof(std::size_t));
}

void* find_or_make_block(block_pool& cache, std::size_t need) {
    while (void* const cached = cache.pop()) {
        const std::size_t size = stored_size(cached);
        if (size >= need && size - need <= need) return cached;
        std::free(cached);
    }
    void* const fresh = std::malloc(need);
    if (!fresh) throw std::bad_alloc();
    stored_size(fresh) = need;
    poison(fresh);
    return fresh;
}

}  // namespace

void* allocator::allocate(std::size_t size, std::size_t alignment) {
    const std::size_t overhead = bookkeeping + alignment - 1;
    if (size > PTRDIFF_MAX - overhead) throw std::bad_alloc();

    void* const start = find_or_make_block(cache_, size + overhead);
    const std::size_t excess = (reinterpret_cast<std::uintptr_t>(start) + overhead) & (alignment - 1);
    std::byte* const memory = static_cast<std::byte*>(start) + overhead - excess;
    ASAN_UNPOISON_MEMORY_REGION(memory - sizeof start, sizeof start + size);
    std::memcpy(memory - sizeof start, &start, sizeof start);
    return memory;
}

void allocator::deallocate(void* memory) {
    if (!memory) return;
    void* start = nullptr;
    std::memcpy(&start, static_cast<std::byte*>(memory) - sizeof start, sizeof start);
    poison(start);

    const bool turn_over = (releases_.fetch_add(1, std::memory_order_relaxed) + 1) % turnover_period == 0;
    if (turn_over || !cache_.push(start)) std::free(start);
}

void allocator::trim() {
    while (void* const cached = cache_.pop()) std::free(cached);
}

}  // namespace Processing::QEL::Plugins::Lib::memory
