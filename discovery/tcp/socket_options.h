#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// A socket that refuses an option still works, so failures are ignored.
template <class Value>
void set_option(int socket, int level, int option, Value value) {
    ::setsockopt(socket, level, option, &value, sizeof value);
}

/// For a connection that is idle most of the time: sends at once, and notices a peer that is gone.
inline void keep_alive(int socket) {
    constexpr int idle_seconds = 60, probe_interval_seconds = 10;
    set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle_seconds);
    set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, probe_interval_seconds);
}

}  // namespace qel::reference::mdns
