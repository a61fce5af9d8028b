#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/source_record.h"

// The XML in which a discovery server lists the sources of its machine.
namespace qel::reference::mdns {

inline constexpr std::uint16_t discovery_server_port = 5960;

/// A machine runs tens of sources. A list is read no further than this many, and no longer than this many bytes, so
/// that what a stranger's list costs each finder that reads it stays small.
inline constexpr std::size_t most_sources_of_a_machine = 1024;
inline constexpr std::size_t longest_service_list = 1 << 20;

/// Carries the name, port, groups and routing marks of each source.
std::string write_service_list(const source_list& sources);

/// The sources in a message from the server at this IPv4 address (in network byte order), in the message's order, the
/// first `most_sources_of_a_machine` of them. A service without a name or a readable port is skipped. Nothing when the
/// message is not XML.
std::optional<source_list> read_service_list(std::string_view message, std::uint32_t server);

}  // namespace qel::reference::mdns
