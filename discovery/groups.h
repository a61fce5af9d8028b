#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/namespaces.h"

// A source is announced in groups, and a host's finder lists only the sources that share one with it.
namespace qel::reference::mdns {

using group_list = std::vector<std::string>;

inline constexpr std::string_view default_group = "public";

/// The names in a comma-separated text; where there are none, `fallback` unless that is empty too.
group_list parse_group_list(std::string_view text, std::string_view fallback);

/// Whether a name is in both lists, without regard to case.
bool groups_intersect(const group_list& a, const group_list& b);

}  // namespace qel::reference::mdns
