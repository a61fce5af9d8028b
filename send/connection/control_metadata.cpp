/*
 * Turns a receiver's control text into changes of its stream state and a list of actions for the
 * connection. The constructor parses the first element and decides whether the text steers the
 * connection or can be relayed; `apply` then picks the handler by the element's name. The handlers
 * write the state directly, so the caller must hold its lock, and they return the slower work,
 * such as replacing transports, to be done after the unlock. Absent attributes mostly leave the
 * state as it was.
 */
#include "send/connection/control_metadata.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text/strings.h"

namespace qel::reference::send {
namespace {

using wire::transport_kind;

// Both limits are inclusive and are checked on the header alone, before any room is taken for the
// body.
constexpr std::uint32_t max_control_info_size = 1024;
constexpr std::uint32_t max_control_payload_size = 16 << 20;

/// A value matches every word that it begins, whatever its case.
bool matches(std::string_view value, std::string_view word) {
    // `word` must be in lower case. "FAL" matches "false" and "falsey" does not; an empty value
    // matches every word. The length test spares a long value the conversion.
    return value.size() <= word.size() && word.starts_with(strings::to_lower(value));
}

std::optional<bool> read_flag(const lib::xml_node& element, std::string_view name) {
    // Whatever does not begin "false" counts as true: "f" and an empty value are false, but "0"
    // and "no" are true.
    const auto value = lib::xml_attribute(element, name);
    return value ? std::optional(!matches(*value, "false")) : std::nullopt;
}

template <class Number>
std::optional<Number> read_number(const lib::xml_node& element, std::string_view name) {
    return strings::parse_integer<Number>(lib::xml_attribute(element, name).value_or(""));
}

/// Stores a flag that is present; true when that changed it.
bool update_flag(bool& flag, const lib::xml_node& element, std::string_view name) {
    // An absent flag reads as its present value, so the exchange reports no change.
    const bool value = read_flag(element, name).value_or(flag);
    return std::exchange(flag, value) != value;
}

// Packs up to three parts into one number: "5.6.1" gives 5 * 10000 + 6 * 100 + 1 = 50601, and "6"
// gives 60000. The clamp keeps a part out of its neighbour's digits, so "5.120.3" gives 59903. A
// missing part before a dot counts as 0: ".5" gives 500.
int parse_sdk_number(std::string_view text) {
    int number = 0;
    for (const int weight : {10000, 100, 1}) {
        const auto part = strings::parse_integer<std::int32_t>(text);
        if (!part && !text.starts_with('.')) break;
        number += weight * std::clamp(part.value_or(0), 0, 99);

        // The inner search skips what precedes the digits, such as a sign. Without a part the text
        // begins with the dot itself, at 0.
        const std::size_t end = part ? text.find_first_not_of("0123456789", text.find_first_of("0123456789")) : 0;
        if (end == std::string_view::npos || text[end] != '.') break;
        text.remove_prefix(end + 1);
    }
    return number;
}

void apply_version(const lib::xml_node& element, stream_state& state) {
    const auto read_level = [&](std::string_view name, int& level) {
        // An absent or unreadable level keeps the old one, and the result is at least 1, so "0"
        // becomes 1.
        level = std::max(read_number<std::int32_t>(element, name).value_or(level), 1);
    };
    read_level("text", state.metadata_level);
    read_level("video", state.video_level);
    read_level("audio", state.audio_level);
    if (const auto sdk = lib::xml_attribute(element, "sdk")) state.sdk_number = parse_sdk_number(*sdk);
}

/// The best of the transports that both sides can use for "video" or "audio".
stream_route choose_route(const lib::xml_node& element, const std::string& stream, const offered_transports& offered) {
    const auto port = [&](const char* suffix) { return read_number<std::int32_t>(element, stream + suffix); };
    const auto id = [&](const char* suffix) { return read_number<std::uint32_t>(element, stream + suffix); };
    // The final true marks the route as opening, which tells `replace_transport` to connect it.
    const auto to_port = [](transport_kind via, std::int32_t number, std::uint32_t stream_id) {
        return stream_route{true, via, static_cast<std::uint16_t>(number), stream_id, true};
    };

    // From here on the order is the preference, and the first transport that the sender offers and
    // the receiver describes fully wins.
    if (offered.multicast && read_flag(element, stream + "_multicast_v2").value_or(false))
        return {.enabled = true, .via = transport_kind::udp_multicast};

    // Zero stands for a number that is absent or unreadable. A QUIC port without an id is
    // therefore passed over, and a TCP port in the same element is used if multi-TCP is offered.
    const std::int32_t quic_port = port("_quic_port_v1").value_or(0);
    const std::uint32_t quic_id = id("_quic_id_v1").value_or(0);
    if (offered.quic && quic_port != 0 && quic_id != 0) return to_port(transport_kind::quic, quic_port, quic_id);

    const std::int32_t tcp_port = port("_tcp_port_v1").value_or(0);
    if (offered.multi_tcp && tcp_port != 0) return to_port(transport_kind::multi_tcp, tcp_port, 0);

    const std::int32_t udp_port = port("_unicast_port_v2").value_or(0);
    const std::uint32_t udp_id = id("_unicast_id_v2").value_or(0);
    if (offered.unicast && udp_port != 0 && udp_id != 0) return to_port(transport_kind::udp_unicast, udp_port, udp_id);

    return {.enabled = true};
}

/// A stream's other attributes count only at the moment when it is switched on.
bool switch_stream(const lib::xml_node& element, const std::string& stream, const offered_transports& offered,
                   stream_route& route) {
    // Repeating "true" with other ports changes nothing; a receiver has to switch the stream off
    // and on again to move it.
    if (!update_flag(route.enabled, element, stream)) return false;
    // Replaces the whole route, the flag just stored included, which is why `choose_route` sets
    // `enabled` itself.
    route = route.enabled ? choose_route(element, stream, offered) : stream_route{};
    return true;
}

control_actions apply_enabled_streams(const lib::xml_node& element, stream_state& state,
                                      const offered_transports& offered) {
    update_flag(state.metadata_enabled, element, "text");
    control_actions actions;
    actions.audio_switched = switch_stream(element, "audio", offered, state.audio);
    actions.video_switched = switch_stream(element, "video", offered, state.video);
    // The rest concerns video and runs when it has just been switched on or off; other texts leave
    // the accepted features alone.
    if (!actions.video_switched) return actions;

    const bool on = state.video.enabled;
    state.accepted.skip_blocks = on && read_flag(element, "vrq_skip_block").value_or(false);
    // Short DC counts only together with skipped blocks: asked for alone, it stays off.
    state.accepted.short_dc = state.accepted.skip_blocks && read_flag(element, "vrq_short_dc").value_or(false);
    // Switching on asks for a keyframe; switching off also clears a request still pending.
    state.keyframe_pending = state.resend_wanted = on;
    actions.keyframe_requested = actions.quality_changed = on;
    return actions;
}

control_actions apply_video(const lib::xml_node& element, stream_state& state) {
    const wire::video_quality before = state.quality;
    if (const auto quality = lib::xml_attribute(element, "quality")) {
        // Tested first, so an empty value means high. A word that begins neither, such as
        // "medium", keeps the quality.
        if (matches(*quality, "high"))
            state.quality = wire::video_quality::high;
        else if (matches(*quality, "low"))
            state.quality = wire::video_quality::low;
    }
    state.quality_timestamp = read_number<std::int64_t>(element, "quality_timestamp").value_or(state.quality_timestamp);

    control_actions actions;
    // A quality chosen while video is off is stored but reports no change.
    actions.quality_changed = state.video.enabled && state.quality != before;
    // The mere presence of `request_keyframe` asks for one, whatever its value.
    actions.keyframe_requested = actions.quality_changed || lib::xml_attribute(element, "request_keyframe");
    // Added to what is pending, so that a text without a request does not cancel an earlier one.
    state.keyframe_pending |= state.video.enabled && actions.keyframe_requested;
    state.resend_wanted |= actions.quality_changed;
    return actions;
}

/// A shortened name stands for the first of these that it begins.
bool is_named(std::string_view name, std::string_view full_name) { return full_name.starts_with(name); }

bool is_control_element(std::string_view name) {
    // Without this test a name as short as "q" would count, since it begins all four names.
    if (!name.starts_with("qel_")) return false;
    return std::ranges::any_of(
        std::array<std::string_view, 4>{"qel_video", "qel_tally", "qel_enabled_streams", "qel_version"},
        [name](std::string_view full_name) { return is_named(name, full_name); });
}

control_actions apply_tally(const lib::xml_node& element, tally& stored) {
    // Both flags are updated before the results are combined; calling them inside the `||` would
    // skip the preview whenever the program flag changed.
    const bool program_changed = update_flag(stored.on_program, element, "on_program");
    const bool preview_changed = update_flag(stored.on_preview, element, "on_preview");
    return {.tally_changed = program_changed || preview_changed};
}

}  // namespace

bool is_acceptable_control_header(const wire::message_header& header) {
    // The type also turns away HTTP requests, which have letters in its place.
    return header.version() != 0 && header.type() == wire::message_type::metadata &&
           header.info_size() >= wire::base_info_size(header.type(), header.version()) &&
           header.info_size() <= max_control_info_size && header.payload_size() <= max_control_payload_size;
}

// The whole text is parsed only when its first element does not steer, to make sure that it is
// well formed before it is relayed. A text that steers is not relayed, and what follows its first
// element is ignored.
control_metadata::control_metadata(std::string_view text)
    : first_element_(text.starts_with('<') ? lib::first_xml_element(text) : std::string_view()) {
    const lib::xml_node* const element = first_element_.root();
    steers_ = element && is_control_element(lib::xml_name(*element));
    relayable_ = element && !steers_ && lib::xml_document(text, lib::xml_entities::keep);
}

control_actions control_metadata::apply(stream_state& state, const offered_transports& offered) const {
    const lib::xml_node* const element = first_element_.root();
    if (!element) return {};
    if (relayable_) return {.relay = true};
    const std::string_view name = lib::xml_name(*element);
    // The order settles shortened names: "qel_v" means "qel_video", and it takes "qel_ve" to reach
    // "qel_version".
    if (is_named(name, "qel_video")) return apply_video(*element, state);
    if (is_named(name, "qel_tally")) return apply_tally(*element, state.tally);
    if (is_named(name, "qel_enabled_streams")) return apply_enabled_streams(*element, state, offered);
    if (is_named(name, "qel_version")) apply_version(*element, state);
    return {};
}

}  // namespace qel::reference::send
