/*
 * Translates between source entries and the XML messages of dedicated servers. An incoming message
 * is parsed, and its root element decides whether the list is refilled, added to or shortened. A
 * source to be listed first passes through `read_source_xml`, then needs room in the list. The
 * returned effect tells the caller whether something did not fit.
 */
#include "discovery/dedicated/source_xml.h"

#include "core/network/endpoint.h"
#include "core/text/strings.h"
#include "discovery/group_xml.h"

namespace qel::reference::mdns {
namespace {

// A missing child reads the same as an empty one, so callers treat both as a value left out.
std::string_view child_text(const lib::xml_node& parent, std::string_view name) {
    const lib::xml_node* child = lib::xml_child(parent, name);
    return child ? lib::xml_value(*child) : "";
}

// A whole list takes the place of the old one. Sources that cannot be read are passed over, but
// the first without room ends the reading, even if a smaller one follows. Appending, unlike
// replacing, keeps sources of the same name side by side.
message_effect read_sources(const lib::xml_node& list, tdns_source_list& entries) {
    entries.clear();
    for (const lib::xml_node* source : lib::xml_children(list, "source"))
        if (auto entry = read_source_xml(*source); entry && !entries.append(std::move(*entry)))
            return message_effect::cut_short;
    return message_effect::applied;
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
    // A value left out gets a default, the unspecified address or port 0. A text that is there but
    // cannot be parsed gives an empty optional instead, and the whole source is refused below.
    const auto address = address_text.empty() ? asio::ip::address() : network::parse_ip_address(address_text);
    const auto port = port_text.empty() ? 0 : strings::parse_integer<std::int32_t>(port_text);
    if (name.empty() || !address || !port) return std::nullopt;

    return tdns_source_entry{.name = std::string(name),
                             .address = *address,
                             .port = static_cast<std::uint16_t>(*port),
                             .groups = read_groups(source),
                             .metadata = std::string(child_text(source, "metadata"))};
}

message_effect apply_server_message(std::string_view message, tdns_source_list& entries) {
    const lib::xml_document document(message);
    const lib::xml_node* root = document.root();
    if (!root) return message_effect::not_xml;

    // The case of the root element's name does not matter.
    const std::string kind = strings::to_lower(lib::xml_name(*root));
    const lib::xml_node* source = lib::xml_child(*root, "source");
    if (kind == "sources") return read_sources(*root, entries);
    if (kind == "remove_source" && source) entries.remove(child_text(*source, "name"));
    // A source that cannot be read changes nothing and still counts as applied; `refused` stands
    // for lack of room alone.
    if (kind == "add_source" && source)
        if (auto entry = read_source_xml(*source); entry && !entries.replace(std::move(*entry)))
            return message_effect::refused;
    return message_effect::applied;
}

}  // namespace qel::reference::mdns
