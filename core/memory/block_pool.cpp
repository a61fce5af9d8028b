/*
 * Passes block pointers between threads through a ring in which each slot's sequence number says
 * whose turn it is. Push and pop both reserve a position through claim, touch the slot's pointer,
 * and only then store the sequence that hands the slot to the other side. The ring holds bare
 * pointers and frees none of them.
 */
#include "core/memory/block_pool.h"

#include <algorithm>
#include <bit>

namespace Processing::QEL::Plugins::Lib::memory {

block_pool::block_pool(std::uint32_t capacity)
    : mask_(std::bit_ceil(std::max(capacity, 1U)) - 1), slots_(std::make_unique<slot[]>(mask_ + 1)) {
    for (std::uint32_t i = 0; i <= mask_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

/// Advances `position` past the slot whose sequence is that position plus `lead`; null when the slot is not there yet.
block_pool::slot* block_pool::claim(std::atomic<std::uint32_t>& position, std::uint32_t lead, std::uint32_t& claimed) {
    claimed = position.load(std::memory_order_relaxed);
    for (;;) {
        slot& candidate = slots_[claimed & mask_];
        // The difference is taken modulo 2^32 and then read as signed, so it stays right when
        // positions wrap. In a ring of 4, a push at position 4 that finds slot 0 still filled
        // reads sequence 1: 1 - 4 = -3, so the ring is full.
        const auto ahead =
            static_cast<std::int32_t>(candidate.sequence.load(std::memory_order_acquire) - claimed - lead);
        if (ahead < 0) return nullptr;
        if (ahead > 0)
            claimed = position.load(std::memory_order_relaxed);
        else if (position.compare_exchange_weak(claimed, claimed + 1, std::memory_order_relaxed))
            return &candidate;
    }
}

bool block_pool::push(void* block) {
    std::uint32_t position = 0;
    slot* const free = claim(push_position_, 0, position);
    if (!free) return false;
    free->block = block;
    free->sequence.store(position + 1, std::memory_order_release);
    return true;
}

void* block_pool::pop() {
    std::uint32_t position = 0;
    slot* const filled = claim(pop_position_, 1, position);
    if (!filled) return nullptr;
    void* const block = filled->block;
    // Frees the slot for the push one lap later: after the pop at 0 in a ring of 4, the sequence
    // is 4.
    filled->sequence.store(position + capacity(), std::memory_order_release);
    return block;
}

}  // namespace Processing::QEL::Plugins::Lib::memory
