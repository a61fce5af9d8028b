/*
 * Splits configured text into group lists and tells whether two lists overlap.
 */
#include "discovery/groups.h"

#include <algorithm>

#include "core/config/lists.h"
#include "core/text/strings.h"

namespace qel::reference::mdns {

group_list parse_group_list(std::string_view text, std::string_view fallback) {
    group_list groups = config::split_list(text);
    // The fallback becomes one group as it stands, without being split at commas.
    if (groups.empty() && !fallback.empty()) groups.emplace_back(fallback);
    return groups;
}

bool groups_intersect(const group_list& a, const group_list& b) {
    return std::ranges::find_first_of(a, b, strings::equal_ignoring_case) != a.end();
}

}  // namespace qel::reference::mdns
