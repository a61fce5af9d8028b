#include "discovery/mdns/txt_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "core/text/strings.h"

namespace qel::reference::mdns {
namespace {

constexpr std::size_t longest_instance_name = 63;

/// The D-Bus library aborts the process when it is given any other text.
bool is_utf8(std::string_view text) {
    constexpr std::array<char32_t, 5> smallest_of_length{0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t next = 0; next < text.size();) {
        const auto first = static_cast<std::uint8_t>(text[next++]);
        const auto length = static_cast<std::size_t>(std::countl_one(first));
        if (length == 0) continue;
        if (length == 1 || length >= smallest_of_length.size()) return false;

        char32_t code = first & 0x7FU >> length;
        for (std::size_t i = 1; i < length; ++i, ++next) {
            if (next == text.size() || (text[next] & 0xC0) != 0x80) return false;
            code = code << 6 | (text[next] & 0x3FU);
        }
        const bool is_surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (code < smallest_of_length[length] || code > 0x10FFFF || is_surrogate) return false;
    }
    return true;
}

/// The value of the first item with this key; empty for a bare key.
std::optional<std::string_view> find_value(const std::vector<std::string_view>& items, std::string_view key) {
    for (const std::string_view item : items)
        if (strings::equal_ignoring_case(item.substr(0, item.find('=')), key))
            return item.substr(std::min(key.size() + 1, item.size()));
    return std::nullopt;
}

}  // namespace

std::string instance_name(std::string_view source_name) {
    if (source_name.size() <= longest_instance_name && is_utf8(source_name)) return std::string(source_name);
    return strings::string_format("QEL_%016llX", static_cast<unsigned long long>(strings::fnv1a_64(source_name)));
}

std::vector<std::string> write_txt_items(const advertisement& source) {
    // A text that names no group, such as ",", leaves the sender in the default one, as its other announcements say;
    // published as it is, it would read as no group at all.
    const bool names_a_group = !parse_group_list(source.groups_text, "").empty();
    std::vector<std::string> items{"groups=" + std::string(names_a_group ? source.groups_text : default_group)};
    if (instance_name(source.name) != source.name) items.push_back("n=" + source.name);
    if (source.discovery_port != 0) items.push_back("discovery=" + std::to_string(source.discovery_port));
    if (source.routing) items.emplace_back("routing");
    return items;
}

void read_txt_items(const std::vector<std::string_view>& items, source_record& source) {
    std::string_view full_name = find_value(items, "n").value_or("");
    full_name = full_name.substr(0, full_name.find('\0'));
    if (!full_name.empty()) source.name = full_name;
    source.groups = parse_group_list(find_value(items, "groups").value_or(""), "");
    source.routing = find_value(items, "routing").has_value();
    source.routing_server = find_value(items, "routing_server").has_value();
}

}  // namespace qel::reference::mdns
