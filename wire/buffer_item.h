#pragma once

#include <optional>

#include "wire/transport.h"

namespace qel::reference {

/// One message on its way to one destination. The message is shared with the others, so whatever is converted, stamped
/// or scrambled for this one is a copy here. Used by one thread at a time.
struct buffer_item {
    /// From a process-wide pool, without copies.
    static std::shared_ptr<buffer_item> create(wire::message_ptr message);

    /// The bytes to write, in wire order. They are valid while the item lives unchanged.
    wire::byte_ranges gather() const;

    /// The item as a transport takes it. The completion must keep the item alive.
    wire::outgoing_message outgoing(bool paced) const;

    wire::message_ptr message;
    wire::transport_kind transport = wire::transport_kind::single_tcp;

    // Each stands in for the message's own part unless it is empty. The header in use gives their sizes.
    std::optional<wire::message_header> header_copy;
    std::vector<std::uint8_t> info_copy;
    std::vector<std::uint8_t> payload_copy;

    /// See `outgoing_message::datagram_form`.
    std::shared_ptr<const QEL_multicast::send_message_t> datagram_form;
};

using item_ptr = std::shared_ptr<buffer_item>;

}  // namespace qel::reference
