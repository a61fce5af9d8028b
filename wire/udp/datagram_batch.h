#pragma once

#include <sys/socket.h>

#include "wire/udp/datagram.h"
#include "wire/udp/packetize.h"

namespace QEL_multicast {

/// Numbers the datagrams of a stream and lays them out for `sendmmsg`, a part at a time, pointing into the message.
class datagram_batch {
public:
    explicit datagram_batch(std::uint32_t stream_id) : stream_id_(stream_id) {}

    /// Starts a message, without parity datagrams when `form` is null. Both must outlive the calls of `next_part`.
    const part_layout& begin(std::span<const wire::byte_range> message, const send_message_t* form);

    /// The datagrams of the next part, without an address. They are valid until the next call.
    std::span<mmsghdr> next_part();

private:
    void start_datagram(std::size_t position, std::uint16_t first_sequence, std::uint8_t flags);
    void add_bytes(wire::range_cursor& from, std::size_t count);
    void add_piece(std::size_t position);
    void add_parity_body();
    std::span<mmsghdr> finish(std::size_t count);

    const std::uint32_t stream_id_;
    std::uint16_t sequence_ = 0;

    part_layout layout_;
    std::size_t part_ = 0;
    wire::range_cursor message_;
    wire::range_cursor parity_;

    std::array<datagram_header::bytes, datagrams_per_part> headers_{};
    datagram_header::bytes header_parity_{};
    std::array<std::uint8_t, sizeof(std::uint32_t)> part_length_{};
    std::array<std::vector<std::uint8_t>, pieces_per_part> piece_copies_;  // of those in too many ranges to gather
    std::array<std::size_t, datagrams_per_part + 1> first_entry_{};
    std::vector<iovec> entries_;
    std::array<mmsghdr, datagrams_per_part> datagrams_{};
};

}  // namespace QEL_multicast
