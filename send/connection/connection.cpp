/*
 * Runs one receiver's connection on two threads that share a queue, a stream state and two
 * transport slots. The thread of `run` writes the queued greeting, then reads control texts,
 * applies them to the state and opens or drops transports to match. The first text that steers the
 * connection starts the send thread, which pops items and writes them to the control socket or
 * hands them to a transport. Either thread ends the other: the reader clears `receiving_`, the
 * sender closes the socket. The state's lock and the queue's lock are never held together.
 */
#include "send/connection/connection.h"

#include "core/clock.h"
#include "core/memory/give_back.h"
#include "core/network/endpoint.h"
#include "send/connection/stream_selection.h"
#include "wire/message_body.h"
#include "wire/scrambling.h"

namespace qel::reference::send {
namespace {

using config::log_level;
using wire::message_type;
using wire::transport_kind;

/// A receiver that switches a stream off closes its endpoint, and the transport may notice before the request arrives.
/// So a broken transport ends the connection only if it is still wanted after this time.
constexpr std::chrono::milliseconds switch_off_grace{500};

/// Real control texts are a few hundred bytes; one of this size or more is rare enough to pay for handing its memory
/// back to the system.
constexpr std::size_t large_text_bytes = std::size_t{1} << 20;

const char* stream_word(message_type type) {
    return type == message_type::video ? "video" : type == message_type::audio ? "audio" : "text";
}

// Both UDP transports share the last word. Items for the control connection do not come here,
// since `send_item` writes those itself.
const char* hand_over_word(transport_kind via) {
    return via == transport_kind::quic ? "QUIC send" : via == transport_kind::multi_tcp ? "TCP send" : "UDP send";
}

}  // namespace

// Members are initialised in the order in which the class declares them: the socket must exist
// before its peer address can pick the address's share, and that share before `received_share_`
// can draw on it.
connection::connection(lib::descriptor accepted, const transport_settings& transports, const config::logger& log,
                       callbacks& server)
    : transports_(transports),
      log_(log),
      server_(server),
      socket_(std::move(accepted)),
      address_share_(memory::address_shares::process().of(network::from_network_order(socket_.peer_address()))),
      received_share_(address_share_->most(), *address_share_) {
    log_.write(log_level::info, "connection opened to %s", socket_.name());
}

connection::~connection() { log_.write(log_level::info, "connection closed to %s", socket_.name()); }

void connection::run() noexcept {
    lib::guarded([this] {
        send_greeting();
        receive_loop();
    });
    {
        // Changed under the queue's lock, so that `wait_for_item` cannot test the flag, miss the
        // notification and then sleep on.
        const std::scoped_lock lock(queue_mutex_);
        receiving_ = false;
    }
    queue_changed_.notify_one();
    // The slots are emptied before the join because the send thread still works through the queue:
    // items bound for a transport then find none and are released, while those for the control
    // connection are still written unless the socket has closed.
    video_transport_.clear();
    audio_transport_.clear();
    // Not joinable when no text has steered the connection, since `note_greeting` starts the
    // thread.
    if (send_thread_.joinable()) send_thread_.join();
    close_socket();
}

item_ptr connection::select(const buffer_pack& pack, bool forced) {
    std::unique_lock lock(state_mutex_);
    // The qualified name picks the free function; a plain `select` would find this member. The
    // item is prepared after the unlock, so that this work does not hold up control texts or
    // `state`.
    const selection selected = send::select(pack, state_, forced);
    lock.unlock();
    return selected.message ? prepare_item(selected) : nullptr;
}

void connection::push(item_ptr item, send_queue::origin from) {
    if (!item || socket_.is_closed()) return;
    std::unique_lock lock(queue_mutex_);
    queue_.push(std::move(item), from);
    // Read under the lock but acted on after it. The item that crosses the limit stays queued; it
    // is the connection that is given up.
    const bool is_full = queue_.is_over_limit();
    lock.unlock();
    queue_changed_.notify_one();

    if (!is_full) return;
    log_.write(log_level::warning, "%s reached maximum send queue limit on push", socket_.name());
    close_socket();
}

stream_state connection::state() const {
    const std::scoped_lock lock(state_mutex_);
    return state_;
}

void connection::receive_loop() {
    const auto greeting_deadline = lib::now_ns() + greeting_time_limit;
    // The deadline makes a pending read fail, which ends the loop. `note_greeting` lifts it.
    socket_.end_calls_at(greeting_deadline);
    for (;;) {
        wire::message_ptr message = read_message();
        if (!message) break;
        // Measured before the move, which lets the message go with the call; its memory is thus
        // free by the time it is handed back.
        const bool is_large = message->payload().size() >= large_text_bytes;
        handle_message(std::move(message));
        // The allocator keeps what such a text took, in the arena of this thread, long after the peer has gone.
        if (is_large) memory::give_back_freed_memory();
    }
    // A peer that hangs up after 2 s ends the loop too, but is not reported, as the deadline has
    // not passed.
    if (!greeted_ && lib::now_ns() >= greeting_deadline)
        log_.write(log_level::warning, "%s sent no control text within %lld s", socket_.name(),
                   static_cast<long long>(greeting_time_limit.count()));
}

void connection::handle_message(wire::message_ptr message) {
    if (!wire::unscramble_message(*message)) return;
    if (message->version() > wire::current_version(message_type::metadata)) return;
    const auto received = wire::metadata_info::read(*message);
    // Processing stands before the test of `greeted_`, or texts after the greeting would be
    // skipped. A text that is merely relayed does not greet, so the deadline stays in force.
    if (received && process_control_metadata(*received) && !greeted_) note_greeting();
}

wire::message_ptr connection::read_message() {
    wire::message_header header;
    if (!socket_.read(header.bytes()) || !is_acceptable_control_header(header)) return nullptr;
    // Tells a failed read from a text that was refused room; the second gets a warning. Null ends
    // the connection in both cases.
    bool ended = false;
    // Widened to 64 bits so that the sum cannot wrap. A sum of 65535 bytes is short, 65536 is not.
    // Before the greeting, even a tiny text counts against the share of its address.
    const bool is_short =
        greeted_ && std::uint64_t{header.info_size()} + header.payload_size() < control_text_room_bytes;
    // The previous message has gone.
    own_room_.try_hold(0);
    received_share_.try_hold(0);
    memory::budget_share& share = is_short ? own_room_ : received_share_;
    is_in_own_room_ = is_short;
    wire::message_ptr message = wire::read_message_body(header, share, [&](std::span<std::uint8_t> bytes) {
        ended = !socket_.read(bytes);
        return !ended;
    });
    if (!message && !ended)
        log_.write(log_level::warning, "%s sent a text of %u bytes beyond what its address or all peers may hold",
                   socket_.name(), header.payload_size());
    return message;
}

void connection::note_greeting() {
    // From here on the receiver may stay silent for as long as it likes. The greeting has been
    // written by now, so the new thread does not compete with `send_greeting` for the socket.
    socket_.end_calls_at(std::nullopt);
    send_thread_ = lib::start_thread("qels:send", send_thread_stack_bytes, [this] {
        lib::guarded([this] { serve_data(); });
        close_socket();
    });
    // Set after the thread has started and before the count is updated, so that a server which
    // asks `has_greeted` while counting includes this connection.
    greeted_ = true;
    server_.update_connection_count();
}

bool connection::process_control_metadata(const wire::metadata_info& received) {
    const control_metadata element(received.text);
    if (!element.has_element()) return false;
    std::unique_lock lock(state_mutex_);
    // The state changes under the lock, and the actions are carried out after it:
    // `replace_transport` takes the same lock, and the callbacks are promised none.
    const control_actions actions = element.apply(state_, transports_.offered_now());
    lock.unlock();

    if (actions.relay)
        server_.relay_metadata(received.timecode, received.text, is_in_own_room_ ? nullptr : address_share_);
    // Audio waits for video's attempt, and need not wait as long again when that found the receiver unreachable.
    std::optional<transport_kind> unreachable;
    if (actions.video_switched) replace_transport("video", state_.video, video_transport_, unreachable);
    if (actions.audio_switched) replace_transport("audio", state_.audio, audio_transport_, unreachable);
    // Comes after the transports, so that the new route is settled by the time a keyframe is
    // requested.
    if (actions.keyframe_requested) server_.request_keyframe(*this);
    if (actions.tally_changed) server_.update_tally();
    if (actions.video_switched || actions.audio_switched || actions.quality_changed) server_.update_stream_counts();
    return element.steers();
}

// Only this thread changes a route, so it reads one without the lock.
void connection::replace_transport(const char* stream, stream_route& route, transport_slot& slot,
                                   std::optional<transport_kind>& unreachable) {
    // The old transport goes first, even when the stream is just being switched off. Routes
    // without a transport to open stop at the next line.
    slot.clear();
    if (!route.opening) return;

    std::shared_ptr<wire::send_transport> transport;
    // If video has just failed by QUIC, audio by QUIC is not tried and falls back at once, whereas
    // audio by multi-TCP still gets its attempt.
    if (!socket_.is_closed() && route.via != unreachable) {
        const auto started = lib::now_ns();
        transport = transports_.open(route, socket_.peer_address());
        if (!transport && route.via != transport_kind::single_tcp) {
            unreachable = route.via;
            log_unreachable(stream, route, lib::now_ns() - started);
        }
    }
    const transport_kind via = transport ? route.via : transport_kind::single_tcp;
    // The slot holds the transport before it is watched, so that a failure reported straight away
    // finds it there. The callback keeps a bare pointer, which names the transport without keeping
    // it alive.
    slot.set(via, transport);
    if (transport) transport->watch([this, &slot, used = transport.get()] { on_transport_failed(slot, used); });

    // Opening can take long, so it runs unlocked; the lock covers just the update that other
    // threads see through `select` and `state`.
    const std::scoped_lock lock(state_mutex_);
    route.via = via;
    route.opening = false;
}

void connection::log_unreachable(const char* stream, const stream_route& route, std::chrono::nanoseconds taken) const {
    const std::chrono::duration<double> seconds = taken;
    // QUIC runs over UDP, so multi-TCP is the one case in which the hint names TCP.
    const bool by_tcp = route.via == transport_kind::multi_tcp;
    log_.write(log_level::warning,
               "%s: %s by %s to port %u failed after %.1f s, so it comes over the control connection; check that the "
               "receiver's firewall lets %s in on that port",
               socket_.name(), stream, wire::transport_name(route.via), unsigned{route.port}, seconds.count(),
               by_tcp ? "TCP" : "UDP");
}

void connection::send_greeting() {
    for (;;) {
        std::unique_lock lock(queue_mutex_);
        if (queue_.empty()) return;
        const send_queue::taken next = queue_.pop();
        // Unlocked before the write, so that `push` does not wait for the network, and so that the
        // item is released without the lock.
        lock.unlock();
        if (socket_.is_closed()) return;
        if (!next.dropped) send_item(next.item);
    }
}

void connection::serve_data() {
    while (const auto next = take_next()) {
        // Goes on popping after the socket has closed, which releases the queued items until
        // `take_next` ends the loop.
        if (socket_.is_closed()) continue;
        if (next->dropped)
            log_.write(log_level::warning, "%s buffer dropped on pop", socket_.name());
        else
            send_item(next->item);
    }
}

std::optional<send_queue::taken> connection::take_next() {
    std::optional<send_queue::taken> next;  // outlives the lock
    std::unique_lock lock(queue_mutex_);
    if (!wait_for_item(lock)) return std::nullopt;
    if (!queue_.empty()) next = queue_.pop();
    // Checked after the pop: a queue still over its limit with one item fewer means that the
    // receiver cannot keep up. The popped item is given up, and the null ends the send thread,
    // which closes the socket.
    if (!queue_.is_over_limit()) return next;

    log_.write(log_level::warning, "%s reached maximum send queue limit on pop", socket_.name());
    return std::nullopt;
}

// False when a broken transport's grace is over.
bool connection::wait_for_item(std::unique_lock<std::mutex>& queue_lock) {
    for (;;) {
        const auto video = video_transport_.failed_at(), audio = audio_transport_.failed_at();
        // The earlier failure counts. Both are tested first because an empty optional sorts before
        // any time, and `std::min` would hide the one failure there is.
        const auto failed_at = video && audio ? std::min(video, audio) : video ? video : audio;
        const auto now = lib::now_ns();
        // Comes before the look at the queue, so that a steady flow of items cannot put off the
        // end. With failures at 10.0 s and 10.2 s, a wake at 10.3 s waits 0.2 s more if nothing is
        // queued, and one at 10.5 s gives up.
        if (failed_at && now - *failed_at >= switch_off_grace) return false;
        if (!queue_.empty() || !receiving_) return true;
        if (failed_at)
            queue_changed_.wait_for(queue_lock, *failed_at + switch_off_grace - now);
        else
            queue_changed_.wait(queue_lock);
    }
}

void connection::send_item(const item_ptr& item) {
    const auto started = lib::now_ns();
    if (item->transport != transport_kind::single_tcp)
        hand_to_transport(item);
    else if (!socket_.write(item->gather()))
        close_socket();
    log_time(*item, "send", started);
}

void connection::hand_to_transport(const item_ptr& item) {
    transport_slot& slot = item->message->type() == message_type::video ? video_transport_ : audio_transport_;
    const auto started = lib::now_ns();
    // There is none when the receiver has switched the stream off meanwhile.
    if (const auto transport = slot.get(item->transport)) {
        // Holds the item until the transport is done with it. It is let go before the failure is
        // noted, since that takes the queue's lock and a release can run the host's completion
        // function.
        const auto item_done = [this, &slot, used = transport.get(), held = item](bool ok) mutable {
            held.reset();
            if (!ok) on_transport_failed(slot, used);
        };
        transport->send_message(item->outgoing(transports_.is_paced(item->transport)), item_done);
    }
    log_time(*item, hand_over_word(item->transport), started);
}

void connection::on_transport_failed(transport_slot& slot, const wire::send_transport* failed) {
    // Must not be called with this lock held. `wait_for_item` reads the slots under it, so a
    // failure cannot slip in between its check and its sleep.
    const std::scoped_lock lock(queue_mutex_);
    slot.note_failure(failed, lib::now_ns());
    queue_changed_.notify_one();
}

void connection::log_time(const buffer_item& item, const char* action, std::chrono::nanoseconds started) const {
    if (!log_.is_enabled(log_level::debug)) return;
    const std::chrono::duration<double> taken = lib::now_ns() - started;
    log_.write(log_level::debug, "%s %s to %s: %f", stream_word(item.message->type()), action, socket_.name(),
               taken.count());
}

}  // namespace qel::reference::send
