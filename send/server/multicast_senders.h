#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "core/log/logger.h"
#include "send/server/multicast_groups.h"
#include "wire/buffer_item.h"

namespace qel::reference::send {

/// The transports to a sender's three multicast groups. One thread at a time opens them; any may send.
class multicast_senders {
public:
    enum stream : std::size_t { low_video, high_video, audio };

    /// Tries `open` once. `log` must outlive it.
    multicast_senders(const multicast_groups& groups, bool paced, const config::logger& log);

    std::string announcement() const { return groups_.announcement(); }

    /// Opens all three or none. Does nothing when they are open.
    void open();

    /// While they are not, a receiver that asks for multicast has to be served by another way. Any thread.
    bool is_open() const { return is_open_; }

    /// The form in which a group gets a message, which is not scrambled.
    static item_ptr make_item(stream to, wire::message_ptr message);

    /// Drops the item while they are not open.
    void send(stream to, item_ptr item) const;

private:
    void log_failure(const network::endpoint_entry& group, std::error_code failure) const;

    const multicast_groups groups_;
    const bool paced_;
    const config::logger& log_;

    std::array<std::unique_ptr<wire::send_transport>, 3> senders_;  // never changes once `is_open_` is set
    std::atomic<bool> is_open_ = false;
};

}  // namespace qel::reference::send
