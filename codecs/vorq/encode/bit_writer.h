#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/vorq/tables.h"
#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Appends bits, least significant first, to a buffer that its owner has sized for the worst case.
class bit_writer {
public:
    /// How far beyond the last bit a write may reach.
    static constexpr std::size_t spare_bytes = 8;

    explicit bit_writer(std::uint8_t* buffer) : next_(buffer) {}

    /// What one call can append: 24 bits on a 32-bit machine, 56 on a 64-bit one.
    static constexpr unsigned max_bits_at_once = 8 * sizeof(std::size_t) - 8;

    /// At most `max_bits_at_once`.
    void put(std::size_t bits, unsigned length) {
        pending_ |= bits << count_;
        count_ += length;
        lib::store_le<std::size_t>(next_, pending_);
        next_ += count_ / 8;
        pending_ >>= count_ & ~7U;
        count_ %= 8;
    }

    /// At most 24 bits.
    void put(code_word word) { put(word.bits, word.length); }

    void put_bit(bool bit) { put({bit, 1}); }

    /// Where the next whole byte goes.
    const std::uint8_t* next_byte() const { return next_; }

    /// Fills the last byte with zeros and returns its end.
    std::uint8_t* finish() const { return next_ + (count_ != 0); }

private:
    std::uint8_t* next_;
    std::size_t pending_ = 0;  ///< the bits of the byte at `next_`
    unsigned count_ = 0;
};

}  // namespace Processing::QEL::Codecs::details::vorq
