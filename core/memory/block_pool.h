#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib::memory {

/// A bounded first-in, first-out ring of cached heap blocks. Any number of threads push and pop, without a lock.
class block_pool {
public:
    static constexpr std::uint32_t capacity = 256;

    block_pool();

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

    std::array<slot, capacity> slots_;
    std::atomic<std::uint32_t> push_position_ = 0;
    std::atomic<std::uint32_t> pop_position_ = 0;
};

}  // namespace Processing::QEL::Plugins::Lib::memory
