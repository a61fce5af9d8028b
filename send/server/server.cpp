/*
 * Keeps the list of connected receivers, hands each pack to them and tells the host and the
 * encoders what they ask for together. The listener passes a socket to `accept`, which finds room,
 * queues the greeting and starts a thread that serves the connection and at its end takes it off
 * the list. Packs go through `send` to `fan_out`, video by way of the resender. Reports from the
 * connections come back through the private callbacks. `mutex_` is shared while packs are handed
 * out and exclusive while the list or the greeting changes; the resender's lock comes before it, a
 * connection's locks after it.
 */
#include "send/server/server.h"

#include <algorithm>

#include "core/network/endpoint.h"
#include "send/connection/stream_selection.h"
#include "send/server/multicast_senders.h"
#include "wire/udp/packetize.h"

namespace qel::reference::send {
namespace {

using wire::message_type;

buffer_pack text_pack(const wire::message_ptr& text) { return {message_type::metadata, {text}}; }

buffer_pack placeholder_pack() {
    buffer_pack pack;
    pack.messages[buffer_pack::high_keyframe] = make_placeholder_frame(wire::video_quality::high);
    pack.messages[buffer_pack::low_keyframe] = make_placeholder_frame(wire::video_quality::low);
    return pack;
}

bool needs_placeholders(const stream_state& state) {
    return state.video.enabled && state.video_level < host_compressed_video_level;
}

/// What a pack holds for each multicast group.
std::array<wire::message_ptr, 3> multicast_messages(const buffer_pack& pack) {
    // The result is indexed by `multicast_senders::stream`, so low quality comes first although
    // the pack starts with high. A key frame is preferred; the inter frame goes out where the pack
    // has no key frame of that quality.
    const auto& [high, high_inter, low, low_inter] = pack.messages;
    if (pack.kind == message_type::video) return {low ? low : low_inter, high ? high : high_inter, nullptr};
    if (pack.kind == message_type::audio) return {nullptr, nullptr, pack.messages.front()};
    return {};
}

/// How long a new connection waits for a closed one that has sent no control text to end. Such a one ends as soon as
/// its thread is scheduled, so this is only reached by a machine that can't run it.
constexpr std::chrono::seconds room_wait{1};

/// Logs the first of a kind of event, then as often as the count doubles.
bool is_worth_a_line(std::size_t count) { return (count & (count - 1)) == 0; }

/// An item for a receiver that takes UDP or, without one, for a multicast group.
struct datagram_item {
    item_ptr item;
    // Null for a multicast item; `group` has a meaning just in that case.
    connection* link = nullptr;
    multicast_senders::stream group{};
};

/// Items of one message share its parity when they are packetised one after the other.
void packetize_together(std::vector<datagram_item>& items) {
    if (items.empty()) return;
    // Sorting by the message's address brings its items side by side: items of messages A, B, A
    // become A, A, B or B, A, A. Link and group travel with their item, so the changed order
    // doesn't matter to the caller.
    std::ranges::stable_sort(items, {}, [](const datagram_item& each) { return each.item->message.get(); });
    std::vector<wire::byte_ranges> messages;
    for (const datagram_item& each : items) messages.push_back(each.item->gather());
    auto forms = QEL_multicast::packetize(messages);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].item->datagram_form = std::move(forms[i]);
}

/// A receiver that asks for multicast while the groups can't be sent to would get nothing.
transport_settings with_multicast_check(transport_settings transports, const multicast_senders* senders) {
    // The raw pointer stays good because the server owns the senders for as long as it keeps these
    // settings; moving the unique_ptr into its member doesn't move the object.
    if (senders) transports.multicast_is_open = [senders] { return senders->is_open(); };
    return transports;
}

}  // namespace

// Members are initialised in the order of their declaration, not of this list. `transports_` comes
// before `multicast_` and so may still read the parameter; `greeting_` comes after it and must use
// the member, as the parameter is empty by then.
server::server(std::string_view source_name, transport_settings transports,
               std::unique_ptr<multicast_senders> multicast, const config::logger& log,
               reference::send::callbacks& owner, callbacks& encoders)
    : transports_(with_multicast_check(std::move(transports), multicast.get())),
      log_(log),
      owner_(owner),
      encoders_(encoders),
      listener_(log),
      multicast_(std::move(multicast)),
      resender_(
          owner, [&encoders] { encoders.trim_pools(); },
          [&encoders](const buffer_pack& pack) { return encoders.in_standard_layout(pack); }),
      greeting_(source_name, multicast_ ? multicast_->announcement() : "") {
    // Comes last, since `accept` runs from here on and uses the other members.
    listener_.start([this](lib::descriptor socket) { accept(std::move(socket)); });
}

server::~server() {
    // Stops first, since a connection added after the loop would keep its socket open and the wait
    // below would not end.
    listener_.stop();
    std::unique_lock lock(mutex_);
    for (const served_connection& served : connections_) served.link->close_socket();
    connection_removed_.wait(lock, [this] { return connections_.empty(); });
    lock.unlock();
    // One join is enough: each ending thread joins the one that ended before it. With the list
    // empty, no other thread will replace `last_ended_`, so it needs no lock.
    if (last_ended_.joinable()) last_ended_.join();
}

// The resender may hold its own lock around `fan_out`, which then takes `mutex_`. Code that holds
// `mutex_` must therefore not call into the resender, or the two orders could deadlock.
void server::send(const buffer_pack& pack) {
    if (pack.kind != message_type::video) return fan_out(pack);
    resender_.keep_latest(pack, [&] { fan_out(pack); });
}

void server::fan_out(const buffer_pack& pack) {
    std::vector<datagram_item> datagram_items;
    std::shared_lock lock(mutex_);

    const auto for_groups = multicast_messages(pack);
    for (const auto group : {multicast_senders::low_video, multicast_senders::high_video, multicast_senders::audio})
        if (for_groups[group] && multicast_wanted_[group])
            datagram_items.push_back({multicast_senders::make_item(group, for_groups[group]), nullptr, group});

    // Items for UDP are held back so that those of one message can be packetised together; the
    // others are queued at once.
    for (const served_connection& served : connections_) {
        item_ptr item = served.link->select(pack);
        if (item && item->transport == wire::transport_kind::udp_unicast)
            datagram_items.push_back({std::move(item), served.link.get()});
        else
            served.link->push(std::move(item));
    }
    packetize_together(datagram_items);
    // Has to happen under the lock: `link` is a raw pointer, and a connection can be removed as
    // soon as the lock is free. The multicast items below hold no such pointer.
    for (datagram_item& each : datagram_items)
        if (each.link) each.link->push(std::move(each.item));

    // A multicast sender may make its caller wait.
    lock.unlock();
    for (datagram_item& each : datagram_items)
        if (!each.link) multicast_->send(each.group, std::move(each.item));
}

void server::send_placeholders() {
    // The flag is set before the list is walked, so a receiver that asks for a key frame from now
    // on gets a placeholder through `request_keyframe`, even if the loop misses it.
    if (placeholders_sent_.exchange(true)) return;
    const std::shared_lock lock(mutex_);
    for (const served_connection& served : connections_)
        if (needs_placeholders(served.link->state())) served.link->push(served.link->select(placeholder_pack(), true));
}

void server::add_connection_metadata(std::string_view text, std::int64_t timecode) {
    const std::scoped_lock lock(mutex_);
    store_connection_metadata(text, timecode, true);
}

void server::set_connection_metadata(std::span<const std::string> texts, std::optional<std::size_t> push_index) {
    const std::scoped_lock lock(mutex_);
    greeting_.clear_connection_metadata();
    // An empty `push_index` equals no index, so nothing is pushed for it. With three texts and an
    // index of 1, all three are stored and the second is pushed. A capabilities text is the
    // exception: it goes out whatever the index.
    for (std::size_t i = 0; i < texts.size(); ++i) store_connection_metadata(texts[i], 0, i == push_index);
}

void server::set_failover(std::string_view name, std::string_view url) {
    const std::scoped_lock lock(mutex_);
    // Changing the greeting and pushing the text under one exclusive lock means that a receiver
    // being accepted gets the new text either in its greeting or by this push.
    push_to_all(greeting_.set_failover(name, url));
}

void server::set_q_change_slow(bool slow) {
    const std::scoped_lock lock(mutex_);
    greeting_.set_q_change_slow(slow);
    push_capabilities();
}

void server::set_host_tally(tally own) {
    const std::scoped_lock lock(mutex_);
    if (std::exchange(host_tally_, own) != own) publish_tally();
}

void server::relay_metadata(std::int64_t timecode, std::string_view text,
                            const std::shared_ptr<memory::budget_share>& from) {
    owner_.on_metadata(timecode, text, from);
}

// Runs without `mutex_`, because the resender's lock must be taken before it. With video off, the
// host is asked for both streams; a receiver that can't show the host's codec gets the placeholder
// again once placeholders are in use; the others get the resender's answer.
void server::request_keyframe(connection& asking) {
    const stream_state state = asking.state();
    if (!state.video.enabled)
        owner_.on_keyframe_request(both_video_streams);
    else if (placeholders_sent_ && needs_placeholders(state))
        asking.push(asking.select(placeholder_pack(), true));
    else
        resender_.request_keyframe(asking);
}

// `mutex_` comes before a connection's locks, so a connection must hold none of its own when it
// reports here. The same goes for the two updates below.
void server::update_tally() {
    const std::scoped_lock lock(mutex_);
    publish_tally();
}

void server::update_stream_counts() {
    const std::scoped_lock lock(mutex_);
    move_streaming_slots();
    count_streams();
}

void server::move_streaming_slots() {
    for (served_connection& served : connections_) {
        // A connection that has moved stays among the streaming ones until it ends, even if it
        // turns its streams off again.
        if (served.is_streaming || served.link->is_closed()) continue;
        const stream_state state = served.link->state();
        if (!state.video.enabled && !state.audio.enabled) continue;
        memory::address_slots::slot streaming =
            streaming_slots_.try_take(network::from_network_order(served.link->peer_address()),
                                      network::from_network_order(served.link->local_address()));
        // The connection keeps its old slot when the address has no streaming one left, and is
        // tried again at the next change of streams or removal.
        if (!streaming) continue;
        served.slot = std::move(streaming);
        served.is_streaming = true;
    }
}

void server::update_connection_count() {
    const std::scoped_lock lock(mutex_);
    count_connections();
}

void server::accept(lib::descriptor socket) {
    if (multicast_) multicast_->open();
    const connection_ends ends = ends_of(socket.get());
    std::unique_lock lock(mutex_);
    memory::address_slots::slot slot = make_room(lock, ends);
    if (!slot) return;
    lock.unlock();

    // The base is private, so the conversion is allowed here but not inside `make_unique`.
    connection::callbacks& reports = *this;
    // A list of one, because splicing moves the node itself: the iterator that the thread holds
    // stays valid once the node is in `connections_`.
    connection_list added;
    added.push_back(
        {std::move(slot), false, std::make_unique<connection>(std::move(socket), transports_, log_, reports)});
    connection& link = *added.front().link;

    // Held until the splice is done. A connection that ends at once then waits in
    // `remove_connection` until its node is in the list and its thread handle is stored, and no
    // text can change between the greeting and the splice.
    lock.lock();
    for (const wire::message_ptr& text : greeting_.messages(link.local_address()))
        link.push(link.select(text_pack(text)), send_queue::origin::greeting);
    added.front().thread =
        lib::start_thread("qels:recv", receive_thread_stack_bytes, [this, &link, place = added.begin()] {
            link.run();
            remove_connection(place);
        });
    connections_.splice(connections_.end(), added);
}

memory::address_slots::slot server::make_room(std::unique_lock<std::shared_mutex>& lock, const connection_ends& ends) {
    if (connections_.size() >= max_control_connections) {
        refuse(max_control_connections, "it holds");
        return {};
    }
    // May let the lock go while it waits, so the waiting connections are counted afterwards. If
    // that check fails, the slot is given back on return.
    memory::address_slots::slot slot = take_address_slot(lock, ends);
    if (!slot) return {};
    // Closed connections that never greeted still count until they are removed. With seven waiting
    // there is room; with eight the oldest is closed and the newcomer waits for a removal.
    const auto has_room = [&] {
        return std::ranges::count_if(connections_, [](const served_connection& served) {
                   return !served.link->has_greeted();
               }) < std::ptrdiff_t{max_waiting_connections};
    };
    if (has_room()) return slot;
    close_oldest_waiting([](const connection&) { return true; });
    // A closed connection keeps its thread until it has ended, and a peer that keeps connecting must not outrun that.
    if (connection_removed_.wait_for(lock, room_wait, has_room)) return slot;
    refuse(max_waiting_connections, "may wait for a control text");
    return {};
}

memory::address_slots::slot server::take_address_slot(std::unique_lock<std::shared_mutex>& lock,
                                                      const connection_ends& ends) {
    const auto peer = network::from_network_order(ends.peer), local = network::from_network_order(ends.local);
    memory::address_slots::slot slot = address_slots_.try_take(peer, local);
    if (slot) return slot;
    // One of the address's connections that has sent no control text gives way, as under the rule for those that
    // wait; one that is closed is about to end.
    const auto of_peer = [&](const connection& link) { return link.peer_address() == ends.peer; };
    close_oldest_waiting(of_peer);
    // Without a connection that is about to end, waiting would just hold up the caller, so the
    // newcomer is refused at once.
    const bool is_leaving = std::ranges::any_of(connections_, [&](const served_connection& served) {
        return (!served.link->has_greeted() || served.link->is_closed()) && of_peer(*served.link);
    });
    // The condition takes the slot itself, so no other newcomer can get it between the check and
    // the use.
    if (is_leaving && connection_removed_.wait_for(lock, room_wait,
                                                   [&] { return bool(slot = address_slots_.try_take(peer, local)); }))
        return slot;
    refuse(max_control_connections_per_address, "of one address");
    return {};
}

template <class Filter>
bool server::close_oldest_waiting(Filter from) {
    // `accept` appends, so the first match is the one that has waited longest. Closing its socket
    // doesn't remove it; its own thread does that when it ends.
    const auto waiting = std::ranges::find_if(connections_, [&](const served_connection& served) {
        return !served.link->has_greeted() && !served.link->is_closed() && from(*served.link);
    });
    if (waiting == connections_.end()) return false;
    waiting->link->close_socket();
    if (is_worth_a_line(++closed_waiting_))
        log_.write(config::log_level::warning,
                   "server closed %zu connections that had sent no control text to make room", closed_waiting_);
    return true;
}

void server::refuse(std::size_t bound, const char* held) {
    // `refused_` counts the refusals of all bounds together, while the line names the latest
    // bound. The first, second, fourth and eighth refusal are logged, the third is not.
    if (is_worth_a_line(++refused_))
        log_.write(config::log_level::warning, "server refused %zu connections beyond the %zu %s", refused_, bound,
                   held);
}

void server::remove_connection(connection_list::iterator ended) {
    // Comes before `mutex_` because of the lock order, and before the link is destroyed because
    // the resender may still be using it.
    resender_.forget(*ended->link);

    std::unique_lock lock(mutex_);
    // Link and thread are moved out so that erasing the node, which frees the slot, doesn't
    // destroy the connection under the lock or the handle of the running thread. A thread can't
    // join itself: when A ends it leaves its handle, and when B ends it takes A's, leaves its own
    // and joins A.
    std::unique_ptr<connection> link = std::move(ended->link);
    lib::sized_thread previous = std::exchange(last_ended_, std::move(ended->thread));
    connections_.erase(ended);
    // A receiver that connects again while its closed connection still ends finds that one's streaming slot taken;
    // left in a slot of those that carry no stream, it would keep its address's next receiver out for good.
    move_streaming_slots();
    count_connections();
    count_streams();
    if (link->state().tally != tally{}) lib::guarded([this] { publish_tally(); });
    connection_removed_.notify_all();
    lock.unlock();

    link.reset();
    if (previous.joinable()) previous.join();
}

void server::store_connection_metadata(std::string_view text, std::int64_t timecode, bool push_now) {
    if (is_capabilities_text(text)) {
        greeting_.set_capabilities(text);
        // Each receiver gets this at once, even with `push_now` false.
        return push_capabilities();
    }
    const wire::message_ptr added = greeting_.add_connection_metadata(text, timecode);
    if (push_now) push_to_all(added);
}

void server::push_capabilities() {
    // The text depends on the local address that the receiver reached, so one message can't serve
    // them all.
    for (const served_connection& served : connections_)
        served.link->push(served.link->select(text_pack(greeting_.capabilities(served.link->local_address()))));
}

void server::push_to_all(const wire::message_ptr& text, send_queue::origin from) {
    for (const served_connection& served : connections_) served.link->push(served.link->select(text_pack(text)), from);
}

// A flag is on if the host or any receiver reports it: a host on preview and one receiver on
// program give both. `on_tally` runs with `mutex_` held, so nothing beneath it may call a method
// that locks it.
void server::publish_tally() {
    tally combined = host_tally_;
    for (const served_connection& served : connections_) {
        const tally reported = served.link->state().tally;
        combined.on_program |= reported.on_program;
        combined.on_preview |= reported.on_preview;
    }
    owner_.on_tally(combined);
    push_to_all(greeting_.set_tally_echo(combined), send_queue::origin::tally_echo);
}

void server::count_connections() {
    owner_.on_connection_count(static_cast<int>(std::ranges::count_if(
        connections_, [](const served_connection& served) { return served.link->has_greeted(); })));
}

void server::count_streams() {
    stream_counts counts;
    // Starts with everything allowed, and each receiver with flowing video can take a feature
    // away: if one of three can't decode short DC, it is off for all three.
    vorq_features allowed{.skip_blocks = true, .short_dc = true};
    multicast_wanted_ = {};
    for (const served_connection& served : connections_) {
        const stream_state state = served.link->state();
        if (state.audio.is_flowing()) {
            ++counts.audio;
            multicast_wanted_[multicast_senders::audio] |= state.audio.is_multicast();
        }
        if (!state.video.is_flowing()) continue;
        const bool high = state.wants_high_quality();
        ++(high ? counts.high_video : counts.low_video);
        multicast_wanted_[high ? multicast_senders::high_video : multicast_senders::low_video] |=
            state.video.is_multicast();
        allowed.skip_blocks &= state.accepted.skip_blocks;
        allowed.short_dc &= state.accepted.short_dc;
    }
    // What is made for nobody is kept for whoever comes next.
    if (counts.low_video + counts.high_video == 0) allowed = {};
    encoders_.set_encoder_flags(allowed);
    owner_.on_stream_counts(counts);
}

}  // namespace qel::reference::send
