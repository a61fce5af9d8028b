#include "send/announcement.h"

#include <list>
#include <optional>

#include "discovery/dedicated/announcer.h"
#include "discovery/local/discovery_server.h"
#include "discovery/mdns/advertiser.h"

namespace qel::reference::send {

struct announcement::registrations {
    const std::shared_ptr<mdns::discovery_server> local_server = mdns::discovery_server::get();
    int service_id = 0;
    std::optional<mdns::advertiser> advertiser;
    std::list<mdns::discovery_announcer> announcers;
};

announcement::announcement(const config::configuration& settings, const std::string& name, std::uint16_t port,
                           const char* groups, bool is_routing)
    : registrations_(std::make_unique<registrations>()) {
    const std::string groups_text = groups && *groups ? groups : get_string(settings, "qel.groups.send");
    const mdns::tdns_source_entry entry{.name = name,
                                        .port = port,
                                        .groups = mdns::parse_group_list(groups_text, mdns::default_group),
                                        .metadata = get_string(settings, "qel.send.metadata")};

    registrations& made = *registrations_;
    for (const mdns::server_address& server : mdns::dedicated_servers(settings))
        made.announcers.emplace_back(server, entry);
    if (made.announcers.empty())
        made.advertiser.emplace(mdns::advertisement{name, port, made.local_server->port(), groups_text, is_routing});
    made.service_id = made.local_server->add_service(name, port, entry.groups, is_routing, false);
}

announcement::~announcement() { registrations_->local_server->remove_service(registrations_->service_id); }

}  // namespace qel::reference::send
