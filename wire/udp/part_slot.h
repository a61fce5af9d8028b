#pragma once

#include "core/memory/allocator.h"
#include "wire/udp/datagram.h"

namespace QEL_multicast {

/// A received datagram, which has at least a header. One that is missing has no block.
struct datagram {
    memory::block block;
    std::size_t size = 0;

    explicit operator bool() const { return block != nullptr; }
    wire::byte_range bytes() const { return {block.get(), size}; }
    datagram_header header() const { return datagram_header::read(bytes().first<datagram_header::size>()); }
    wire::byte_range body() const { return bytes().subspan(datagram_header::size); }
};

/// The datagrams that have arrived of one part.
class part_slot {
public:
    /// True when this is the one that completes the part. A duplicate is dropped.
    bool add(datagram arrived);

    /// Whether at most one datagram is missing. What follows is for complete parts only.
    bool is_complete() const { return count_ >= pieces_per_part; }
    std::size_t count() const { return count_; }
    bool is_first_of_message() const { return has_flag(0, datagram_header::first); }
    bool is_last_of_message() const { return has_flag(pieces_per_part - 1, datagram_header::last); }

    /// Rebuilds a missing piece from the parity. False when the datagrams contradict each other.
    bool recover();

    /// After `recover` has succeeded.
    wire::byte_range piece(std::size_t position) const { return datagrams_[position].body(); }

private:
    bool has_flag(std::size_t position, datagram_header::flag flag) const {
        return datagrams_[datagrams_[position] ? position : parity_position].header().flags & flag;
    }

    std::array<datagram, datagrams_per_part> datagrams_;
    std::size_t count_ = 0;
};

}  // namespace QEL_multicast
