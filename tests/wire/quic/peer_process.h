#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "wire/quic/transport.h"

namespace test {

/// A QUIC peer on another stack, in a process of its own, and the "key value..." lines that it has said so far.
class peer_process {
public:
    explicit peer_process(std::vector<std::string> command) : process_(std::move(command)) {}

    /// The rest of the next line that begins with `key`; nothing when the peer has ended without one.
    std::optional<std::string> said(const std::string& key) {
        while (const auto line = process_.read_line()) {
            transcript_ += *line + '\n';
            if (line->starts_with(key + ' ')) return line->substr(key.size() + 1);
            if (*line == key) return "";
        }
        return std::nullopt;
    }

    const std::string& transcript() const { return transcript_; }

    /// A send transport towards the port that the peer names first, with "port N"; null when it names none.
    std::unique_ptr<wire::send_transport> dial(std::uint32_t number) {
        const auto port = said("port");
        if (!port) return nullptr;
        return QEL_quic::open_send({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(*port)),
                                    QEL_quic::make_identifier(number)});
    }

private:
    child_process process_;
    std::string transcript_;
};

/// Message i of the peers' "frames": 226 to 299 kB, as 1080p frames, with the bytes (i + j) mod 251.
inline std::size_t peer_frame_size(std::size_t i) { return 226'000 + 7919 * i % 73'000; }

inline std::span<const std::uint8_t> peer_frame(std::size_t i) {
    // Each frame is a window on one pattern, so that making them costs a sender nothing.
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> made(299'000 + 251);
        for (std::size_t j = 0; j < made.size(); ++j) made[j] = static_cast<std::uint8_t>(j % 251);
        return made;
    }();
    return std::span(pattern).subspan(i % 251, peer_frame_size(i));
}

inline void send_peer_frame(wire::send_transport& out, std::size_t i, std::function<void(bool)> done) {
    out.send_message({.ranges = {peer_frame(i)}}, std::move(done));
}

/// An identifier as the peers take it on their command line.
inline std::string hex(const QEL_quic::identifier& id) {
    std::string text;
    for (const std::uint8_t byte : id)
        text += "0123456789abcdef"[byte >> 4] + std::string(1, "0123456789abcdef"[byte & 15]);
    return text;
}

}  // namespace test
