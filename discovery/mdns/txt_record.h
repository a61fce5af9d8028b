#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/source_record.h"

// How a source appears in DNS-SD: an instance name, and TXT items of the form key or key=value.
namespace qel::reference::mdns {

/// What a sender announces.
struct advertisement {
    std::string name{};
    std::uint16_t port = 0;
    /// That of the process's discovery server, or 0.
    std::uint16_t discovery_port = 0;
    /// Published as it is; one that names no group means "public".
    std::string groups_text{};
    bool routing = false;
};

/// The name itself where DNS can hold it: in 63 bytes of UTF-8. Otherwise a hash, and the name goes into a TXT item.
std::string instance_name(std::string_view source_name);

std::vector<std::string> write_txt_items(const advertisement& source);

/// Takes the groups, the routing marks and, where there is one, the full name.
void read_txt_items(const std::vector<std::string_view>& items, source_record& source);

}  // namespace qel::reference::mdns
