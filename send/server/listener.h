#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/descriptor.h"
#include "core/log/logger.h"

namespace qel::reference::send {

/// The TCP port to which receivers connect: the first free one, counting from 5961 through the whole process. A port
/// held only by connections that have ended, such as those of this sender before it restarted, counts as free.
class listener {
public:
    /// Throws, saying why, when there is no port to be had. `log` must outlive it.
    explicit listener(const config::logger& log);

    /// Offers the port to the process's next listener.
    ~listener();

    std::uint16_t port() const { return port_; }

    /// Calls `on_accepted` on a "qels:accept" thread until `stop`. An exception costs only that connection.
    void start(std::function<void(lib::descriptor)> on_accepted);
    void stop();

private:
    /// Leaves the cause of a failure in `error`.
    bool listen_on_free_port(int& error);
    void accept_loop(const std::function<void(lib::descriptor)>& on_accepted);

    const config::logger& log_;
    lib::descriptor socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace qel::reference::send
