#include "discovery/source_record.h"

#include <tuple>

#include "core/network/endpoint.h"
#include "core/text/strings.h"

namespace qel::reference::mdns {

void source_record::set_endpoint(std::uint32_t address_in_network_order, std::uint16_t port_number) {
    address = address_in_network_order;
    port = port_number;
    url = network::endpoint_to_text(network::from_network_order(address), port);
    preferred_url = url;
}

bool source_record::operator==(const source_record& other) const {
    return is_duplicate(*this, other) && service_type == other.service_type && groups == other.groups &&
           routing == other.routing && routing_server == other.routing_server;
}

bool source_less(const source_record& a, const source_record& b) {
    if (const int order = strings::natural_compare(a.name, b.name); order != 0) return order < 0;
    // The address counts as the signed word in which it is stored. This decides which of two namesakes is received.
    return std::tuple(static_cast<std::int32_t>(a.address), a.port) <
           std::tuple(static_cast<std::int32_t>(b.address), b.port);
}

bool is_duplicate(const source_record& a, const source_record& b) {
    return a.address == b.address && a.port == b.port && a.name == b.name;
}

}  // namespace qel::reference::mdns
