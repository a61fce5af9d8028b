/*
 * Writes sources as XML and reads them back from a server's message. The reader takes the address
 * from its caller, since the text carries none, and leaves out services that it cannot use.
 */
#include "discovery/local/service_list.h"

#include "core/text/strings.h"
#include "discovery/group_xml.h"

namespace qel::reference::mdns {
namespace {

void append_service(lib::xml_builder::element services, const source_record& source) {
    lib::xml_builder::element service = services.add("service");
    service.set("name", source.name).set("port", std::to_string(source.port));
    // A mark that is absent reads as false, so only true ones are written.
    if (source.routing) service.set("routing", "true");
    if (source.routing_server) service.set("routing_server", "true");
    write_groups(service, source.groups);
}

// Two layouts are read: `services` inside a `qel` root, which is the one written here, and a
// `qel_service_list` root. Null when neither is there.
const lib::xml_node* find_services(const lib::xml_document& document) {
    if (const lib::xml_node* root = lib::xml_child(document.top(), "qel")) return lib::xml_child(*root, "services");
    return lib::xml_child(document.top(), "qel_service_list");
}

std::optional<source_record> read_service(const lib::xml_node& service, std::uint32_t server) {
    const std::string name(lib::xml_attribute(service, "name").value_or(""));
    const auto port = strings::parse_integer<std::int32_t>(lib::xml_attribute(service, "port").value_or(""));
    if (name.empty() || !port) return std::nullopt;

    source_record source{.name = name,
                         .service_type = std::string(qel_service_type),
                         .service_name = name + '.' + std::string(qel_service_type),
                         .groups = read_groups(service),
                         .routing = lib::xml_attribute(service, "routing") == "true",
                         .routing_server = lib::xml_attribute(service, "routing_server") == "true"};
    source.set_endpoint(server, static_cast<std::uint16_t>(*port));
    return source;
}

}  // namespace

std::string write_service_list(const source_list& sources) {
    lib::xml_builder document;
    const lib::xml_builder::element services = document.add("qel").add("services");
    for (const source_record& source : sources) append_service(services, source);
    return document.print(lib::xml_layout::compact);
}

std::optional<source_list> read_service_list(std::string_view message, std::uint32_t server) {
    // Turns away other messages before the parser runs, even XML with a space in front.
    if (!message.starts_with('<')) return std::nullopt;
    const lib::xml_document document(message);
    if (!document) return std::nullopt;

    // Well-formed XML without services gives an empty list, not nothing: the discovery client then
    // clears its results, where nothing leaves them as they are.
    source_list sources;
    if (const lib::xml_node* services = find_services(document))
        for (const lib::xml_node* service : lib::xml_children(*services, "service"))
            if (auto source = read_service(*service, server)) {
                sources.push_back(std::move(*source));
                // Counts the services kept, so skipped ones do not use up the limit.
                if (sources.size() == most_sources_of_a_machine) break;
            }
    return sources;
}

}  // namespace qel::reference::mdns
