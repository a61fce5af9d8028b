#pragma once

#include <array>
#include <condition_variable>
#include <list>
#include <shared_mutex>
#include <span>

#include "core/memory/peer_slots.h"
#include "send/connection/connection.h"
#include "send/server/greeting.h"
#include "send/server/listener.h"
#include "send/server/resender.h"

namespace qel::reference::send {

class multicast_senders;

/// The most control connections that a sender holds at once, closing ones included; the newest beyond it is refused.
/// A sender serves tens of receivers, and each connection costs two threads and their stacks, so this keeps a peer
/// that opens connections from taking the process's threads and address space.
inline constexpr std::size_t max_control_connections = 256;

/// The most control connections of one remote address that a sender holds at once while they carry no stream; the
/// newest beyond it is refused, unless one of that address's has sent no control text yet, which then gives way. A
/// receiver asks for its streams as soon as it has connected; each connection costs two threads, so that connections
/// that ask for nothing cost the sender at most 14 of one address and leave the other slots to other machines.
/// Connections from this machine itself count only in `max_control_connections`.
inline constexpr std::size_t max_control_connections_per_address = 7;

/// The most control connections of one remote address that a sender holds once they carry a stream, apart from those
/// above: a machine that shows, records or passes on one source many times over, such as 32 pass-through receivers in
/// one process, keeps them all, and a peer that only connects gains nothing by it. A connection that asks for a stream
/// moves its slot here when there is one, or as soon as one frees, so that its address may open the next.
inline constexpr std::size_t max_streaming_connections_per_address = 32;

/// The most connections that wait at once for their first control text, closed ones that have not yet ended included.
/// A receiver sends it as soon as it has connected, so one that waits longer is not yet a receiver; beyond this the one
/// that has waited longest is closed, and the newest waits until it has ended, so that peers that never introduce
/// themselves can't keep a receiver out nor pile up threads. Of a crowd of receivers that arrive within the moment it
/// takes to read a first text, some may be pushed out so; they connect again.
inline constexpr std::size_t max_waiting_connections = 8;

/// The network face of one sender: it accepts and greets receivers, hands every frame to each of them, and sums up what
/// they ask for. Any thread may call it, and none waits for a receiver.
class server final : private connection::callbacks {
public:
    /// What the server needs of the sender's encoders. It calls with its locks held.
    class callbacks {
    public:
        /// The features that every video receiver decodes.
        virtual void set_encoder_flags(vorq_features allowed) = 0;
        virtual void trim_pools() = 0;

        /// The pack with its frames in the layout that every receiver decodes. It comes on the "qels:resend" thread.
        virtual buffer_pack in_standard_layout(const buffer_pack& pack) = 0;

    protected:
        ~callbacks() = default;
    };

    /// `multicast` is null unless it is offered. The references must outlive the server. Throws when it can't listen.
    server(std::string_view source_name, transport_settings transports, std::unique_ptr<multicast_senders> multicast,
           const config::logger& log, reference::send::callbacks& owner, callbacks& encoders);

    /// Returns when every connection has ended and has released what it held.
    ~server();

    std::uint16_t port() const { return listener_.port(); }

    /// Queues a frame or text for every receiver that takes it.
    void send(const buffer_pack& pack);

    /// From now on the host answers key-frame requests.
    void stop_keeping_latest_video() { resender_.stop_keeping_latest_video(); }

    /// Shows a still picture to the receivers that are too old for the host's own codec. Only the first call acts.
    void send_placeholders();

    /// Also sends it to the connected receivers.
    void add_connection_metadata(std::string_view text, std::int64_t timecode);

    /// Replaces the list. Of the new texts, connected receivers get only the one at `push_index`.
    void set_connection_metadata(std::span<const std::string> texts, std::optional<std::size_t> push_index);

    void set_failover(std::string_view name, std::string_view url);
    void set_q_change_slow(bool slow);

    /// The host's tally counts like that of one more receiver.
    void set_host_tally(tally own);

private:
    struct served_connection {
        memory::address_slots::slot slot;  // among the streaming ones once `is_streaming`
        bool is_streaming = false;
        std::unique_ptr<connection> link;
        lib::sized_thread thread{};
    };
    using connection_list = std::list<served_connection>;

    void relay_metadata(std::int64_t timecode, std::string_view text,
                        const std::shared_ptr<memory::budget_share>& from) override;
    void request_keyframe(connection& asking) override;
    void update_tally() override;
    void update_stream_counts() override;
    void update_connection_count() override;

    void accept(lib::descriptor socket);
    /// The new connection's slot, false when it is refused. Needs the write lock, which it may let go while it waits.
    memory::address_slots::slot make_room(std::unique_lock<std::shared_mutex>& lock, const connection_ends& ends);
    memory::address_slots::slot take_address_slot(std::unique_lock<std::shared_mutex>& lock,
                                                  const connection_ends& ends);
    /// Closes the connection that has waited longest for its first control text, of those that `from` picks; false
    /// when there is none.
    template <class Filter>
    bool close_oldest_waiting(Filter from);
    /// Logs that a connection was refused beyond `bound`.
    void refuse(std::size_t bound, const char* held);
    void remove_connection(connection_list::iterator ended);
    void fan_out(const buffer_pack& pack);

    // These need the write lock.
    void store_connection_metadata(std::string_view text, std::int64_t timecode, bool push_now);
    void push_capabilities();
    void push_to_all(const wire::message_ptr& text, send_queue::origin from = send_queue::origin::stream);
    void publish_tally();
    void count_streams();
    void move_streaming_slots();
    void count_connections();

    const transport_settings transports_;
    const config::logger& log_;
    reference::send::callbacks& owner_;
    callbacks& encoders_;
    listener listener_;
    const std::unique_ptr<multicast_senders> multicast_;
    resender resender_;
    std::atomic<bool> placeholders_sent_ = false;

    // Both outlive the connections.
    memory::address_slots address_slots_{max_control_connections_per_address};
    memory::address_slots streaming_slots_{max_streaming_connections_per_address};

    std::shared_mutex mutex_;  // guards the rest, and is taken before a connection's locks
    std::condition_variable_any connection_removed_;
    connection_list connections_;
    lib::sized_thread last_ended_;  // joined by the next connection to end, or by the destructor
    std::size_t refused_ = 0;
    std::size_t closed_waiting_ = 0;
    greeting greeting_;
    tally host_tally_;
    std::array<bool, 3> multicast_wanted_{};  // by multicast_senders::stream
};

}  // namespace qel::reference::send
