#pragma once

#include "discovery/dedicated/servers.h"
#include "discovery/dedicated/source_xml.h"

namespace qel::reference::mdns {

/// Registers a source with one of the `dedicated_servers`, again after every reconnect. The closed connection is the
/// server's only sign that the source is gone.
class discovery_announcer {
public:
    /// Returns at once; a server that cannot be reached is tried again.
    discovery_announcer(const server_address& server, const tdns_source_entry& entry,
                        reconnect_schedule schedule = dedicated_server_schedule());

private:
    reconnecting_client client_;
};

}  // namespace qel::reference::mdns
