/*
 * Turns the text of a setting into the list of dedicated servers to connect to, and sets the pace
 * of reconnecting to them. Each item is split into host and port and checked on its own. One that
 * fails is logged with its fault and dropped, and the others are still used.
 */
#include "discovery/dedicated/servers.h"

#include <algorithm>

#include "core/config/lists.h"
#include "core/log/logger.h"
#include "core/network/endpoint.h"
#include "core/text/strings.h"

namespace qel::reference::mdns {
namespace {

constexpr std::uint16_t default_port = 5959;

/// Names were resolved when the value was read, so a name that is left did not resolve then.
std::optional<server_address> read_server(std::string_view item, const char*& fault) {
    const auto [host, port_text] = network::split_host_port(item);
    // Read as an int, so that the range check still sees a number beyond 16 bits: 70000 is
    // refused, where a narrowing cast alone would turn it into 4464.
    const std::optional<int> port = strings::parse_integer<int>(port_text);
    const std::optional<asio::ip::address> address = network::parse_ip_address(host);
    if (port && (*port < 1 || *port > UINT16_MAX))
        fault = "its port is not one of 1 to 65535";
    else if (!address)
        fault = "its host is neither an address nor a name that resolved";
    else if (address->is_unspecified())
        fault = "it names no address";
    else
        return server_address{*address, static_cast<std::uint16_t>(port.value_or(default_port))};
    // Each way here has set `fault`, which the caller prints as a string.
    return std::nullopt;
}

}  // namespace

std::vector<server_address> dedicated_servers(const config::configuration& settings) {
    std::vector<server_address> servers;
    for (const std::string& item : config::split_list(get_string(settings, "qel.networks.discovery"))) {
        const char* fault = nullptr;
        if (const std::optional<server_address> server = read_server(item, fault))
            servers.push_back(*server);
        else
            config::logger::get("discovery")
                ->write(config::log_level::warning, "Dropped the discovery server \"%s\": %s", item.c_str(), fault);
    }
    // `std::unique` drops only equal neighbours, so the sort has to come first. Default ports are
    // filled in by now, so a host given once bare and once with port 5959 is left once.
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

reconnect_schedule dedicated_server_schedule() {
    return {.after_loss = std::chrono::seconds(30), .after_failure = {std::chrono::seconds(60)}};
}

}  // namespace qel::reference::mdns
