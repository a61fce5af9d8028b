#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/log/logger.h"
#include "core/memory/peer_budget.h"
#include "core/threads/thread.h"
#include "send/connection/control_socket.h"
#include "send/connection/send_queue.h"
#include "send/connection/transport_settings.h"
#include "send/connection/transport_slot.h"
#include "wire/buffer_pack.h"
#include "wire/stream_message.h"

namespace qel::reference::send {

/// A receiver sends its first control text as soon as it has connected; a connection that has sent none by then is
/// closed, and does not count as a receiver meanwhile.
inline constexpr std::chrono::seconds greeting_time_limit{5};

/// A greeted receiver's texts shorter than this are read into room of its connection's own, outside the share of its
/// address, so that the short texts of real receivers (PTZ, KVM, recording and tally, a few hundred bytes to a few KiB)
/// get through while that share is full. A sender's `max_control_connections` hold some 16 MiB of it at most.
inline constexpr std::size_t control_text_room_bytes = std::size_t{64} << 10;

/// The thread that reads a receiver's control texts parses at most the first element, of at most `xml_depth_limit`
/// levels, which takes some 100 KiB of stack; the rest is room for the owner's callbacks.
inline constexpr std::size_t receive_thread_stack_bytes = std::size_t{512} << 10;

/// The thread that sends hands messages to the transports and may run the host's completion function.
inline constexpr std::size_t send_thread_stack_bytes = std::size_t{1} << 20;

/// The sender's side of one receiver. The thread that calls `run` writes the greeting and reads the receiver's control
/// metadata; once the receiver has sent its first control text, a "qels:send" thread writes what is queued. So a peer
/// that never introduces itself holds one thread, not two. Any thread may queue, and none waits for the network to do
/// so.
class connection {
public:
    /// Called on the thread of `run`, without any of the connection's locks.
    class callbacks {
    public:
        /// `from` is the share of the receiver's address, or null for a text that came in room of the connection's own.
        virtual void relay_metadata(std::int64_t timecode, std::string_view text,
                                    const std::shared_ptr<memory::budget_share>& from) = 0;
        virtual void request_keyframe(connection& asking) = 0;
        virtual void update_tally() = 0;
        virtual void update_stream_counts() = 0;
        /// After the receiver's first control text.
        virtual void update_connection_count() = 0;

    protected:
        ~callbacks() = default;
    };

    /// The references must outlive it.
    connection(lib::descriptor accepted, const transport_settings& transports, const config::logger& log,
               callbacks& server);

    /// Releases what is still queued, which can run the host's completion function: hold no lock.
    ~connection();

    /// Serves the receiver. Returns when the connection has ended, and the send thread and the transports with it.
    void run() noexcept;

    /// Makes `run` return.
    void close_socket() { socket_.close(); }

    /// This receiver's form of its message in the pack, or null. See the free function for `forced`.
    item_ptr select(const buffer_pack& pack, bool forced = false);

    /// Ignores null. Closes the connection when the queue is full.
    void push(item_ptr item, send_queue::origin from = send_queue::origin::stream);

    stream_state state() const;

    /// Whether the receiver has sent its first control text. Any thread.
    bool has_greeted() const { return greeted_; }
    bool is_closed() const { return socket_.is_closed(); }

    /// The sender's IPv4 address as this receiver has dialled it, in network byte order.
    std::uint32_t local_address() const { return socket_.local_address(); }
    /// The receiver's IPv4 address, in network byte order.
    std::uint32_t peer_address() const { return socket_.peer_address(); }

private:
    /// Writes what was queued before `run`, on its thread.
    void send_greeting();
    void receive_loop();
    wire::message_ptr read_message();
    void handle_message(wire::message_ptr message);
    /// Whether the text steered the connection.
    bool process_control_metadata(const wire::metadata_info& received);
    void note_greeting();
    /// `unreachable` is the transport that has just failed to reach this receiver, which is not tried again.
    void replace_transport(const char* stream, stream_route& route, transport_slot& slot,
                           std::optional<wire::transport_kind>& unreachable);
    void log_unreachable(const char* stream, const stream_route& route, std::chrono::nanoseconds taken) const;

    void serve_data();
    std::optional<send_queue::taken> take_next();
    bool wait_for_item(std::unique_lock<std::mutex>& queue_lock);
    void send_item(const item_ptr& item);
    void hand_to_transport(const item_ptr& item);
    void on_transport_failed(transport_slot& slot, const wire::send_transport* failed);
    void log_time(const buffer_item& item, const char* action, std::chrono::nanoseconds started) const;

    const transport_settings& transports_;
    const config::logger& log_;
    callbacks& server_;
    control_socket socket_;
    // What the message being read holds: a short one of a greeted receiver's in room of its own, any other in the share
    // of its address, which all that address's connections draw on.
    const std::shared_ptr<memory::budget_share> address_share_;
    memory::budget_share received_share_;
    memory::budget_share own_room_{control_text_room_bytes + wire::payload_reserve, memory::own_room};
    bool is_in_own_room_ = false;  // the message being handled
    std::atomic<bool> greeted_ = false;

    mutable std::mutex state_mutex_;
    stream_state state_;

    std::mutex queue_mutex_;  // guards the next three, and is taken before a slot's lock
    std::condition_variable queue_changed_;
    send_queue queue_;
    bool receiving_ = true;

    transport_slot video_transport_;
    transport_slot audio_transport_;
    lib::sized_thread send_thread_;  // started and joined by the thread of `run`
};

}  // namespace qel::reference::send
