#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Takes bits, least significant first, through a reservoir of one machine word. No load leaves the data: beyond its
/// end come zeros, and `overran` tells when some of them were used.
class bit_reader {
public:
    /// What a refill leaves at the least: 24 bits on a 32-bit machine, enough for any code, and 56 on a 64-bit one.
    static constexpr unsigned refilled_bits = 8 * sizeof(std::size_t) - 8;

    explicit bit_reader(std::span<const std::uint8_t> data) : data_(data.data()), size_(data.size()) {}

    /// Makes at least `refilled_bits` available.
    void refill() {
        if (next_ + sizeof reservoir_ <= size_) [[likely]]
            reservoir_ |= lib::load_le<std::size_t>(data_ + next_) << count_;
        else
            reservoir_ |= load_tail(data_, size_, next_) << count_;
        next_ += (word_bits - 1 - count_) / 8;
        count_ |= refilled_bits;
    }

    std::uint32_t peek(unsigned count) const { return static_cast<std::uint32_t>(reservoir_) & ((1U << count) - 1); }

    void skip(unsigned count) {
        reservoir_ >>= count;
        count_ -= count;
    }

    std::uint32_t read(unsigned count) {
        const std::uint32_t bits = peek(count);
        skip(count);
        return bits;
    }

    /// The bits that the reservoir holds.
    unsigned available() const { return count_; }

    /// Negative after an overrun.
    std::ptrdiff_t bits_left() const {
        return 8 * static_cast<std::ptrdiff_t>(size_ - next_) + static_cast<int>(count_);
    }

    bool overran() const { return bits_left() < 0; }

private:
    static constexpr unsigned word_bits = 8 * sizeof(std::size_t);

    static std::size_t load_tail(const std::uint8_t* data, std::size_t size, std::size_t at) {
        std::size_t word = 0;
        while (size > at) word = word << 8 | data[--size];
        return word;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;  ///< the first byte that `count_` doesn't cover; may lie beyond the end
    std::size_t reservoir_ = 0;
    unsigned count_ = 0;
};

}  // namespace Processing::QEL::Codecs::details::vorq
