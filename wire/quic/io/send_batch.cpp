/*
 * Packs an engine's datagrams back to back in one buffer, groups neighbours into runs, and hands
 * the runs to a socket in order. What the socket can't take stays queued, so the buffer must not
 * be refilled before it is empty.
 */
#include "wire/quic/io/send_batch.h"

namespace wov_quic::details {

bool send_batch::fill(engine& source, ngtcp2_tstamp now) {
    std::span<std::uint8_t> room = buffer_;
    for (std::size_t count = 0; count < most_datagrams && room.size() >= engine::longest_datagram; ++count) {
        const std::size_t size = source.write(room.first<engine::longest_datagram>(), now);
        if (size == 0) return false;
        add(room.first(size), source.route());
        room = room.subspan(size);
    }
    return true;
}

void send_batch::add(byte_view datagram, const path& route) {
    // While a path is being validated, one connection writes for two.
    if (!runs_.empty() && runs_.back().route == route) {
        datagram_run& run = runs_.back();
        // Only a run's last datagram may be shorter: after two of 1200 bytes, one of 700 still
        // joins, but then 3100 % 1200 is not 0 and the next starts a new run.
        if (run.data.size() % run.datagram_size == 0 && datagram.size() <= run.datagram_size) {
            run.data = {run.data.data(), run.data.size() + datagram.size()};
            return;
        }
    }
    runs_.push_back({datagram, datagram.size(), route});
}

bool send_batch::send(udp_socket& socket) {
    for (; !runs_.empty(); runs_.pop_front()) {
        socket.send(runs_.front());
        if (!runs_.front().data.empty()) return false;
    }
    return true;
}

}  // namespace wov_quic::details
