/*
 * Opens, offers and retires the endpoints by which a sender's video and audio can reach one
 * receiver. After `open_link`, `negotiate` opens endpoints and returns the attributes that offer
 * them; `settle` then keeps the endpoint that delivered and moves the stream's others to
 * `retired_`. Those wait there until `close_retired`, because a transport thread must not destroy
 * endpoints itself. `set_groups` and `follow_quality` move streams between multicast groups, and
 * `close_link` takes everything down. Where both mutexes are needed, `change_mutex_` is taken
 * first.
 */
#include "recv/native/endpoint_table.h"

#include <algorithm>

#include "core/network/random.h"
#include "wire/udp/transport.h"

namespace qel::reference::recv {
namespace {

using wire::transport_kind;

/// A transport on a port of the receiver's own, with its configuration keys and the attributes that offer it.
struct offered_transport {
    transport_kind kind;
    const char* enable_key;
    const char* loopback_key;
    const char* port_attribute;
    const char* id_attribute;
};

constexpr std::array<offered_transport, 3> offered_transports{{
    {transport_kind::udp_unicast, "qel.unicast.recv.enable", "qel.unicast.recv.loopback", "_unicast_port_v2",
     "_unicast_id_v2"},
    {transport_kind::multi_tcp, "qel.tcp.recv.enable", "qel.tcp.recv.loopback", "_tcp_port_v1", nullptr},
    {transport_kind::quic, "qel.rudp.recv.enable", "qel.rudp.recv.loopback", "_quic_port_v1", "_quic_id_v1"},
}};

constexpr std::size_t index_of(transport_kind kind) { return static_cast<std::size_t>(kind); }

// The loopback key counts only on a loopback link: with the enable key on and the loopback key
// off, a transport can be offered to a remote sender but not to one on this machine.
bool is_enabled(const offered_transport& transport, const config::configuration& configuration, bool is_loopback) {
    return get_bool(configuration, transport.enable_key) &&
           (!is_loopback || get_bool(configuration, transport.loopback_key)) &&
           config::rudp_available(transport.enable_key);
}

}  // namespace

endpoint_table::endpoint_table(tcp_udp_stream::listener& owner, const handle_parts& settings,
                               std::string_view source_name, std::string log_name, const network::subnet_list& adapters)
    : owner_(owner), settings_(settings), log_name_(std::move(log_name)), adapters_(adapters) {
    constexpr std::uint32_t id_scheme = 2;
    network::random_generator generator(std::random_device{}());
    std::array<std::uint8_t, sizeof(std::uint32_t)> handle_mark;
    // Only the low 32 bits of the handle's address go in, lowest byte first: 0x7f0012345678 leaves
    // 78 56 34 12.
    lib::store_le<std::uint32_t>(handle_mark.data(), reinterpret_cast<std::uintptr_t>(settings.handle));

    // The ids are drawn once and serve every link of this table. The multi_tcp transport has no id
    // attribute, so its entry stays 0.
    for (const transport_kind kind : {transport_kind::udp_unicast, transport_kind::quic})
        for (stream* one : {&video_, &audio_})
            one->ids[index_of(kind)] = network::stream_id(generator, source_name, settings.receiver_name,
                                                          one == &audio_, id_scheme, handle_mark);
}

void endpoint_table::open_link(link to_sender) {
    const std::scoped_lock lock(change_mutex_);
    link_ = to_sender;
    for (stream* one : {&video_, &audio_}) {
        one->may_multicast = to_sender.multicast;
        one->lost_multicast = false;
    }
}

void endpoint_table::close_link() {
    const std::scoped_lock lock(change_mutex_);
    close(video_);
    close(audio_);
    link_ = {};
    // `set_groups` keeps the old group where an announcement names none, so a group left here
    // would carry over to the next link.
    low_quality_group_ = high_quality_group_ = audio_group_ = {};
}

attribute_list endpoint_table::negotiate(stream_request request) {
    const std::scoped_lock lock(change_mutex_);
    attribute_list offers;
    negotiate(video_, request.video, offers);
    negotiate(audio_, request.audio, offers);
    return offers;
}

void endpoint_table::negotiate(stream& one, bool wanted, attribute_list& offers) {
    if (!wanted) return close(one);
    // A stream that is already wanted keeps its endpoints and adds no offers; to have it offered
    // afresh, the caller must first negotiate it as unwanted. The flag is set before `join_group`,
    // which does nothing for an unwanted stream.
    if (std::exchange(one.wanted, true)) return;
    join_group(one);
    // Tested after the join, since a failed join clears `may_multicast` and the attribute must
    // then be left out.
    if (one.may_multicast) offers.emplace_back(std::string(one.name) + "_multicast_v2", "true");
    one.lost_multicast = false;  // this offer already goes without
    offer_transports(one, offers);
}

void endpoint_table::offer_transports(stream& one, attribute_list& offers) {
    for (const offered_transport& transport : offered_transports) {
        if (!is_enabled(transport, settings_.configuration, link_.is_loopback)) continue;
        const std::uint32_t id = one.ids[index_of(transport.kind)];
        endpoint opened = tcp_udp_stream::create_stream(owner_, one.name, transport.kind, id, adapters_, link_.share);
        if (!opened) continue;
        // The port has to be read before `put` takes the endpoint. The slot is filled before the
        // offers are returned, so `settle` can find it once the sender answers them.
        offers.emplace_back(std::string(one.name) + transport.port_attribute, std::to_string(opened->port()));
        if (transport.id_attribute)
            offers.emplace_back(std::string(one.name) + transport.id_attribute, std::to_string(id));
        put(one, transport.kind, std::move(opened));
    }
}

stream_request endpoint_table::set_groups(const multicast_announcement& announced) {
    const std::scoped_lock lock(change_mutex_);
    low_quality_group_ = announced.low_quality_video.value_or(low_quality_group_);
    high_quality_group_ = announced.high_quality_video.value_or(high_quality_group_);
    audio_group_ = announced.audio.value_or(audio_group_);
    join_group(video_);
    join_group(audio_);
    return take_lost_multicast();
}

stream_request endpoint_table::follow_quality() {
    const std::scoped_lock lock(change_mutex_);
    join_group(video_);
    return take_lost_multicast();
}

void endpoint_table::join_group(stream& one) {
    if (!one.may_multicast || !one.wanted) return;
    const multicast_group& video_group = settings_.choices.is_quality_low() ? low_quality_group_ : high_quality_group_;
    const multicast_group& group = &one == &video_ ? video_group : audio_group_;
    // An announcement that repeats the group, or a change of quality between two equal groups,
    // leaves a running endpoint undisturbed. The slot is checked too, because `joined` keeps its
    // value after the endpoint has closed.
    if (group == one.joined && is_open(one, transport_kind::udp_multicast)) return;

    // The returned endpoint is dropped here, so the old group is left before the new one is
    // opened.
    put(one, transport_kind::udp_multicast, nullptr);
    one.joined = group;
    std::error_code failure;
    endpoint joined = tcp_udp_stream::create_udp_stream(owner_, one.name, group, failure, link_.share);
    // A null endpoint without an error is no reason to give up: `may_multicast` stays set, and as
    // the slot is empty, the next call tries again even for the same group.
    if (!joined && failure) give_up_multicast(one, group, failure);
    put(one, transport_kind::udp_multicast, std::move(joined));
}

void endpoint_table::give_up_multicast(stream& one, const multicast_group& group, std::error_code failure) {
    // This holds until the next `open_link`, so later announcements cause no further attempts or
    // warnings on this link.
    one.may_multicast = false;
    one.lost_multicast = true;
    // Studio networks often have neither a default gateway nor a route for multicast, and then nothing says why.
    settings_.logger.write(config::log_level::warning,
                           "%s: can't join the %s multicast group %s: %s (errno %d); %s; asking for %s by another way",
                           log_name_.c_str(), one.name, group.address.c_str(), failure.message().c_str(),
                           failure.value(), QEL_multicast::missing_route_advice, one.name);
}

stream_request endpoint_table::take_lost_multicast() {
    // One that has come by another way already needs no new request.
    const auto must_ask_again = [this](stream& one) {
        const std::scoped_lock lock(slots_mutex_);
        // The flag is cleared whatever the answer, so one loss leads to one new request at most. A
        // stream settled on quic yields false; one that is wanted and unsettled, or settled on
        // multicast, yields true.
        return std::exchange(one.lost_multicast, false) && one.wanted &&
               (!one.settled || one.settled == transport_kind::udp_multicast);
    };
    return {.video = must_ask_again(video_), .audio = must_ask_again(audio_)};
}

void endpoint_table::close(stream& one) {
    one.wanted = false;
    {
        const std::scoped_lock lock(slots_mutex_);
        one.settled.reset();
    }
    // `put` releases `slots_mutex_` before the old endpoint is destroyed at the end of each
    // statement. Destroying it joins its thread, which may itself be waiting for that mutex in
    // `settle`.
    for (std::size_t index = 0; index < transport_count; ++index) put(one, static_cast<transport_kind>(index), nullptr);
    destroy_retired();
}

bool endpoint_table::settle(wire::message_type type, transport_kind via) {
    if (type != wire::message_type::video && type != wire::message_type::audio) return false;
    const std::scoped_lock lock(slots_mutex_);
    stream& one = type == wire::message_type::video ? video_ : audio_;
    const endpoint& winner = one.slots[index_of(via)];
    // The control connection has no slot here, so an empty one says nothing about it. For any
    // other transport an empty slot means that the endpoint was retired or closed, and a late
    // message from it must not change `settled`.
    if (via != transport_kind::single_tcp && !winner) return false;  // it has lost already
    one.settled = via;

    // `retired_` may still hold the other stream's losers; the old size marks where this stream's
    // begin, for the log line and the result.
    const std::size_t before = retired_.size();
    // With single_tcp the winner is null, so every open slot is retired. Later messages by the
    // same way find nothing more to move and return false, which also keeps the fallback from
    // being logged for each message.
    for (endpoint& slot : one.slots)
        if (slot && slot != winner) retired_.push_back(std::move(slot));
    if (via == transport_kind::single_tcp) log_fallback(one, std::span(retired_).subspan(before));
    return retired_.size() != before;
}

void endpoint_table::log_fallback(const stream& one, std::span<const endpoint> unused) const {
    if (unused.empty()) return;
    std::string offered;
    for (const endpoint& each : unused) {
        const bool by_tcp = each->kind() == transport_kind::multi_tcp;
        offered += std::string(offered.empty() ? "" : ", ") + wire::transport_name(each->kind()) + " (" +
                   (by_tcp ? "TCP" : "UDP") + " port " + std::to_string(each->port()) + ")";
    }
    settings_.logger.write(config::log_level::info,
                           "%s sends %s over the control connection, though this receiver offered %s: the sender "
                           "has them switched off or could not reach this machine by them; check that a firewall "
                           "lets them in",
                           log_name_.c_str(), one.name, offered.c_str());
}

bool endpoint_table::carries_a_stream(const tcp_udp_stream& ended) {
    const std::scoped_lock lock(slots_mutex_);
    // Comparing the kind is not enough: a retired endpoint may share it with a newer one, so the
    // slot must hold this very object. An unsettled stream matches nothing.
    return std::ranges::any_of(std::array{&video_, &audio_}, [&](const stream* one) {
        return one->settled == ended.kind() && one->slots[index_of(ended.kind())].get() == &ended;
    });
}

void endpoint_table::close_retired() {
    const std::scoped_lock lock(change_mutex_);
    destroy_retired();
}

void endpoint_table::destroy_retired() {
    // Declared before the lock so that it is destroyed after it: the threads are joined with
    // `slots_mutex_` free, and one that is blocked in `settle` can finish.
    std::vector<endpoint> losers;
    const std::scoped_lock lock(slots_mutex_);
    losers.swap(retired_);
}

endpoint_table::endpoint endpoint_table::put(stream& one, transport_kind kind, endpoint fresh) {
    const std::scoped_lock lock(slots_mutex_);
    return std::exchange(one.slots[index_of(kind)], std::move(fresh));
}

bool endpoint_table::is_open(const stream& one, transport_kind kind) {
    const std::scoped_lock lock(slots_mutex_);
    return one.slots[index_of(kind)] != nullptr;
}

}  // namespace qel::reference::recv
