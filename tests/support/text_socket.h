#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The other end of discovery's TCP connections, which carry texts that each end in a NUL. Every wait ends when patience
// runs out.
namespace test {

class text_connection {
public:
    /// Connects to a port of 127.0.0.1. Throws when it fails.
    static text_connection to_port(std::uint16_t port);
    /// Connects to a port of an IPv4 address.
    static text_connection to_address(const std::string& ip, std::uint16_t port);

    text_connection(text_connection&& other) noexcept;
    ~text_connection();

    /// False when the peer has closed the connection.
    bool send_bytes(std::string_view bytes) const;
    bool send_message(const std::string& text) const { return send_bytes(text + '\0'); }

    /// The next text without its NUL; nothing when none comes.
    std::optional<std::string> read_message();

    /// Waits for the peer to close the connection; false when it sends anything more.
    bool is_closed_by_peer() const;

private:
    friend class text_server;
    explicit text_connection(int socket) : socket_(socket) {}

    int socket_;
    std::string unread_;
};

/// Listens on every IPv4 address.
class text_server {
public:
    /// Port 0 takes a free one.
    explicit text_server(std::uint16_t port = 0);
    text_server(const text_server&) = delete;
    text_server& operator=(const text_server&) = delete;
    ~text_server();

    std::uint16_t port() const;

    /// "127.0.0.1:port".
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

    /// Throws when no client comes.
    text_connection accept() const;

private:
    int socket_;
};

}  // namespace test
