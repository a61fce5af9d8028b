#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/memory/block_pool.h"

namespace Processing::QEL::Plugins::Lib::memory {

class allocator;
class budget_share;

struct block_release {
    allocator* pool = nullptr;
    void operator()(std::uint8_t* bytes) const;
};

/// Uninitialised bytes that go back to their pool.
using block = std::unique_ptr<std::uint8_t[], block_release>;

/// A pool for memory that is taken and released at frame rate. A cached block is reused when its size lies between the
/// need and twice the need; others are freed when met, and so is every 256th released block, so the cache follows the
/// sizes in use, unless its owner says what it keeps. Lock-free; any thread may take and release. The pool must outlive
/// what was taken from it.
class allocator {
public:
    /// A pool whose cache is bounded maps blocks of at least this size from the system one by one, so that the memory
    /// of those it does not keep leaves the process when they are freed, as that of the C allocator may not.
    static constexpr std::size_t mapped_block_bytes = std::size_t{1} << 20;

    /// What a block takes beyond the bytes asked for at the default alignment: a mapped block whose size is this much
    /// short of a multiple of the page size fills its pages.
    static constexpr std::size_t block_overhead = sizeof(std::size_t) + sizeof(void*) + alignof(std::max_align_t) - 1;

    /// The cache keeps blocks of at most `most_cached_bytes` together; a released block that would exceed them is
    /// freed.
    explicit allocator(std::size_t most_cached_bytes = SIZE_MAX)
        : most_cached_bytes_(most_cached_bytes),
          mapped_from_(most_cached_bytes == SIZE_MAX ? SIZE_MAX : mapped_block_bytes) {}

    /// A pool for what one peer makes the process hold. It maps every block from the system, so that the memory of a
    /// block that it does not keep leaves the process when the block is freed, whichever thread frees it; and what its
    /// cache keeps is charged to `share`, so that it counts against that peer like the blocks in use. A released block
    /// for which the share has no room is freed. It keeps nothing until `keep_at_most` says how much, and at most
    /// `cache_slots` blocks. `share` must outlive it.
    allocator(budget_share& share, std::uint32_t cache_slots);

    ~allocator() { trim(); }

    /// `alignment` is a power of two. Throws `std::bad_alloc`.
    void* allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t));

    /// Takes memory from `allocate` of any pool, or null.
    void deallocate(void* memory);

    /// Frees every cached block.
    void trim();

    /// How many bytes of blocks the cache keeps from now on; those that it holds beyond them are freed at once. Any
    /// thread.
    void keep_at_most(std::size_t bytes);

    /// What the block that `memory` was taken from takes of the process's memory: its pages when it was mapped, and
    /// what the C allocator keeps for it otherwise, which is a mapping of its own when that allocator has no room left
    /// in its arenas. Any thread.
    static std::size_t footprint(const void* memory);

    /// The bytes of the blocks that the cache holds, their bookkeeping included.
    std::size_t cached_bytes() const { return cached_bytes_.load(std::memory_order_relaxed); }

    block take(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
        return block(static_cast<std::uint8_t*>(allocate(size, alignment)), {this});
    }

    /// A shared object that lies in one block with its reference counts.
    template <class T, class... Args>
    std::shared_ptr<T> make_shared(Args&&... args) {
        return std::allocate_shared<T>(typed<T>{this}, std::forward<Args>(args)...);
    }

private:
    template <class T>
    struct typed {
        using value_type = T;
        allocator* pool;

        explicit typed(allocator* from) : pool(from) {}
        template <class Other>
        typed(const typed<Other>& other) : pool(other.pool) {}

        T* allocate(std::size_t count) { return static_cast<T*>(pool->allocate(count * sizeof(T), alignof(T))); }
        void deallocate(T* object, std::size_t) { pool->deallocate(object); }
        bool operator==(const typed&) const = default;
    };

    bool maps(std::size_t block_size) const { return block_size >= mapped_from_; }
    void release(void* start) const;
    void* find_or_make_block(std::size_t need);
    /// True when the block went into the cache.
    bool cache(void* start);
    void* take_cached();

    std::atomic<std::size_t> most_cached_bytes_;
    const std::size_t mapped_from_;              // blocks of at least this size are mapped
    budget_share* const cache_share_ = nullptr;  // charged with the cached blocks
    const bool turns_over_ = true;
    std::atomic<std::size_t> cached_bytes_ = 0;
    std::atomic<std::uint32_t> releases_ = 0;
    block_pool cache_;
};

inline void block_release::operator()(std::uint8_t* bytes) const { pool->deallocate(bytes); }

}  // namespace Processing::QEL::Plugins::Lib::memory
