#pragma once

#include <array>

#include "core/byte_order.h"
#include "wire/byte_ranges.h"

// A message is cut into parts, and each part into 15 pieces of one size, the last ones shorter or empty. A part takes
// 16 sequence numbers from a multiple of 16: one for a datagram with each piece, and one for its parity datagram, even
// when none is sent. The body of that is the XOR of the 15 datagrams, headers included, and the part's length as a u32.
namespace QEL_multicast {

struct datagram_header {
    static constexpr std::size_t size = 7;
    using bytes = std::array<std::uint8_t, size>;

    /// `first` and `last` mark a message's first and last data datagram, and the parity datagrams of their parts.
    enum flag : std::uint8_t { first = 0x01, last = 0x02, probe = 0x04 };

    std::uint16_t sequence = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream_id = 0;

    static datagram_header read(std::span<const std::uint8_t, size> from) {
        return {lib::load_le<std::uint16_t>(&from[0]), from[2], lib::load_le<std::uint32_t>(&from[3])};
    }

    bytes write() const {
        bytes to;
        lib::store_le<std::uint16_t>(&to[0], sequence);
        to[2] = flags;
        lib::store_le<std::uint32_t>(&to[3], stream_id);
        return to;
    }
};

/// All of the datagram by which a sender finds its paths. The reply is the same, scrambled.
constexpr datagram_header probe_header(std::uint32_t stream_id) { return {0x8000, datagram_header::probe, stream_id}; }

inline constexpr std::size_t pieces_per_part = 15;
inline constexpr std::size_t parity_position = pieces_per_part;
inline constexpr std::size_t datagrams_per_part = pieces_per_part + 1;
inline constexpr std::size_t max_piece_size = 1440;
inline constexpr std::size_t max_part_size = pieces_per_part * max_piece_size;

/// How much longer a parity datagram is than its part's first piece.
inline constexpr std::size_t parity_overhead = 2 * datagram_header::size + sizeof(std::uint32_t);
inline constexpr std::size_t max_datagram_size = max_piece_size + parity_overhead;

constexpr std::size_t divide_rounding_up(std::size_t value, std::size_t divisor) {
    return (value + divisor - 1) / divisor;
}

/// How a message is cut: into as few parts as possible, of nearly equal length.
class part_layout {
public:
    explicit part_layout(std::size_t message_size = 0)
        : size_(message_size),
          count_(divide_rounding_up(size_, max_part_size)),
          full_length_(count_ == 0 ? 0 : divide_rounding_up(size_, count_)) {}

    std::size_t part_count() const { return count_; }
    std::size_t length(std::size_t part) const { return std::min(full_length_, size_ - part * full_length_); }

    /// Also the size of the part's parity.
    std::size_t piece_size(std::size_t part) const { return divide_rounding_up(length(part), pieces_per_part); }

    std::size_t piece_length(std::size_t part, std::size_t position) const {
        return std::min(piece_size(part), length(part) - std::min(length(part), position * piece_size(part)));
    }

    /// Of the pieces and the parity together.
    std::size_t wire_bytes() const {
        return count_ == 0 ? 0 : size_ + (count_ - 1) * piece_size(0) + piece_size(count_ - 1);
    }

private:
    std::size_t size_;
    std::size_t count_;
    std::size_t full_length_;
};

}  // namespace QEL_multicast
