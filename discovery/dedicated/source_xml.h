#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/text/xml.h"
#include "discovery/dedicated/source_list.h"

// The messages that senders and finders exchange with a dedicated server.
namespace qel::reference::mdns {

/// The <source> element.
std::string write_source_xml(const tdns_source_entry& entry);

/// Reads a <source> element. Nothing when it has no name, or an address or port that cannot be read.
std::optional<tdns_source_entry> read_source_xml(const lib::xml_node& source);

enum class message_effect {
    not_xml,
    /// Whatever it asked for, even when that changed nothing.
    applied,
    /// A list with more than there is room for: the sources up to the bound are taken.
    cut_short,
    /// A new source for which there is no room: nothing changed.
    refused,
};

/// Applies <sources>, <add_source> or <remove_source> to a list; any other element changes nothing.
message_effect apply_server_message(std::string_view message, tdns_source_list& entries);

}  // namespace qel::reference::mdns
