/*
 * Runs one TCP link to a sender: it opens a socket on a suitable port, connects, reads messages on
 * a thread of its own and writes messages for its callers. connect() must succeed before
 * start_reading(), as it also turns the socket from non-blocking to blocking with time-outs. Any
 * failure, a stop request or the destructor leads to shut_down(), which wakes a blocked read or
 * write. The first cause noted in end_cause_ stays, and how_it_ended() puts it into words.
 */
#include "recv/native/connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/network/socket_options.h"
#include "core/text/strings.h"
#include "core/threads/thread.h"
#include "recv/input/message_queue.h"
#include "wire/message_body.h"
#include "wire/scrambling.h"

namespace qel::reference::recv {
namespace {

constexpr int bind_attempts = 24;
constexpr int port_multiple = 3;
constexpr int timeout_ms = 500;

sockaddr_in socket_address(std::uint32_t address, std::uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr{address}, .sin_zero{}};
}

/// The port that it got, or 0.
std::uint16_t bind_to(const lib::descriptor& socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in local = socket_address(address, port);
    auto* const generic = reinterpret_cast<sockaddr*>(&local);
    socklen_t size = sizeof local;
    if (::bind(socket.get(), generic, size) != 0 || ::getsockname(socket.get(), generic, &size) != 0) return 0;
    return ntohs(local.sin_port);
}

/// A receiver's control connection comes from a port that is a multiple of 3.
lib::descriptor open_socket(std::uint32_t local_address) {
    // The system picks the first port. If that is 40001, the next attempt asks for 39999, the
    // multiple of 3 below it; if that one is taken, bind_to() gives 0 and the system picks again.
    std::vector<lib::descriptor> unsuitable;  // stay open so that their ports don't come up again
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < bind_attempts; ++attempt) {
        lib::descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket) break;
        port = bind_to(socket, local_address, port);
        if (port == 0) continue;
        if (port % port_multiple == 0) return socket;
        port -= port % port_multiple;
        unsuitable.push_back(std::move(socket));
    }
    return {};
}

void make_ready_for_traffic(int socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    network::keep_alive(socket);
    network::set_call_timeout(socket, std::chrono::milliseconds(timeout_ms));
    network::end_when_unacknowledged(socket);
}

}  // namespace

connection::connection(std::uint32_t local_address, memory::budget_share& sender, const std::stop_token& stop)
    : socket_(open_socket(local_address)),
      received_share_(sender.most(), sender),
      own_room_(short_message_bytes + wire::payload_reserve, memory::own_room),
      on_stop_(stop, [this] { shut_down(); }) {}

connection::~connection() {
    // The reading thread ends only once the link is down, so joining first could wait for as long
    // as the sender stays.
    shut_down();
    if (thread_.joinable()) thread_.join();
}

void connection::note_end(int cause) {
    // The exchange succeeds only while the link counts as open, so errors that follow from the
    // first one don't replace it.
    int open = still_open;
    end_cause_.compare_exchange_strong(open, cause);
}

// Before the socket is shut down, so that the reads and writes that this makes fail are not taken for the cause.
void connection::shut_down() {
    note_end(closed_here);
    alive_ = false;
    // The descriptor stays open here, so another thread still inside recv or send can't meet a
    // reused number.
    if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
}

connection::outcome connection::connect(source_address sender) {
    if (!socket_) return outcome::failed;
    const sockaddr_in peer = socket_address(sender.address, sender.port);
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return outcome::failed;

    pollfd pending{.fd = socket_.get(), .events = POLLOUT, .revents = 0};
    if (alive_ && ::poll(&pending, 1, timeout_ms) == 0) return outcome::timed_out;
    // A refused connection reports an error or hang-up beside POLLOUT, so only POLLOUT alone means
    // connected. When alive_ is already false, poll is skipped and the zero in revents ends here
    // as well.
    if (pending.revents != POLLOUT) return outcome::failed;
    make_ready_for_traffic(socket_.get());
    return outcome::connected;
}

void connection::start_reading(handler on_packet) {
    thread_ = lib::start_thread("qelr:conn", [this, deliver = std::move(on_packet)] {
        lib::guarded([&] {
            // A message that can't be unscrambled is skipped, and reading goes on with the next.
            while (const wire::message_ptr message = read_message())
                if (unscramble_message(*message)) deliver(message);
        });
        shut_down();
        // The null message tells the handler that no more will come, and it is sent after the link
        // is down.
        deliver(nullptr);
    });
}

wire::message_ptr connection::read_message() {
    wire::message_header header;
    if (!read_exactly(header.bytes())) return nullptr;
    // A sender that announces more than it sends, or more than its address may make the receiver hold, ends the link.
    // Frames come at frame rate, so each lands in memory that an earlier one left.
    own_room_.try_hold(0);
    received_share_.try_hold(0);
    // Added in 64 bits, so two huge announced sizes can't wrap round to a short one. Short
    // messages use a room of their own and still get through when the sender's share is used up.
    const bool is_short = std::uint64_t{header.info_size()} + header.payload_size() < short_message_bytes;
    memory::budget_share& share = is_short ? own_room_ : received_share_;
    bool ended = false;
    wire::message_ptr message = wire::read_message_body(
        header, share,
        [&](std::span<std::uint8_t> bytes) {
            ended = !read_exactly(bytes);
            return !ended;
        },
        wire::payload_memory::kept);
    // No message although the link didn't fail while its body was read means that the body was
    // refused.
    if (!message && !ended) refused_ = true;
    return message;
}

std::optional<connection::ending> connection::how_it_ended() const {
    switch (const int cause = end_cause_) {
        case still_open:
        case closed_here: return std::nullopt;
        case closed_by_sender:
        case EPIPE: return ending{"the sender closed it", false};
        case ECONNRESET: return ending{"the sender's system reset it", true};
        // Only a write can note this cause, since read_exactly() retries after EAGAIN.
        case EAGAIN: return ending{"a write made no progress for half a second", true};
        case ETIMEDOUT: {
            const auto limit = std::chrono::duration_cast<std::chrono::seconds>(network::unacknowledged_limit);
            return ending{
                strings::string_format("the sender fell silent: nothing sent to it was acknowledged for %lld s",
                                       static_cast<long long>(limit.count())),
                true};
        }
        default: return ending{std::strerror(cause), true};
    }
}

bool connection::read_exactly(std::span<std::uint8_t> bytes) {
    while (alive_ && !bytes.empty()) {
        // Even with MSG_WAITALL a signal or the time-out can return fewer bytes, so the span
        // shrinks by what came and the loop goes on.
        const ssize_t count = ::recv(socket_.get(), bytes.data(), bytes.size(), MSG_WAITALL);
        if (count > 0) {
            bytes = bytes.subspan(count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // an idle link's receive time-out
        note_end(count == 0 ? closed_by_sender : errno);
        return false;
    }
    return bytes.empty();
}

void connection::send(wire::stream_message& message) {
    scramble_message(message);
    // MSG_MORE tells the system that more follows, so the header needs no packet of its own. After
    // a failed part the sender could no longer tell where a message begins, so the link ends.
    if (!write_all(message.header().bytes(), MSG_MORE) || !write_all(message.info(), MSG_MORE) ||
        !write_all(message.payload(), 0))
        shut_down();
}

bool connection::write_all(wire::byte_range bytes, int flags) {
    while (alive_ && !bytes.empty()) {
        // MSG_NOSIGNAL makes a closed link return EPIPE here instead of raising SIGPIPE, which
        // would by default end the process.
        const ssize_t count = ::send(socket_.get(), bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
        if (count > 0) {
            bytes = bytes.subspan(count);
            continue;
        }
        // Unlike in read_exactly(), EAGAIN isn't retried: a write that waits out its time-out ends
        // the link.
        if (count < 0 && errno == EINTR) continue;
        note_end(count < 0 ? errno : EIO);
        return false;
    }
    return bytes.empty();
}

}  // namespace qel::reference::recv
