#pragma once

#include <vector>

#include "core/config/configuration.h"
#include "discovery/tcp/reconnecting_client.h"

// Dedicated discovery servers are separate programs that keep the list of sources for a whole network. Senders register
// with them and finders query them, in XML messages that each end in a NUL.
namespace qel::reference::mdns {

/// The servers of "qel.networks.discovery", sorted, each once. A sender that has any does not use mDNS.
std::vector<server_address> dedicated_servers(const config::configuration& settings);

/// 30 s after a lost connection, 60 s after a failed attempt.
reconnect_schedule dedicated_server_schedule();

}  // namespace qel::reference::mdns
