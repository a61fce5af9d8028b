#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/descriptor.h"
#include "discovery/namespaces.h"

namespace qel::reference::mdns {

using shared_text = std::shared_ptr<const std::string>;

/// One client of the discovery server, served by the server's thread without blocking: it is owed the newest list,
/// each with its terminating NUL byte, and what it sends is read and discarded. A list that it has begun to take is
/// finished before a newer one starts, so that it never gets half a list; a newer list replaces one not yet begun, so
/// that a slow client costs no more than one list however often the sources change.
class server_connection {
public:
    /// A client that has taken nothing of a list owed to it for so long has stopped reading and is dropped, as the
    /// kernel drops a connection whose sent data stays unacknowledged for as long.
    static constexpr std::chrono::seconds stall_limit{10};

    server_connection(lib::descriptor socket, std::chrono::nanoseconds now);

    int descriptor() const { return socket_.get(); }

    /// Whether part of a list is owed to it, once `newest` is the current list (which may be null).
    bool is_owed(const shared_text& newest) const { return sending_ || (newest && newest != last_begun_); }

    /// Discards what the client sent. False when it has closed its end or the connection failed.
    bool discard_input();

    /// Writes what the socket takes of what is owed. False when the connection failed, or when the client has taken
    /// nothing for `stall_limit`.
    bool send_owed(const shared_text& newest, std::chrono::nanoseconds now);

    /// When, if it takes nothing more, it will be dropped; only meaningful while something is owed.
    std::chrono::nanoseconds stall_deadline() const { return last_progress_ + stall_limit; }

private:
    lib::descriptor socket_;
    shared_text last_begun_;  // the list that is or was sent last; kept to tell the newest apart
    bool sending_ = false;
    std::size_t sent_ = 0;  // of `last_begun_`, with its NUL byte
    std::chrono::nanoseconds last_progress_;
};

}  // namespace qel::reference::mdns
