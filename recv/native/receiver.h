#pragma once

#include <array>

#include "core/threads/looping_thread.h"
#include "recv/input/input.h"
#include "recv/native/connection.h"
#include "recv/native/endpoint_table.h"
#include "recv/native/local_network.h"
#include "recv/native/outgoing_queue.h"
#include "recv/native/redirection.h"

namespace qel::reference::recv {

/// Serves a source that speaks the library's own protocol. Its thread "qelr:reconn" connects, greets the sender, writes
/// what is queued and starts over when the link fails.
///
/// Locks, in the order in which they may be taken:
///  1. the wrapper's `connect_mutex_`
///  2. the redirection's `switch_mutex_`, and under it all those of the nested wrapper, which never calls back up
///  3. `greeting_mutex_`
///  4. the endpoint table's `change_mutex_`
///  5. one of the others, all held briefly. Transport threads and "qelr:conn" take only these, so they can be joined
///     under any of the first four.
class receiver final : public abstract_receiver, private input::owner, private tcp_udp_stream::listener {
public:
    receiver(recv_settings& settings, std::string source_name, source_address address, int failover_depth,
             route_hop hop = {});

    std::shared_ptr<receiver_output> output() const override;
    bool is_connected() const override;
    bool send_metadata(std::string_view text, std::int64_t timecode) override;
    void announce_choices() override;

private:
    bool is_routed() const override { return redirection_.is_active(); }
    void request_keyframe() override;
    void on_routing(const source_target& target) override;
    void set_failover(const source_target& target) override { redirection_.set_failover(target); }
    void on_multicast_announcement(const multicast_announcement& groups) override;

    void on_first_data(wire::transport_kind via, const char* stream) override;
    void on_packet(const wire::message_ptr& message, wire::transport_kind via) override;
    void on_transport_ended(const tcp_udp_stream& ended) override;
    void on_control_packet(const wire::message_ptr& message);

    // These run on "qelr:reconn".
    void connect_and_serve(const std::stop_token& stop);
    connection::outcome attempt(source_address sender, const std::stop_token& stop);
    void serve(connection& link, source_address sender, const std::shared_ptr<memory::budget_share>& share,
               const std::stop_token& stop);
    void greet(const std::shared_ptr<memory::budget_share>& share);
    void end_connection();
    void try_route();

    /// Whether `target` is the sender that this receiver connects to, which would only send the same route again.
    bool leads_back(const source_target& target);

    /// The caller holds `greeting_mutex_`.
    void queue_news();
    void queue_streams(stream_request request);
    /// Switches the streams off and on again, so that the sender chooses another way for them.
    void ask_again(stream_request withdrawn);

    bool queue_text(std::string_view text, std::int64_t timecode, outgoing_queue::priority kind);

    recv_settings& settings_;
    const std::string source_name_;
    const std::string log_name_;  // a receiver made from a URL has no source name
    const std::shared_ptr<receiver_output> output_;

    local_network network_;
    std::optional<source_address> target_;  // used by "qelr:reconn" alone
    int failed_attempts_ = 0;               // in a row
    bool was_refused_ = false;              // the last link ended at a message that it could not hold; "qelr:reconn"
    bool told_no_multicast_route_ = false;  // used by "qelr:reconn" alone

    std::mutex greeting_mutex_;  // guards `told_` and `sender_`, and is held while `connected_` changes
    host_choices::told told_;
    std::array<source_address, 2> sender_{};  // as the receiver is given it, and as it is reached
    std::atomic<bool> connected_ = false;
    std::atomic<bool> single_tcp_logged_ = false;
    std::atomic<bool> stream_lost_ = false;  // with the transport that carried it, which ends the link

    outgoing_queue outgoing_;
    endpoint_table endpoints_;
    redirection redirection_;
    input input_;
    lib::looping_thread reconnect_thread_;  // last: it closes the connection and every endpoint before the rest goes
};

}  // namespace qel::reference::recv
