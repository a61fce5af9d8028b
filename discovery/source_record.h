#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/groups.h"

namespace qel::reference::mdns {

/// The DNS-SD type under which sources are announced.
inline constexpr std::string_view qel_service_type = "_qel._tcp";

/// One discovered source.
struct source_record {
    std::string name{};
    std::string service_type{};
    std::string service_name{};
    std::string url{};
    std::string preferred_url{};
    std::string metadata{};
    std::uint32_t address = 0;  // IPv4, in network byte order
    std::uint16_t port = 0;
    group_list groups{};
    bool routing = false;
    bool routing_server = false;

    /// Sets the address, the port and both URLs.
    void set_endpoint(std::uint32_t address_in_network_order, std::uint16_t port_number);

    /// The URL that hosts are given.
    const std::string& url_for_host() const { return preferred_url.empty() ? url : preferred_url; }

    /// Leaves out the service name, the URLs and the metadata.
    bool operator==(const source_record& other) const;
};

using source_list = std::vector<source_record>;

/// The order of every list: by name, with numbers by their value and without regard to case; then by address and port.
bool source_less(const source_record& a, const source_record& b);

/// The same name at the same address and port.
bool is_duplicate(const source_record& a, const source_record& b);

}  // namespace qel::reference::mdns
