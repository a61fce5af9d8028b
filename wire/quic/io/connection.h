#pragma once

#include <atomic>
#include <condition_variable>
#include <optional>
#include <set>

#include "wire/quic/io/callback_slot.h"
#include "wire/quic/io/endpoint.h"
#include "wire/quic/layer/connection.h"

#include <asio/steady_timer.hpp>

namespace wov_quic::details {

/// The monotonic clock as the engines count it.
ngtcp2_tstamp timestamp_now();

/// What a `wov_quic::connection_type` shares with its worker. It gives the engine a socket, a timer and the user's
/// callbacks.
class connection_type final : engine::observer, public std::enable_shared_from_this<connection_type> {
public:
    /// Offered a connection at the client's first packet; it is refused unless it has been opened by then, and
    /// without one.
    using taker = std::function<void(std::shared_ptr<connection_type>)>;

    connection_type(std::shared_ptr<worker> thread, alpn_list protocols, connection_properties_type properties);

    // For any thread.
    bool open(connection_callbacks callbacks);
    void wait_until_released();
    void update(const connection_properties_type& wanted);
    connection_properties_type properties() const;
    std::optional<connection_statistics_type> statistics() const;
    bool buffers_sends() const;
    bool has_ended() const { return has_ended_; }

    /// Has the worker run a command and then send what comes of it. False, or dropped, when the connection has ended.
    bool post(std::function<void(engine&)> command);

    /// Like `post`, for the command that opens a stream. When that is dropped, the stream ends.
    bool post_open(std::shared_ptr<stream_observer> stream);

    // For its endpoint, on the worker.
    void accept(std::shared_ptr<endpoint> socket, const ngtcp2_pkt_hd& first_packet, taker take);
    void receive(std::span<std::uint8_t> datagram, const path& route, ngtcp2_tstamp now);
    void receive_stray(byte_view datagram);

    /// Its turn to send; true when it wants another.
    bool write(send_batch& batch);

    void abandon(int status);

    /// Shuts down unless the engine has ended by itself, leaves the endpoint and tells the user.
    void end();

private:
    bool dial();
    void start(std::shared_ptr<endpoint> socket, const ngtcp2_pkt_hd* first_packet);
    void schedule();
    void arm_timer();
    void on_timer();
    bool is_live() const;

    void on_connected(const std::string& protocol) override;
    std::shared_ptr<stream_observer> on_stream() override;
    void on_id_issued(byte_view id) override;
    void on_id_retired(byte_view id) override;
    void on_route_changed(const path& route) override;

    const std::shared_ptr<worker> worker_;
    const alpn_list protocols_;
    callback_slot<connection_callbacks> callbacks_;
    std::atomic<bool> has_ended_ = false;

    mutable std::mutex mutex_;  // guards the next four; taken last
    std::condition_variable released_;
    bool live_ = false;
    connection_properties_type properties_;
    connection_statistics_type statistics_;

    // The worker's own.
    std::shared_ptr<endpoint> endpoint_;
    std::shared_ptr<memory::budget_share> peer_share_;  // outlives the engine
    std::unique_ptr<engine> engine_;
    std::set<bytes> ids_;
    std::size_t memory_held_ = 0;
    bool is_refused_ = false;
    bool is_scheduled_ = false;
    asio::steady_timer timer_;
    std::optional<ngtcp2_tstamp> timer_due_;
};

}  // namespace wov_quic::details
