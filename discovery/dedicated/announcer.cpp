#include "discovery/dedicated/announcer.h"

namespace qel::reference::mdns {

discovery_announcer::discovery_announcer(const server_address& server, const tdns_source_entry& entry,
                                         reconnect_schedule schedule)
    : client_(server, {.schedule = std::move(schedule),
                       .own_thread = true,
                       .keep_alive = true,
                       .greeting = write_source_xml(entry)}) {}

}  // namespace qel::reference::mdns
