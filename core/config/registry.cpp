#include "core/config/registry.h"

#include <sys/stat.h>

#include "core/config/lists.h"
#include "core/log/level.h"
#include "core/network/endpoint.h"
#include "core/singleton.h"
#include "core/text/base64.h"
#include "core/text/strings.h"

namespace Processing::QEL::Config {
namespace {

/// Rewrites a list of host[:port] to numeric addresses, so that names are resolved once, when the value is read. A
/// server that it can't rewrite, an IPv6 one among them, stays as written for the reader to take or to report.
bool resolve_discovery_servers(setting& servers) {
    std::string resolved;
    for (const std::string& server : split_list(servers.value)) {
        const auto [host, port_text] = network::split_host_port(server);
        const std::optional<int> port = strings::parse_integer<int>(port_text);
        const auto address = port && (*port < 1 || *port > UINT16_MAX) ? std::nullopt : network::resolve_ipv4(host);

        if (!resolved.empty()) resolved += ',';
        if (!address)
            resolved += server;
        else if (port)
            resolved += address->to_string() + ':' + std::to_string(*port);
        else
            resolved += address->to_string();
    }
    servers.value = std::move(resolved);
    return true;
}

std::string decoded_member(const entry_map& entry, std::string_view name) {
    const auto member = entry.find(name);
    if (member == entry.end()) return {};
    const std::vector<std::uint8_t> bytes = lib::base64_decode(member->second);
    return {bytes.begin(), bytes.end()};
}

/// Decodes an application's path and arguments; false when it is disabled, has no name or does not exist.
bool read_app_entry(entry_map& entry) {
    if (entry.contains("enable") && entry["enable"] == "false") return false;
    if (!entry.contains("name") || entry["name"].empty()) return false;

    const std::string path = decoded_member(entry, "path");
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    entry["path"] = path;
    if (std::string arguments = decoded_member(entry, "args"); !arguments.empty()) entry["args"] = std::move(arguments);
    return true;
}

bool read_app_entries(setting& applications) {
    entry_list kept;
    for (entry_map& entry : applications.entries)
        if (read_app_entry(entry)) kept.push_back(std::move(entry));
    applications.entries = std::move(kept);
    return !applications.entries.empty();
}

bool check_log_level(setting& level) { return parse_log_level(level.value).has_value(); }

definition boolean(bool value) { return {{setting_type::boolean, value ? "true" : "false"}}; }
definition integer(int value) { return {{setting_type::integer, std::to_string(value)}}; }
definition text(const char* value = "") { return {{setting_type::text, value}}; }
definition list() { return {.default_value{setting_type::text}, .is_list = true}; }

std::map<std::string, definition, std::less<>> build_registry() {
    return {
        {"qel.machinename", {.default_value{setting_type::text}, .trim = true}},
        {"qel.networks.apps", {.default_value{setting_type::entries}, .validator = read_app_entries}},
        {"qel.networks.discovery", {.default_value{setting_type::text}, .validator = resolve_discovery_servers}},
        {"qel.networks.ips", list()},
        {"qel.adapters.allowed", list()},
        {"qel.groups.recv", list()},
        {"qel.groups.send", list()},
        {"qel.send.metadata", text()},
        {"qel.sourcefilter.regex", text()},
        {"qel.multicast.send.enable", boolean(false)},
        {"qel.multicast.send.netprefix", text("239.255.0.0")},
        {"qel.multicast.send.netmask", text("255.255.0.0")},
        {"qel.multicast.send.ttl", integer(1)},
        {"qel.multicast.send.congestion_control", boolean(true)},
        {"qel.multicast.recv.enable", boolean(true)},
        {"qel.multicast.recv.subnets", list()},
        {"qel.unicast.send.enable", boolean(false)},
        {"qel.unicast.send.congestion_control", boolean(true)},
        {"qel.unicast.recv.enable", boolean(true)},
        {"qel.unicast.recv.loopback", boolean(false)},
        {"qel.tcp.send.enable", boolean(true)},
        {"qel.tcp.send.congestion_control", boolean(true)},
        {"qel.tcp.recv.enable", boolean(true)},
        {"qel.tcp.recv.loopback", boolean(false)},
        {"qel.rudp.send.enable", boolean(true)},
        {"qel.rudp.recv.enable", boolean(true)},
        {"qel.rudp.recv.loopback", boolean(false)},
        {"qel.embedded.send.always_copy", boolean(false)},
        {"qel.embedded.send.max_copy_size", integer(0)},
        {"qel.log.enable", boolean(false)},
        {"qel.log.level", {.default_value{setting_type::text, "info"}, .validator = check_log_level}},
        {"qel.log.dir", text()},
        {"qel.codec.vrq.quality", integer(100)},
        {"qel.codec.vrq.mode", text("auto")},
    };
}

}  // namespace

const std::map<std::string, definition, std::less<>>& registry() {
    static const lib::never_destroyed<decltype(build_registry())> keys(build_registry());
    return *keys;
}

}  // namespace Processing::QEL::Config
