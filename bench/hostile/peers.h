#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/descriptor.h"
#include "wire/info_blocks.h"

// What attackers send, from nothing but the wire formats, and their sockets. Every wait ends by itself.
namespace hostile {

using bytes = std::vector<std::uint8_t>;

/// Messages as they travel on a control connection: scrambled, as a peer of the library sends them.
bytes text_message(std::string_view text);
bytes audio_message(const wire::audio_info& info, const bytes& payload);
bytes video_message(const wire::video_info& info, const bytes& payload);

/// A connection of an attacker's, which blocks on nothing for long.
class connection {
public:
    explicit connection(lib::descriptor socket) : socket_(std::move(socket)) {}

    /// Nothing when the peer is not there in time. `from` is the local address, with port 0 for any port.
    static std::optional<connection> open(const std::string& address, std::uint16_t port, const std::string& from = {},
                                          std::uint16_t from_port = 0);

    /// Writes all of it unless the peer closes, or takes longer than `limit` to read it. False then.
    bool write(std::span<const std::uint8_t> data, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool write(std::string_view text) const {
        return write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    /// Reads and forgets whatever has come. False when the peer has closed.
    bool drain() const;

    int get() const { return socket_.get(); }

private:
    lib::descriptor socket_;
};

class listening_socket {
public:
    listening_socket(const std::string& address, std::uint16_t port);

    /// Nothing when nobody comes in time.
    std::optional<connection> accept(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    lib::descriptor socket_;
};

/// Connections of a TCP port on an address, in parallel, as many as the peer takes within the time.
std::vector<connection> open_many(const std::string& address, std::uint16_t port, int count,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace hostile
