#include "core/memory/allocator.h"

#include "core/memory/peer_budget.h"

#include <sanitizer/asan_interface.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace Processing::QEL::Plugins::Lib::memory {
namespace {

// A block begins with its size, whose top bit tells that it was mapped: a block may go back to another pool than the
// one that made it, and must be released as it was made. The bytes just before the address handed out point back to
// the block's beginning.
constexpr std::size_t bookkeeping = sizeof(std::size_t) + sizeof(void*);
constexpr std::size_t mapped_flag = ~(SIZE_MAX >> 1);
constexpr std::uint32_t turnover_period = 256;
static_assert(allocator::block_overhead == bookkeeping + alignof(std::max_align_t) - 1);

std::size_t stored_size(void* start) { return *static_cast<std::size_t*>(start) & ~mapped_flag; }
bool is_mapped(void* start) { return (*static_cast<std::size_t*>(start) & mapped_flag) != 0; }

/// Lets the address sanitizer see overruns and late uses of pooled memory as it would on the heap.
void poison(void* start) {
    ASAN_POISON_MEMORY_REGION(static_cast<std::size_t*>(start) + 1, stored_size(start) - sizeof(std::size_t));
}

}  // namespace

// Its owner says what it keeps, which follows the sizes in use without turning blocks over.
allocator::allocator(budget_share& share, std::uint32_t cache_slots)
    : most_cached_bytes_(0), mapped_from_(0), cache_share_(&share), turns_over_(false), cache_(cache_slots) {}

void* allocator::take_cached() {
    void* const cached = cache_.pop();
    if (!cached) return nullptr;
    cached_bytes_.fetch_sub(stored_size(cached), std::memory_order_relaxed);
    if (cache_share_) cache_share_->give_back(stored_size(cached));
    return cached;
}

bool allocator::cache(void* start) {
    const std::size_t size = stored_size(start);
    const std::size_t before = cached_bytes_.fetch_add(size, std::memory_order_relaxed);
    const std::size_t most = most_cached_bytes_.load(std::memory_order_relaxed);
    const bool fits = before <= most && size <= most - before && (!cache_share_ || cache_share_->try_take(size));
    if (fits && cache_.push(start)) return true;
    if (fits && cache_share_) cache_share_->give_back(size);
    cached_bytes_.fetch_sub(size, std::memory_order_relaxed);
    return false;
}

void allocator::release(void* start) const {
    const std::size_t size = stored_size(start);
    if (is_mapped(start)) {
        // What the sanitizer marked in it would outlive the mapping, and fall on whatever is mapped there next.
        ASAN_UNPOISON_MEMORY_REGION(start, size);
        munmap(start, size);
    } else
        std::free(start);
}

void* allocator::find_or_make_block(std::size_t need) {
    while (void* const cached = take_cached()) {
        const std::size_t size = stored_size(cached);
        if (size >= need && size - need <= need) return cached;
        release(cached);
    }
    void* fresh = nullptr;
    if (maps(need)) {
        fresh = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) fresh = nullptr;
    } else {
        fresh = std::malloc(need);
    }
    if (!fresh) throw std::bad_alloc();
    *static_cast<std::size_t*>(fresh) = maps(need) ? need | mapped_flag : need;
    // A mapped block is not marked: its marks would make the sanitizer's own memory for it resident, and touching it
    // once it is unmapped faults anyway.
    if (!is_mapped(fresh)) poison(fresh);
    return fresh;
}

void* allocator::allocate(std::size_t size, std::size_t alignment) {
    const std::size_t overhead = bookkeeping + alignment - 1;
    if (size > PTRDIFF_MAX - overhead) throw std::bad_alloc();

    void* const start = find_or_make_block(size + overhead);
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
    if (!is_mapped(start)) poison(start);

    const bool turn_over =
        turns_over_ && (releases_.fetch_add(1, std::memory_order_relaxed) + 1) % turnover_period == 0;
    if (turn_over || !cache(start)) release(start);
}

std::size_t allocator::footprint(const void* memory) {
    void* start = nullptr;
    std::memcpy(&start, static_cast<const std::byte*>(memory) - sizeof start, sizeof start);
    if (!is_mapped(start)) return ::malloc_usable_size(start) + sizeof(std::size_t);  // and the C allocator's header
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (stored_size(start) + page - 1) / page * page;
}

void allocator::trim() {
    while (void* const cached = take_cached()) release(cached);
}

void allocator::keep_at_most(std::size_t bytes) {
    most_cached_bytes_.store(bytes, std::memory_order_relaxed);
    while (cached_bytes() > bytes)
        if (void* const cached = take_cached())
            release(cached);
        else
            break;
}

}  // namespace Processing::QEL::Plugins::Lib::memory
