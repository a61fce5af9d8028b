#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/descriptor.h"
#include "tests/recv/messages.h"

// The sender's end of the control connection, in the test's hands. Every wait ends when patience runs out.
namespace test {

/// The message as it travels: scrambled, unless it is to be `plain`.
bytes wire_bytes(const wire::message_ptr& message, bool plain = false);

class raw_link {
public:
    explicit raw_link(lib::descriptor socket) : socket_(std::move(socket)) {}

    void send_bytes(const bytes& data) const;
    void send(const wire::message_ptr& message) const { send_bytes(wire_bytes(message)); }
    void send(std::string_view text) const { send(text_message(text)); }

    /// Unscrambled; null when the receiver has closed the link.
    wire::message_ptr read() const;
    std::string read_text() const;

    /// The texts up to and with the first that begins so.
    std::vector<std::string> read_until(std::string_view start) const;

    /// Reads the start of a connection, and returns its stream request.
    std::string read_greeting() const;

    void wait_until_closed() const;
    std::uint16_t peer_port() const;

private:
    lib::descriptor socket_;
};

class raw_sender {
public:
    explicit raw_sender(std::uint16_t port = 5961);

    std::string url() const { return "127.0.0.1:" + std::to_string(port_); }

    /// Throws when no receiver comes.
    raw_link accept() const;
    bool has_caller() const;

private:
    std::uint16_t port_;
    lib::descriptor socket_;
};

/// The value of an attribute of the text's root element, or the empty text.
std::string attribute(std::string_view text, std::string_view name);

}  // namespace test
