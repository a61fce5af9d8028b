#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>

#include "core/descriptor.h"
#include "discovery/namespaces.h"

namespace qel::reference::mdns {

using shared_text = std::shared_ptr<const std::string>;

/// One client of the discovery server. "disc:send" writes the queued lists, so that a slow client delays no other;
/// "disc:recv" discards what the client sends and notices when it leaves. The socket is closed only after both.
class server_connection {
public:
    /// `first_list` may be null. The thread that ends last calls `on_end`, which must not destroy the connection.
    server_connection(lib::descriptor socket, shared_text first_list, std::function<void()> on_end);
    ~server_connection() { close(); }

    void queue(shared_text list);
    bool has_ended() const { return running_loops_ == 0; }

private:
    std::thread start_loop(const char* thread_name, void (server_connection::*loop)());
    void send_loop();
    void receive_loop();

    /// Null once the queue is empty and nothing more is to be sent.
    shared_text take_next();
    bool send_all(std::string_view bytes) const;
    void finish_sending();
    void close();

    const lib::descriptor socket_;
    const std::function<void()> on_end_;
    std::atomic<int> running_loops_ = 2;

    std::mutex mutex_;  // guards the queue and `finished_`
    std::condition_variable queued_;
    std::queue<shared_text> queue_;
    bool finished_ = false;

    std::thread send_thread_;
    std::thread receive_thread_;
};

}  // namespace qel::reference::mdns
