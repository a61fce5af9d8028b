/*
 * Opens one transport for each of a sender's three multicast groups and sends items through them.
 * make_item prepares a message for a group, and send passes it to the transport at that stream's
 * index. The constructor tries to open them, but failure is only logged, so the object can exist
 * without working transports, and is_open_ is what tells the sending threads whether they may
 * touch senders_.
 */
#include "send/server/multicast_senders.h"

#include "wire/info_blocks.h"
#include "wire/udp/transport.h"

namespace qel::reference::send {

using config::log_level;

multicast_senders::multicast_senders(const multicast_groups& groups, bool paced, const config::logger& log)
    : groups_(groups), paced_(paced), log_(log) {
    const auto& [low, high, sound] = groups_.streams;
    log_.write(log_level::info, "video multicast @ %s (%s) (lowQ)", low.text.c_str(), low.id_text.c_str());
    log_.write(log_level::info, "video multicast @ %s (%s) (highQ)", high.text.c_str(), high.id_text.c_str());
    log_.write(log_level::info, "audio multicast @ %s (%s)", sound.text.c_str(), sound.id_text.c_str());
    open();
}

void multicast_senders::open() {
    if (is_open_) return;
    // Collected locally, so that when a later group fails, the transports already opened are
    // released on return and senders_ stays empty. is_open_ stays false as well, so another call
    // tries all three again.
    decltype(senders_) opened;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const network::endpoint_entry& group = groups_.streams[i];
        std::error_code failure;
        opened[i] = QEL_multicast::open_send({.address = group.address,
                                              .port = static_cast<std::uint16_t>(group.port),
                                              .stream_id = group.id,
                                              .multicast_ttl = groups_.ttl},
                                             failure);
        if (!opened[i]) return log_failure(group, failure);
    }
    // Filled before the flag is set, because send reads senders_ without a lock as soon as it sees
    // is_open_.
    senders_ = std::move(opened);
    is_open_ = true;
    log_.write(log_level::info, "multicast senders created");
}

void multicast_senders::log_failure(const network::endpoint_entry& group, std::error_code failure) const {
    // Studio networks often have neither a default gateway nor a route for multicast, and then nothing says why.
    const std::string cause =
        failure ? failure.message() + " (errno " + std::to_string(failure.value()) + ")" : std::string("cause unknown");
    log_.write(log_level::warning,
               "error creating multicast senders: %s for %s; %s; until then receivers get the streams by other ways",
               cause.c_str(), group.text.c_str(), QEL_multicast::missing_route_advice);
}

item_ptr multicast_senders::make_item(stream to, wire::message_ptr message) {
    item_ptr item = buffer_item::create(std::move(message));
    item->transport = wire::transport_kind::udp_multicast;
    if (to != low_video) return item;

    // The high-quality frame may be standing in for the low-quality one.
    const wire::byte_range info = item->message->info();
    // The stamp goes on the item's own copy of the info block, because the message itself may also
    // be on its way to others as high quality. Items for the other two groups return earlier and
    // get no copy.
    item->info_copy.assign(info.begin(), info.end());
    wire::video_info::stamp(item->info_copy, wire::video_quality::low, 0);
    return item;
}

void multicast_senders::send(stream to, item_ptr item) const {
    if (!is_open_) return;
    // Made before the item is moved into the handler below. The handler owns the item and lets go
    // of it when it runs, whatever result it is given.
    wire::outgoing_message message = item->outgoing(paced_);
    senders_[to]->send_message(std::move(message), [held = std::move(item)](bool) mutable { held.reset(); });
}

}  // namespace qel::reference::send
