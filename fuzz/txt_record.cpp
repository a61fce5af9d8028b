// Input: a byte of flags, a piece with a sender's name and a piece with its groups.
//
// What a sender announces by DNS-SD reads back as it meant it: the name, the groups (the default one where it names
// none) and the routing mark, from items that fit in a TXT record's strings.
#include "discovery/mdns/txt_record.h"
#include "fuzz/input.h"

namespace {

/// A TXT record's strings have a length byte.
constexpr std::size_t longest_item = 255;

/// The longest full name that a sender takes, which leaves room for a machine's name around it.
constexpr std::size_t longest_name = 253;

/// A sender's texts come from C strings.
std::string c_string(fuzz::byte_view bytes) {
    const std::string_view text = fuzz::as_text(bytes);
    return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qel::reference::mdns;
    fuzz::input input({data, size});
    const auto flags = input.number<std::uint8_t>();
    advertisement sent{.name = c_string(input.piece()), .port = 5961};
    sent.name.resize(std::min(sent.name.size(), longest_name));
    sent.discovery_port = flags & 1 ? 5960 : 0;
    sent.routing = (flags & 2) != 0;
    sent.groups_text = c_string(input.piece());
    // One TXT string can't hold a longer text of groups, so DNS-SD does not carry it whole.
    if (sent.groups_text.size() > longest_item - std::string_view("groups=").size()) return 0;

    const std::vector<std::string> written = write_txt_items(sent);
    const std::vector<std::string_view> items(written.begin(), written.end());
    for (const std::string_view item : items) fuzz::require(!item.empty() && item.size() <= longest_item);

    source_record found{.name = instance_name(sent.name)};
    read_txt_items(items, found);
    fuzz::require(found.name == sent.name);
    fuzz::require(found.groups == parse_group_list(sent.groups_text, default_group));
    fuzz::require(found.routing == sent.routing && !found.routing_server);
    return 0;
}
