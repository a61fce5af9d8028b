/*
 * Opens the transport for one stream and passes what arrives to the listener. Both factories build
 * the endpoint first, since the transport needs it as its destination, and drop it again if no
 * transport opens. UDP unicast and multi-TCP search for a port with counters that the whole
 * process shares, and the destructor hands such ports back. Multicast takes its port from the
 * group, and QUIC is opened by an identifier instead.
 */
#include "recv/native/tcp_udp_stream.h"

#include "core/log/trace.h"
#include "wire/quic/transport.h"
#include "wire/tcp/transport.h"
#include "wire/udp/transport.h"

namespace qel::reference::recv {
namespace {

using wire::transport_kind;

constexpr std::uint32_t first_port = 6960, port_range = 65535;

/// The next port that any receiver of the process tries.
std::atomic<std::uint32_t> next_udp_port = first_port, next_tcp_port = first_port;

// Each try takes a number from the shared counter, so receivers searching at the same time move on
// to different ports. A null from `open` means the next port is tried.
template <class Open>
std::unique_ptr<wire::receive_transport> open_on_free_port(std::atomic<std::uint32_t>& next_port, Open open) {
    for (std::uint32_t attempt = 0; attempt < port_range; ++attempt) {
        // The remainder runs from 0 to 65534: a counter of 65535 gives 0, which is skipped, and
        // 65536 gives port 1. Port 65535 is never tried.
        const auto port = static_cast<std::uint16_t>(next_port++ % port_range);
        if (port == 0) continue;
        if (auto transport = open(port)) return transport;
    }
    return nullptr;
}

/// The lowest freed port is tried first, or the ports would creep upwards with every reconnection.
void offer_again(std::atomic<std::uint32_t>& next_port, std::uint16_t freed) {
    // With the counter at 6965, freeing 6961 sets it back to 6961, while freeing 6970 changes
    // nothing. A failed exchange reloads `current`, so the loop also ends when another thread has
    // meanwhile gone as low.
    std::uint32_t current = next_port;
    while (freed < current && !next_port.compare_exchange_weak(current, freed)) continue;
}

/// Groups refused so far, for a log line at the first.
std::atomic<std::uint32_t> refused_groups = 0;

}  // namespace

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_stream(listener& owner, const char* stream, transport_kind kind,
                                                              std::uint32_t stream_id,
                                                              const network::subnet_list& adapters,
                                                              std::shared_ptr<memory::budget_share> share) {
    // Made before the endpoint, so that the assembler and a UDP or TCP transport draw on the same
    // share.
    if (!share) share = std::make_shared<memory::budget_share>();
    auto endpoint = std::make_unique<tcp_udp_stream>(owner, stream, kind, share);
    wire::buffer_destination_t& destination = *endpoint;
    if (kind == transport_kind::udp_unicast) {
        endpoint->transport_ = open_on_free_port(next_udp_port, [&](std::uint16_t port) {
            return QEL_multicast::open_receive(
                {.port = port, .stream_id = stream_id, .subnets = adapters, .share = share}, destination);
        });
    } else if (kind == transport_kind::multi_tcp) {
        endpoint->transport_ = open_on_free_port(next_tcp_port, [&](std::uint16_t port) {
            return QEL_tcp::open_receive({.port = port, .subnets = adapters, .share = share}, destination);
        });
    } else {
        endpoint->transport_ = QEL_quic::open_receive({.id = QEL_quic::make_identifier(stream_id)}, destination);
    }
    return endpoint->transport_ ? std::move(endpoint) : nullptr;
}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_udp_stream(listener& owner, const char* stream,
                                                                  const multicast_group& group,
                                                                  std::error_code& failure,
                                                                  std::shared_ptr<memory::budget_share> share) {
    // Cleared first, so that a null result with no error tells the caller that the group was
    // refused before anything was opened.
    failure.clear();
    const std::optional<group_endpoint> at = group_to_join(group.address);
    if (!at) return nullptr;
    if (!is_joinable_group(at->address)) {
        // The atomic increment lets a single thread see 0, so one line is logged however many
        // groups are refused.
        if (refused_groups++ == 0)
            lib::trace("QELR", "Not joining %s: a sender may only announce multicast groups outside 224.0.0.0/24",
                       group.address.c_str());
        return nullptr;
    }

    if (!share) share = std::make_shared<memory::budget_share>();
    auto endpoint = std::make_unique<tcp_udp_stream>(owner, stream, transport_kind::udp_multicast, share);
    endpoint->transport_ = QEL_multicast::open_receive(
        {.group = at->address, .port = at->port, .stream_id = group.stream_id, .share = std::move(share)}, *endpoint,
        failure);
    return endpoint->transport_ ? std::move(endpoint) : nullptr;
}

// The callback captures the parameters, because the base is built before `owner_` and `kind_` are.
// The listener must outlive the endpoint.
tcp_udp_stream::tcp_udp_stream(listener& owner, const char* stream, transport_kind kind,
                               std::shared_ptr<memory::budget_share> share)
    : message_assembler(
          kind, [&owner, kind](const wire::message_ptr& message) { owner.on_packet(message, kind); }, std::move(share)),
      owner_(owner),
      stream_(stream),
      kind_(kind) {}

// The port is read while the transport still exists, and offered only after the transport has
// gone, or another receiver could try it while it is still taken. Resetting here also ends the
// transport while the assembler that it delivers to is still whole.
tcp_udp_stream::~tcp_udp_stream() {
    if (!transport_) return;
    const std::uint16_t freed = port();
    transport_.reset();
    if (kind_ == transport_kind::udp_unicast) offer_again(next_udp_port, freed);
    if (kind_ == transport_kind::multi_tcp) offer_again(next_tcp_port, freed);
}

bool tcp_udp_stream::begin_message(std::uint32_t size) {
    // The exchange returns the old value, so the listener hears of the stream once, before the
    // assembler decides on the first message.
    if (!std::exchange(announced_, true)) owner_.on_first_data(kind_, stream_);
    return message_assembler::begin_message(size);
}

}  // namespace qel::reference::recv
