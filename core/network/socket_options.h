#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib::network {

/// False when the system refuses. A socket works without most options, so few callers need to look.
template <class Value>
bool set_option(int socket, int level, int name, const Value& value) {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

/// For a listening TCP socket, before it binds: it may take a port whose only users are connections in TIME-WAIT, as
/// those of a server that has just restarted are. A port on which another socket listens stays refused.
inline bool allow_rebinding_after_restart(int socket) { return set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

/// For a TCP connection that may be idle for long: sends at once, and notices a peer that is gone.
inline void keep_alive(int socket) {
    constexpr int idle_seconds = 60, probe_interval_seconds = 10;
    set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle_seconds);
    set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, probe_interval_seconds);
}

/// How long a TCP connection's written bytes may go unacknowledged before the system ends it: its peer's host has
/// lost power or its link. A router that fails over or a spanning tree that settles again takes a few seconds.
inline constexpr std::chrono::milliseconds unacknowledged_limit{10'000};

/// For a TCP connection whose peer must be noticed when it vanishes, also while this end has written to it: keep-alive
/// probes wait while written bytes are unacknowledged, and TCP's own retransmissions give up only after a quarter of an
/// hour. With keep-alive on, an idle connection then ends once its first probe has gone unanswered for the limit.
inline void end_when_unacknowledged(int socket) {
    set_option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<unsigned>(unacknowledged_limit.count()));
}

/// For a TCP connection that carries media. When a repeated segment is lost again, TCP normally waits 200 ms, in which
/// a send queue overflows and ends its connection. Linux before 6.15 lacks the option and keeps that wait.
inline void shorten_retransmission_timeout(int socket) {
    constexpr int tcp_rto_min_us = 45;
    constexpr int least_timeout_us = 50'000;  // longer than a delayed acknowledgement takes
    set_option(socket, IPPROTO_TCP, tcp_rto_min_us, least_timeout_us);
}

/// Makes a blocking send or receive give up with EAGAIN after so long.
inline void set_call_timeout(int socket, std::chrono::microseconds limit) {
    const timeval timeout{static_cast<time_t>(limit.count() / std::micro::den),
                          static_cast<suseconds_t>(limit.count() % std::micro::den)};
    set_option(socket, SOL_SOCKET, SO_SNDTIMEO, timeout);
    set_option(socket, SOL_SOCKET, SO_RCVTIMEO, timeout);
}

}  // namespace Processing::QEL::Plugins::Lib::network
