/*
 * Picks three random multicast endpoints for a sender and describes them as XML. choose takes the
 * subnet from the settings or else from the defaults, then draws addresses, ports and ids, and
 * announcement prints the result. An entry's position in `streams` says which stream it is for.
 */
#include "send/server/multicast_groups.h"

#include <bit>

#include "core/network/random.h"
#include "core/network/subnet.h"
#include "core/text/strings.h"

namespace qel::reference::send {
namespace {

constexpr std::string_view prefix_key = "qel.multicast.send.netprefix", mask_key = "qel.multicast.send.netmask";

// A shorter prefix reaches beyond the multicast range, and a longer one has no room for three groups.
constexpr int shortest_prefix = 4, longest_prefix = 30;

std::optional<network::subnet> parse_multicast_subnet(std::string_view prefix_text, std::string_view mask_text) {
    const auto prefix = network::parse_ipv4(prefix_text);
    const auto mask = network::parse_ipv4(mask_text);
    if (!prefix || !mask || !prefix->is_multicast()) return std::nullopt;

    const std::uint32_t bits = mask->to_uint();
    const int length = std::countl_one(bits);
    if (length != std::popcount(bits) || length < shortest_prefix || length > longest_prefix) return std::nullopt;
    return network::subnet{asio::ip::address_v4(prefix->to_uint() & bits), *mask};
}

network::subnet multicast_subnet(const config::configuration& settings) {
    // Prefix and mask are accepted or replaced as a pair, so a configured one is never combined
    // with a default. value() throws if the defaults themselves don't parse.
    if (const auto own = parse_multicast_subnet(get_string(settings, prefix_key), get_string(settings, mask_key)))
        return *own;
    return parse_multicast_subnet(config::get_default_string(prefix_key), config::get_default_string(mask_key)).value();
}

}  // namespace

multicast_groups multicast_groups::choose(const config::configuration& settings, std::string_view machine,
                                          std::string_view source) {
    constexpr std::uint32_t count = 3;
    // Both video streams pass 0 and audio passes 1, so the index is what differs between the two
    // video streams.
    constexpr std::array<std::uint16_t, count> media{0, 0, 1};

    network::random_generator generator(std::random_device{}());
    const network::subnet range = multicast_subnet(settings);
    const auto addresses = network::random_subnet_addresses(generator, count, range.address, range.netmask);
    const auto ports = network::random_ports(generator, count);

    multicast_groups groups;
    for (std::uint32_t i = 0; i < count; ++i)
        groups.streams[i] = {addresses[i], ports[i], network::stream_id(generator, machine, source, media[i], i)};
    groups.ttl = static_cast<std::uint8_t>(get_int(settings, "qel.multicast.send.ttl"));
    return groups;
}

std::string multicast_groups::announcement() const {
    // Must keep the order of `streams`: low-quality video, high-quality video, audio.
    constexpr std::array types{"vmclq", "vmchq", "amc"};
    std::string text = "<qel_multicast_v2>";
    for (std::size_t i = 0; i < streams.size(); ++i)
        text += strings::string_format(R"(<stream type="%s" address="%s" id="%s"/>)", types[i], streams[i].text.c_str(),
                                       streams[i].id_text.c_str());
    return text + "</qel_multicast_v2>";
}

}  // namespace qel::reference::send
