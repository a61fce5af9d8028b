#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "discovery/source_record.h"

namespace qel::reference::mdns {

/// Which of the sources on the network a finder lists.
struct source_scope {
    /// Without them, the sources of every group.
    std::optional<group_list> groups{};
    bool list_local = true;
    bool list_remote = true;
    /// The addresses that make a source local, in network byte order.
    std::vector<std::uint32_t> local_addresses{};

    bool shares_group(const source_record& source) const;

    /// Whether both its groups and its address fit.
    bool includes(const source_record& source) const;
};

}  // namespace qel::reference::mdns
