/*
 * Stands in for a sender on a real TCP socket, so that tests decide each byte that a receiver
 * gets. A raw_sender listens and turns each caller into a raw_link, which writes messages as
 * header, info and payload and reads them back in that order. A receiver's silence ends in an
 * exception, while a closed link makes read() return null.
 */
#include "tests/recv/raw_sender.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "core/text/xml.h"
#include "tests/support/wait.h"
#include "wire/scrambling.h"

namespace test {
namespace {

bool is_readable(const lib::descriptor& socket, std::chrono::milliseconds limit) {
    pollfd wanted{socket.get(), POLLIN, 0};
    // A closed connection counts as readable as well, so the read that follows finds the end; a
    // timeout or a failed poll gives false.
    return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
}

bool read_exactly(const lib::descriptor& socket, std::span<std::uint8_t> into) {
    // A message may have no payload, and waiting for bytes that never come would end in the
    // exception below.
    if (into.empty()) return true;
    if (!is_readable(socket, patience)) throw std::runtime_error("the receiver sent nothing");
    // MSG_WAITALL joins a part that arrives in pieces; a shorter count, as after a close, gives
    // false.
    return ::recv(socket.get(), into.data(), into.size(), MSG_WAITALL) == std::ssize(into);
}

}  // namespace

bytes wire_bytes(const wire::message_ptr& message, bool plain) {
    // Works in place, so the caller's message stays scrambled afterwards.
    if (!plain) scramble_message(*message);
    const wire::stream_message& parts = *message;
    bytes all;
    for (const wire::byte_range part : {wire::byte_range(parts.header().bytes()), parts.info(), parts.payload()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Without MSG_NOSIGNAL, writing to a link that the receiver has closed would raise SIGPIPE and end
// the test process.
void raw_link::send_bytes(const bytes& data) const { ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL); }

wire::message_ptr raw_link::read() const {
    wire::message_header header;
    if (!read_exactly(socket_, header.bytes())) return nullptr;
    // The header gives the sizes of info and payload, so it has to be read first.
    wire::message_ptr message = wire::stream_message::construct_from_header(header);
    if (!read_exactly(socket_, message->info()) || !read_exactly(socket_, message->payload())) return nullptr;
    if (!unscramble_message(*message)) throw std::runtime_error("the message was not scrambled");
    return message;
}

std::string raw_link::read_text() const {
    const wire::message_ptr message = read();
    if (!message) throw std::runtime_error("the receiver closed the link");
    // The text is copied because the message goes away on return; value() throws if the message
    // holds no text.
    return std::string(wire::metadata_info::read(*message).value().text);
}

std::vector<std::string> raw_link::read_until(std::string_view start) const {
    std::vector<std::string> texts;
    do texts.push_back(read_text());
    while (!texts.back().starts_with(start));
    return texts;
}

// The greeting ends with the tally, and the text before it is the stream request. At least two
// texts must have come; the string is copied out before the temporary vector dies.
std::string raw_link::read_greeting() const { return read_until("<qel_tally").end()[-2]; }

void raw_link::wait_until_closed() const {
    while (read()) continue;
}

std::uint16_t raw_link::peer_port() const {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &size);
    return ntohs(peer.sin_port);
}

raw_sender::raw_sender(std::uint16_t port) : port_(port), socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Lets a test bind the port again while connections of an earlier one linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in any{AF_INET, htons(port), {}, {}};
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(socket_.get(), SOMAXCONN) != 0)
        throw std::runtime_error("can't listen");
}

raw_link raw_sender::accept() const {
    if (!is_readable(socket_, patience)) throw std::runtime_error("no receiver came");
    return raw_link(lib::descriptor(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
}

// A zero limit makes the poll return at once, and the caller stays queued for accept().
bool raw_sender::has_caller() const { return is_readable(socket_, {}); }

std::string attribute(std::string_view text, std::string_view name) {
    const lib::xml_document document(text);
    return std::string(lib::xml_attribute(*document.root(), name).value_or(""));
}

}  // namespace test
