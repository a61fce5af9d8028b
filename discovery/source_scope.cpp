#include "discovery/source_scope.h"

#include <algorithm>

namespace qel::reference::mdns {

bool source_scope::shares_group(const source_record& source) const {
    return !groups || groups_intersect(*groups, source.groups);
}

bool source_scope::includes(const source_record& source) const {
    const bool is_local = std::ranges::find(local_addresses, source.address) != local_addresses.end();
    return (is_local ? list_local : list_remote) && shares_group(source);
}

}  // namespace qel::reference::mdns
