#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/text/xml.h"
#include "discovery/groups.h"

// The messages that senders and finders exchange with a dedicated server.
namespace qel::reference::mdns {

struct tdns_source_entry {
    std::string name{};
    /// A sender leaves it 0.0.0.0; the server takes the address of the connection.
    asio::ip::address address{};
    std::uint16_t port = 0;
    group_list groups{};
    std::string metadata{};
};

using tdns_source_list = std::vector<tdns_source_entry>;

/// The <source> element.
std::string write_source_xml(const tdns_source_entry& entry);

/// Reads a <source> element. Nothing when it has no name, or an address or port that cannot be read.
std::optional<tdns_source_entry> read_source_xml(const lib::xml_node& source);

/// Applies <sources>, <add_source> or <remove_source> to a list; any other element changes nothing, nor does an
/// <add_source> that would take the list beyond 16 MiB. False when the message is not XML.
bool apply_server_message(std::string_view message, tdns_source_list& entries);

}  // namespace qel::reference::mdns
