#pragma once

#include <mutex>

#include "discovery/change_listeners.h"
#include "discovery/dedicated/servers.h"
#include "discovery/dedicated/source_xml.h"

namespace qel::reference::mdns {

/// Follows the list of one dedicated server, and keeps the last one while the connection is down. Any thread may call
/// it.
class tdns_query {
public:
    /// `listener` hears of every message from the server, on the query's own thread.
    tdns_query(const server_address& server, change_listener& listener,
               reconnect_schedule schedule = dedicated_server_schedule());

    /// In the order of their arrival.
    std::vector<tdns_source_entry> get_sources() const;

private:
    /// False for a new source for which there is no room.
    bool on_message(std::string_view message);

    change_listener& listener_;
    const server_address server_;
    const std::shared_ptr<config::logger> log_;
    bool told_of_room_ = false;  // on the client's thread

    mutable std::mutex mutex_;  // guards `entries_`
    tdns_source_list entries_;

    reconnecting_client client_;  // last: its handler uses the other members
};

}  // namespace qel::reference::mdns
