#pragma once

#include "core/text/xml.h"
#include "core/text/xml_builder.h"
#include "discovery/groups.h"

// Both kinds of server carry a source's groups as <groups><group>name</group>...</groups>.
namespace qel::reference::mdns {

/// An empty list writes nothing.
inline void write_groups(lib::xml_builder::element source, const group_list& groups) {
    if (groups.empty()) return;
    lib::xml_builder::element list = source.add("groups");
    for (const std::string& group : groups)
        if (!group.empty()) list.add("group", group);
}

inline group_list read_groups(const lib::xml_node& source) {
    group_list groups;
    if (const lib::xml_node* list = lib::xml_child(source, "groups"))
        for (const lib::xml_node* group : lib::xml_children(*list, "group"))
            if (const std::string_view name = lib::xml_value(*group); !name.empty()) groups.emplace_back(name);
    return groups;
}

}  // namespace qel::reference::mdns
