/*
 * Reads a picture's compression settings from its XML metadata. The flavour is looked up first and
 * decides whether anything changes; quality and version follow, each with its own rule for absent
 * or unusable text.
 */
#include "codecs/video/compress_settings.h"

#include "core/fourcc.h"
#include "core/text/strings.h"
#include "core/text/xml.h"

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {
namespace {

constexpr int lowest_quality = 50;
constexpr int highest_quality = 99;

// A missing child and an empty one both give empty text.
std::string_view child_text(const lib::xml_node& parent, std::string_view name) {
    const lib::xml_node* child = lib::xml_child(parent, name);
    return child ? lib::xml_value(*child) : std::string_view();
}

// Letter case does not matter: "vrq2" is found as "VRQ2".
std::optional<std::uint32_t> flavour_named(std::string_view text) {
    const std::string name = strings::to_upper(text);
    if (name == "VRQ") return compress_settings::automatic;
    if (name == "VRQ0") return fourcc::VRQ0;
    if (name == "VRQ2") return fourcc::VRQ2;
    if (name == "VRQ3") return fourcc::VRQ3;
    if (name == "VRQ7") return fourcc::VRQ7;
    return std::nullopt;
}

}  // namespace

bool compress_settings::parse_settings(const char* metadata) {
    if (!metadata) return false;
    const lib::xml_document document(metadata);
    const lib::xml_node* element = document ? lib::xml_child(document.top(), "compress") : nullptr;
    if (!element) return false;
    const auto named = flavour_named(child_text(*element, "FourCC"));
    if (!named) return false;

    flavour = *named;
    // An element without a usable Q clears an earlier quality, whereas the version below keeps its
    // old value.
    quality = strings::parse_integer<int>(child_text(*element, "Q"));
    // An empty optional compares less than any number, so it also enters here, where the reset
    // changes nothing. Values outside the range are dropped, not clamped: 49 and 100 both leave no
    // quality.
    if (quality < lowest_quality || quality > highest_quality) quality.reset();
    version = strings::parse_integer<int>(child_text(*element, "version")).value_or(version);
    return true;
}

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
