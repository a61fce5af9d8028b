#pragma once

#include <optional>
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

/// An identifier as the peers take it on their command line.
inline std::string hex(const QEL_quic::identifier& id) {
    std::string text;
    for (const std::uint8_t byte : id)
        text += "0123456789abcdef"[byte >> 4] + std::string(1, "0123456789abcdef"[byte & 15]);
    return text;
}

}  // namespace test
