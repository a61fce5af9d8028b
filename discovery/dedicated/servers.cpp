#include "discovery/dedicated/servers.h"

#include <algorithm>

namespace qel::reference::mdns {

std::vector<server_address> dedicated_servers(const config::configuration& settings) {
    constexpr std::uint16_t default_port = 5959;
    std::vector<server_address> servers =
        parse_server_list(get_string(settings, "qel.networks.discovery"), default_port);
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

reconnect_schedule dedicated_server_schedule() {
    return {.after_loss = std::chrono::seconds(30), .after_failure = {std::chrono::seconds(60)}};
}

}  // namespace qel::reference::mdns
