/*
 * Keeps a source registered with a dedicated server by handing a self-reconnecting client the
 * source's XML as its greeting. That text is composed once, here, so later changes to `entry` are
 * not announced.
 */
#include "discovery/dedicated/announcer.h"

namespace qel::reference::mdns {

discovery_announcer::discovery_announcer(const server_address& server, const tdns_source_entry& entry,
                                         reconnect_schedule schedule)
    : client_(server, {.schedule = std::move(schedule),
                       .own_thread = true,
                       .keep_alive = true,
                       .greeting = write_source_xml(entry),
                       .log = config::logger::get("disc"),
                       .described_as = '"' + entry.name + "\" on the dedicated discovery server " + server.text()}) {}

}  // namespace qel::reference::mdns
