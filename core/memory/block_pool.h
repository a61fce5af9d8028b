#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib::memory {

/// A bounded first-in, first-out ring of cached heap blocks. Any number of threads push and pop, without a lock.
class block_pool {
public:
    /// Enough for the blocks that most pools reuse at frame rate.
    static constexpr std::uint32_t default_capacity = 256;

    /// Of at least `capacity`, rounded up to a power of two so that the positions, which wrap at 2^32, keep naming the
    /// same slots.
    explicit block_pool(std::uint32_t capacity = default_capacity);

    std::uint32_t capacity() const { return mask_ + 1; }

    /// False when the ring is full.
    bool push(void* block);

    /// Null when the ring is empty.
    void* pop();

private:
    /// A slot is free for the push at position p while its sequence is p, and filled for the pop at p while it is p
    /// + 1.
    struct slot {
        std::atomic<std::uint32_t> sequence;
        void* block = nullptr;
    };

    slot* claim(std::atomic<std::uint32_t>& position, std::uint32_t lead, std::uint32_t& claimed);

    const std::uint32_t mask_;
    const std::unique_ptr<slot[]> slots_;
    std::atomic<std::uint32_t> push_position_ = 0;
    std::atomic<std::uint32_t> pop_position_ = 0;
};

}  // namespace Processing::QEL::Plugins::Lib::memory
