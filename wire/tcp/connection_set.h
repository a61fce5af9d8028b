#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/network/adapter.h"
#include "wire/tcp/listener.h"

namespace QEL_tcp {

/// A sender's connections. It opens one from each of its adapters, all from the port on which it listens, and the
/// receiver answers each with one from each of its own.
///
/// The context has one thread. Only `open`, `wait_for_connection` and `is_empty` are for other threads.
class connection_set {
public:
    explicit connection_set(asio::io_context& context) : context_(context), listener_(context) {}

    /// False when no connection could even be started. Throws when it can't listen.
    bool open(const network::adapter_list& adapters, const asio::ip::tcp::endpoint& receiver);

    bool wait_for_connection(std::chrono::microseconds limit);
    bool is_empty() const;

    std::size_t size() const { return connections_.size(); }
    int handle(std::size_t index) { return connections_[index].link.native_handle(); }
    void swap_with_first(std::size_t index) { std::swap(connections_.front(), connections_[index]); }
    void remove(std::size_t index);

private:
    struct connection {
        socket link;
        std::pair<asio::ip::address, asio::ip::address> ends;
    };
    struct attempt;

    /// The port on which it listens, from `first` up; 0 when it can't bind.
    std::uint16_t listen_from(std::uint16_t first);
    void await_connection(const std::shared_ptr<attempt>& pending);
    void read_greeting(const std::shared_ptr<attempt>& connected);
    void register_connection(socket link);
    void publish_size();

    asio::io_context& context_;
    listener listener_;
    std::vector<connection> connections_;

    mutable std::mutex mutex_;  // guards `has_connections_`
    std::condition_variable changed_;
    bool has_connections_ = false;
};

}  // namespace QEL_tcp
