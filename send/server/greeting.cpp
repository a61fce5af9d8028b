/*
 * Builds and keeps the control messages that a receiver gets on connecting. The version and
 * identity are made once in the constructor, the setters replace or append other parts, and
 * messages() collects whatever exists in a fixed order. Capabilities are the exception: they are
 * kept as text and made into a message on request, because the text may hold a placeholder for the
 * address that the receiver dialled.
 */
#include "send/server/greeting.h"

#include "core/network/endpoint.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "core/text/xml_builder.h"
#include "wire/info_blocks.h"

namespace qel::reference::send {
namespace {

using wire::message_type;

/// The first two messages come before the receiver has said which versions it reads.
constexpr std::uint16_t oldest_version = 1;
constexpr std::string_view slow_attribute = "q_change_slow";

// Each message of a greeting is made here, so that none is left with belongs_to_stream set.
wire::message_ptr control_message(std::string_view text, std::int64_t timecode = 0, std::uint16_t version = 0) {
    wire::message_ptr message = wire::metadata_info{timecode, text}.to_message(version);
    message->attributes.belongs_to_stream = false;
    return message;
}

const char* truth(bool value) { return value ? "true" : "false"; }

std::string version_text() {
    return strings::string_format(R"(<qel_version text="%d" video="%d" audio="%d" sdk="%s" platform="%s"/>)",
                                  current_version(message_type::metadata), current_version(message_type::video),
                                  current_version(message_type::audio), "6.1.1", "LINUX");
}

std::string identify_text(std::string_view source_name) {
    lib::xml_builder document;
    document.add("qel_identify").set("name", source_name);
    return document.print(lib::xml_layout::compact);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

/// With `slow`, the copy has that value in the attribute's old place, or else at the end.
void copy_element(const lib::xml_node& element, lib::xml_builder& to, const char* slow) {
    auto copy = to.add(lib::xml_name(element));
    for (const auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute()) {
        const std::string_view name(attribute->name(), attribute->name_size());
        const std::string_view value(attribute->value(), attribute->value_size());
        // The exchange hands out the new value once and clears `slow`, so that the line after the
        // loop adds nothing. Attributes a, q_change_slow, b keep that order; with only a and b,
        // q_change_slow comes third.
        copy.set(name, slow && name == slow_attribute ? std::exchange(slow, nullptr) : value);
    }
    if (slow) copy.set(slow_attribute, slow);
    for (const lib::xml_node* child = element.first_node(); child; child = child->next_sibling()) copy.add_copy(*child);
}

}  // namespace

greeting::greeting(std::string_view source_name, std::string_view multicast_announcement)
    : version_(control_message(version_text(), 0, oldest_version)),
      identify_(control_message(identify_text(source_name), 0, oldest_version)),
      multicast_(multicast_announcement.empty() ? nullptr : control_message(multicast_announcement)) {}

std::vector<wire::message_ptr> greeting::messages(std::uint32_t local_address) const {
    std::vector all{version_, identify_, capabilities(local_address), multicast_, failover_, tally_echo_};
    // Parts that don't exist are null, such as multicast without an announcement or a failover
    // that was never set.
    std::erase(all, nullptr);
    all.insert(all.end(), connection_metadata_.begin(), connection_metadata_.end());
    return all;
}

wire::message_ptr greeting::capabilities(std::uint32_t local_address) const {
    if (capabilities_.empty()) return nullptr;
    return control_message(replace_all(capabilities_, "%IP%", network::from_network_order(local_address).to_string()));
}

// Parses the stored text and prints it anew. Only the root element gets the attribute, and the
// others are copied as they are. Without a root, as with empty text, a new element is made to
// carry it.
void greeting::set_q_change_slow(bool slow) {
    const lib::xml_document before(capabilities_);
    lib::xml_builder after;
    for (const lib::xml_node* element : lib::xml_children(before.top()))
        copy_element(*element, after, element == before.root() ? truth(slow) : nullptr);
    if (!before.root()) after.add("qel_capabilities").set(slow_attribute, truth(slow));
    capabilities_ = after.print(lib::xml_layout::compact);
}

// The message returned is the one that is kept, so connected and later receivers get the same
// content. Another call replaces it.
wire::message_ptr greeting::set_failover(std::string_view name, std::string_view url) {
    lib::xml_builder document;
    document.add("qel_failover").set("name", name).set("ip", url);
    return failover_ = control_message(document.print(lib::xml_layout::compact));
}

wire::message_ptr greeting::set_tally_echo(tally combined) {
    return tally_echo_ =
               control_message(strings::string_format(R"(<qel_tally_echo on_program="%s" on_preview="%s"/>)",
                                                      truth(combined.on_program), truth(combined.on_preview)));
}

// Appends, so repeated texts are all kept and go out in the order in which they were added.
wire::message_ptr greeting::add_connection_metadata(std::string_view text, std::int64_t timecode) {
    return connection_metadata_.emplace_back(control_message(text, timecode));
}

}  // namespace qel::reference::send
