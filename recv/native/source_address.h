#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qel::reference::recv {

/// Where a sender listens.
struct source_address {
    /// "host:port", which may block to resolve the host, or "qel://" with an IPv4 address and a port. Nothing for any
    /// other text.
    static std::optional<source_address> parse(const std::string& url);

    std::string to_text() const;

    std::uint32_t address = 0;  // IPv4, in network byte order
    std::uint16_t port = 0;

    bool operator==(const source_address&) const = default;
};

}  // namespace qel::reference::recv
