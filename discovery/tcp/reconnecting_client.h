#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/logger.h"
#include "discovery/tcp/message_reader.h"
#include "discovery/tcp/server_address.h"

namespace qel::reference::mdns {

/// When a client tries again.
struct reconnect_schedule {
    /// After an established connection is lost.
    std::chrono::milliseconds after_loss;
    /// By the number of retries since the last success; the last one repeats.
    std::vector<std::chrono::milliseconds> after_failure;
    /// How long an attempt may take. Without it, as long as the system allows.
    std::optional<std::chrono::milliseconds> connect_limit{};
};

/// Keeps a TCP connection to one server for as long as it lives, and reads NUL-terminated messages from it. The
/// handlers run on an I/O thread, one at a time; none runs once the destructor has returned.
class reconnecting_client {
public:
    struct options {
        reconnect_schedule schedule;
        /// A thread "qel:io" for this client alone, in place of the two threads that the others share.
        bool own_thread = false;
        bool keep_alive = false;
        /// Sent with a NUL after every connect, unless it is empty.
        std::string greeting{};
        /// False ends the connection, as after a loss: for what no honest server sends.
        std::function<bool(std::string_view)> on_message{};
        /// A message that grows past this ends the connection.
        std::size_t longest_message = message_reader::longest_network_list;
        /// For servers whose every message replaces the one before: at most one message is handed on per this time.
        /// Of those that come sooner, or while the handler falls behind, only the newest is, and the others unread.
        std::optional<std::chrono::milliseconds> newest_every{};
        std::function<void()> on_lost{};
        /// Where to tell of connects, failures and losses, and the server's name there. Nothing is logged without it.
        std::shared_ptr<config::logger> log{};
        std::string described_as{};
    };

    /// Starts the first attempt and returns.
    reconnecting_client(const server_address& server, options chosen);
    ~reconnecting_client();

private:
    class connection;
    std::unique_ptr<connection> connection_;
};

}  // namespace qel::reference::mdns
