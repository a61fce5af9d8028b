/*
 * Sends a packet's header and payload pieces straight from where they lie, and sleeps until a
 * given time, both in waits that another thread can end. Those waits also poll an event that
 * `stop` writes and nothing here reads, so it stays readable and later waits end at once too.
 */
#include "wire/tcp/packet_writer.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <climits>

#include "core/clock.h"
#include "wire/sockets.h"
#include "wire/tcp/packetize.h"

namespace QEL_tcp {
namespace {

/// What is left of `pieces` after their first bytes.
std::span<iovec> advanced(std::span<iovec> pieces, std::size_t count) {
    // After 1,000 bytes of pieces of 6 and 2,048, the first is dropped and the second goes on at
    // byte 994 with 1,054 left. Empty pieces are dropped even when the count is 0.
    for (; !pieces.empty() && count >= pieces.front().iov_len; pieces = pieces.subspan(1))
        count -= pieces.front().iov_len;
    if (count != 0)
        pieces.front() = {static_cast<std::uint8_t*>(pieces.front().iov_base) + count, pieces.front().iov_len - count};
    return pieces;
}

}  // namespace

packet_writer::packet_writer() : stop_event_(::eventfd(0, EFD_CLOEXEC)) {
    if (!stop_event_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

bool packet_writer::write(int connection, const packet_header& header, std::span<const wire::byte_range> payload) {
    const packet_header::bytes header_bytes = header.write();
    std::array<iovec, 1 + packet_t::max_pieces> pieces{wire::to_iovec(header_bytes)};
    std::ranges::transform(payload, pieces.begin() + 1, wire::to_iovec);

    for (std::span<iovec> rest(pieces.data(), 1 + payload.size()); !rest.empty();) {
        msghdr gathered{};
        gathered.msg_iov = rest.data();
        gathered.msg_iovlen = rest.size();
        // Without MSG_NOSIGNAL, a peer that has closed could end the process with SIGPIPE.
        // MSG_DONTWAIT leaves the waiting to `wait_until_writable`, which `stop` can interrupt.
        const ssize_t written = ::sendmsg(connection, &gathered, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0)
            rest = advanced(rest, static_cast<std::size_t>(written));
        else if ((errno != EAGAIN && errno != EINTR) || !wait_until_writable(connection))
            return false;
    }
    return true;
}

bool packet_writer::wait_until_writable(int connection) {
    pollfd events[] = {{connection, POLLOUT, 0}, {stop_event_.get(), POLLIN, 0}};
    return (::poll(events, std::size(events), -1) >= 0 || errno == EINTR) && !stopped_;
}

void packet_writer::sleep_until(std::chrono::nanoseconds time) {
    pollfd event{stop_event_.get(), POLLIN, 0};
    while (!stopped_) {
        const std::chrono::nanoseconds left = time - lib::now_ns();
        const std::int64_t milliseconds = lib::nearest_milliseconds(left).count();
        if (milliseconds <= 0) return lib::sleep_for(left);
        ::poll(&event, 1, static_cast<int>(std::min<std::int64_t>(milliseconds, INT_MAX)));
    }
}

void packet_writer::stop() {
    // Set before the event is written, so that a thread woken by it finds the flag set.
    stopped_ = true;
    ::eventfd_write(stop_event_.get(), 1);
}

}  // namespace QEL_tcp
