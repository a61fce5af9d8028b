#include "discovery/dedicated/source_xml.h"

#include <algorithm>

#include "core/network/endpoint.h"
#include "core/text/strings.h"
#include "discovery/group_xml.h"

namespace qel::reference::mdns {
namespace {

/// The bytes of memory up to which single additions may grow a list. A whole list has the limit of its message.
constexpr std::size_t largest_list = 16 << 20;

std::string_view child_text(const lib::xml_node& parent, std::string_view name) {
    const lib::xml_node* child = lib::xml_child(parent, name);
    return child ? lib::xml_value(*child) : "";
}

tdns_source_list read_sources(const lib::xml_node& list) {
    tdns_source_list entries;
    for (const lib::xml_node* source : lib::xml_children(list, "source"))
        if (auto entry = read_source_xml(*source)) entries.push_back(std::move(*entry));
    return entries;
}

void remove_named(tdns_source_list& entries, std::string_view name) {
    if (const auto found = std::ranges::find(entries, name, &tdns_source_entry::name); found != entries.end())
        entries.erase(found);
}

std::size_t memory_of(const tdns_source_entry& entry) {
    std::size_t size = sizeof entry + entry.name.size() + entry.metadata.size();
    for (const std::string& group : entry.groups) size += sizeof group + group.size();
    return size;
}

void add_or_replace(tdns_source_list& entries, tdns_source_entry added) {
    std::size_t size = memory_of(added);
    for (const tdns_source_entry& entry : entries)
        if (entry.name != added.name) size += memory_of(entry);
    if (size > largest_list) return;
    remove_named(entries, added.name);
    entries.push_back(std::move(added));
}

}  // namespace

std::string write_source_xml(const tdns_source_entry& entry) {
    lib::xml_builder document;
    lib::xml_builder::element source = document.add("source");
    source.add("name", entry.name);
    source.add("metadata", entry.metadata);
    source.add("address", entry.address.to_string());
    source.add("port", std::to_string(entry.port));
    write_groups(source, entry.groups);
    return document.print(lib::xml_layout::compact);
}

std::optional<tdns_source_entry> read_source_xml(const lib::xml_node& source) {
    const std::string_view name = child_text(source, "name");
    const std::string_view address_text = child_text(source, "address");
    const std::string_view port_text = child_text(source, "port");
    const auto address = address_text.empty() ? asio::ip::address() : network::parse_ip_address(address_text);
    const auto port = port_text.empty() ? 0 : strings::parse_integer<std::int32_t>(port_text);
    if (name.empty() || !address || !port) return std::nullopt;

    return tdns_source_entry{.name = std::string(name),
                             .address = *address,
                             .port = static_cast<std::uint16_t>(*port),
                             .groups = read_groups(source),
                             .metadata = std::string(child_text(source, "metadata"))};
}

bool apply_server_message(std::string_view message, tdns_source_list& entries) {
    const lib::xml_document document(message);
    const lib::xml_node* root = document.root();
    if (!root) return false;

    const std::string kind = strings::to_lower(lib::xml_name(*root));
    const lib::xml_node* source = lib::xml_child(*root, "source");
    if (kind == "sources") {
        entries = read_sources(*root);
    } else if (kind == "remove_source" && source) {
        remove_named(entries, child_text(*source, "name"));
    } else if (kind == "add_source" && source) {
        if (auto entry = read_source_xml(*source)) add_or_replace(entries, std::move(*entry));
    }
    return true;
}

}  // namespace qel::reference::mdns
