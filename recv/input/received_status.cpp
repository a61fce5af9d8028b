/*
 * Reads one metadata message at a time: the start of its text selects what is parsed, and the
 * result says what the receiver should do and what the host gets. handle() is the entry, and the
 * helpers parse the text again as XML, since a matching prefix doesn't prove the element's name.
 * Routing, failover and the sender's version are remembered between messages, so a repeated target
 * is no news. Whatever was parsed, a text that isn't internal is then copied for the host if there
 * is room.
 */
#include "recv/input/received_status.h"

#include "core/text/strings.h"
#include "core/text/xml.h"
#include "wire/info_blocks.h"
#include "wire/metadata_filters.h"

namespace qel::reference::recv {
namespace {

// The node belongs to the document, so the caller keeps the document alive while it uses the
// result.
const lib::xml_node* root_named(const lib::xml_document& document, std::string_view name) {
    const lib::xml_node* const root = document.root();
    return root && lib::xml_name(*root) == name ? root : nullptr;
}

std::string text_of(const lib::xml_node& element, std::string_view attribute) {
    return std::string(lib::xml_attribute(element, attribute).value_or(""));
}

/// The element's target when it is news, which then replaces `stored`.
std::optional<source_target> read_target(std::string_view text, std::string_view element, source_target& stored) {
    const lib::xml_document document(text);
    const lib::xml_node* const root = root_named(document, element);
    if (!root) return std::nullopt;

    const source_target target{text_of(*root, "name"), text_of(*root, "ip")};
    // An empty attribute repeats nothing, so a target that lacks a name can still be news by its
    // address.
    const auto repeats = [](const std::string& given, const std::string& known) {
        return !given.empty() && given == known;
    };
    // One matching field is enough: with name A and address B stored, A alone changes nothing. An
    // empty target is news only while something is stored, which lets it end a route once.
    if (repeats(target.name, stored.name) || repeats(target.url, stored.url) || (target.empty() && stored.empty()))
        return std::nullopt;
    return stored = target;
}

std::optional<multicast_group> read_group(const lib::xml_node& stream) {
    const std::string address = text_of(stream, "address"), id = text_of(stream, "id");
    if (address.empty() || id.empty()) return std::nullopt;
    // An id that parses gives a group to join. One without a digit, such as "off", gives a group
    // without an address, and one that has digits but doesn't parse is ignored.
    if (const auto number = strings::parse_integer<std::uint32_t>(id)) return multicast_group{address, *number};
    if (std::ranges::none_of(id, strings::is_digit)) return multicast_group{};
    return std::nullopt;
}

std::optional<multicast_announcement> read_multicast(std::string_view text) {
    const lib::xml_document document(text);
    const lib::xml_node* const root = root_named(document, "qel_multicast_v2");
    if (!root) return std::nullopt;

    multicast_announcement announced;
    for (const lib::xml_node* stream : lib::xml_children(*root, "stream")) {
        const std::optional<multicast_group> group = read_group(*stream);
        // A skipped stream leaves its member unset, so that group stays as it was. Of two streams
        // with the same type, the later one counts.
        if (!group) continue;
        const std::string type = text_of(*stream, "type");
        if (type == "vmclq") announced.low_quality_video = group;
        if (type == "vmchq") announced.high_quality_video = group;
        if (type == "amc") announced.audio = group;
    }
    return announced;
}

/// The payload as it came, with a NUL added where it lacks one, in the room that it is given.
metadata_frame copy_for_host(std::string_view bytes, std::int64_t timecode, host_charge room) {
    return {static_cast<std::int32_t>(bytes.size() + 1), timecode, copy_text(bytes), std::move(room)};
}

}  // namespace

metadata_outcome received_status::handle(const wire::stream_message& message) {
    metadata_outcome outcome;
    const std::optional<wire::metadata_info> info = wire::metadata_info::read(message);
    if (!info) {
        ++output_.metadata_counters.dropped;  // shorter than its version's block
        return outcome;
    }

    const std::string_view text = info->text;
    if (source_status::is_concerned_by(text))
        output_.read_status(text, source_status::dialect::sender);
    else if (text.starts_with("<qel_multicast_v2"))
        outcome.multicast = read_multicast(text);
    else if (text.starts_with("<qel_version"))
        read_version(text);
    else if (text.starts_with("<qel_routing") && follows_targets_)
        outcome.routing = read_target(text, "qel_routing", routing_);
    else if (text.starts_with("<qel_failover") && follows_targets_)
        outcome.failover = read_target(text, "qel_failover", failover_);

    // What the element said has been taken in by now, so leaving here only keeps it from the host.
    if (wire::is_internal_metadata_from_sender(text)) return outcome;
    std::string_view bytes(reinterpret_cast<const char*>(message.payload().data()), message.payload().size());
    // The copy's length counts one NUL, whether or not one was sent: "abc" with or without it
    // gives 4.
    if (bytes.ends_with('\0')) bytes.remove_suffix(1);
    // The room comes first, so that the copy and the texts that give way to it are never held at once.
    if (host_charge room = output_.room_for_metadata(bytes.size() + 1, queue_limit::oldest))
        outcome.for_host = copy_for_host(bytes, info->timecode, std::move(room));
    return outcome;
}

void received_status::read_version(std::string_view text) {
    const lib::xml_document document(text);
    const lib::xml_node* const root = root_named(document, "qel_version");
    if (!root) return;
    constexpr int newest = wire::current_version(wire::message_type::metadata);
    // Zero, a negative number or one above the newest becomes the newest, while 1 stays 1. Text
    // that doesn't parse leaves the version as it was.
    if (const auto version = strings::parse_integer<int>(text_of(*root, "text")))
        sender_version_ = static_cast<std::uint16_t>(*version > 0 ? std::min(*version, newest) : newest);
}

}  // namespace qel::reference::recv
