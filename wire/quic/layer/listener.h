#pragma once

#include "wire/quic/layer/connection_manager.h"

namespace wov_quic {

namespace details {
class endpoint;
}

/// Accepts connections on one UDP port. They all use its socket and its thread, so they end when it stops. One thread
/// at a time starts and stops it, and not from a callback.
class listener_type {
public:
    /// Called when a client's handshake has completed. The connection is refused unless this moves it out of the handle
    /// and opens it.
    using connection_handler = std::function<void(connection_type&)>;

    listener_type(context& common, listen_options_type options) : context_(common), options_(options) {}
    ~listener_type() { stop(); }

    /// Of a running listener it only replaces the handler. `address_in_use`, if given, tells why a start failed.
    bool start(connection_handler on_connection, bool* address_in_use = nullptr);
    bool start(ex::connection_manager_type& manager, bool* address_in_use = nullptr);

    /// Returns when the socket is closed and the thread has ended.
    void stop();

    /// After a start, with the address and port that were bound.
    const listen_options_type& options() const { return options_; }

private:
    void open_socket();
    void offer(connection_type accepted);

    context& context_;
    listen_options_type options_;
    std::shared_ptr<details::worker> worker_;
    std::shared_ptr<details::endpoint> endpoint_;

    std::mutex mutex_;  // held while the handler runs
    connection_handler on_connection_;
};

}  // namespace wov_quic
