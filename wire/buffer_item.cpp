/*
 * Wraps a shared message for one destination: the byte list is assembled on demand from the item's
 * own copies where set, else from the shared message, and goes out with the duration, if paced,
 * and the datagram form.
 */
#include "wire/buffer_item.h"

#include "core/singleton.h"

namespace qel::reference {

item_ptr buffer_item::create(wire::message_ptr message) {
    static lib::never_destroyed<memory::allocator> item_pool;
    item_ptr item = item_pool->make_shared<buffer_item>();
    item->message = std::move(message);
    return item;
}

wire::byte_ranges buffer_item::gather() const {
    const wire::stream_message& shared = *message;
    const wire::message_header& header = header_copy ? *header_copy : shared.header();
    const wire::byte_range info = info_copy.empty() ? shared.info() : wire::byte_range(info_copy);

    wire::byte_ranges ranges;
    ranges.reserve(3);
    ranges.push_back(header.bytes());
    // The header in use sets the length, so it must not announce more than the chosen part holds:
    // going past the end is undefined.
    ranges.push_back(info.first(header.info_size()));
    if (payload_copy.empty())
        shared.gather_payload(ranges);
    else
        ranges.push_back(wire::byte_range(payload_copy).first(header.payload_size()));
    return ranges;
}

wire::outgoing_message buffer_item::outgoing(bool paced) const {
    return {gather(), paced ? message->duration : wire::media_duration{}, datagram_form};
}

}  // namespace qel::reference
