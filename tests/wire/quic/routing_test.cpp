/*
 * Checks the decisions taken on an arriving datagram before a connection handles it: which
 * connection it goes to, whether it may open a new one, and whether its sender's address still has
 * room. Two builders make the bytes of long and short headers, and the router and first-packet
 * tests share them. The admission test works on addresses alone and holds the slots it is given,
 * since the limits depend on what is still held.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>

#include "tests/support/bytes.h"
#include "wire/quic/io/admission.h"
#include "wire/quic/io/datagram_router.h"

namespace {

using namespace wov_quic::details;
using test::bytes;

// Empty, because the tests compare only addresses, and two objects of an empty type still have
// distinct ones.
struct connection {};

const bytes known_id(8, 0x11), other_id(8, 0x22);

/// A long header with two ids of eight bytes, an empty token and a length that covers the rest.
bytes long_header(std::uint32_t version, std::size_t size, const bytes& id = other_id) {
    // 0xc0 sets the long-form bit and the fixed bit, with type 0, Initial. The version follows in
    // network order, then the length of the destination id.
    bytes datagram{0xc0,
                   std::uint8_t(version >> 24),
                   std::uint8_t(version >> 16),
                   std::uint8_t(version >> 8),
                   std::uint8_t(version),
                   8};
    datagram.insert(datagram.end(), id.begin(), id.end());
    datagram.insert(datagram.end(), {8, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0});
    // The header is 24 bytes up to here and the length field takes two more, so size must be at
    // least 26 or this wraps. For 1200 the rest is 1174, or 0x496, written as 0x44 0x96: the 0x40
    // marks a two-byte variable-length integer.
    const std::size_t rest = size - datagram.size() - 2;
    datagram.insert(datagram.end(), {std::uint8_t(0x40 | rest >> 8), std::uint8_t(rest)});
    datagram.resize(size);
    return datagram;
}

bytes short_header(const bytes& id, std::size_t payload = 24) {
    // A short header carries no id length, so the reader must already know that ids have eight
    // bytes. With no payload the datagram is nine bytes, the least that holds a whole id.
    bytes datagram{0x40};
    datagram.insert(datagram.end(), id.begin(), id.end());
    datagram.resize(datagram.size() + payload);
    return datagram;
}

TEST(datagram_router, sends_each_datagram_where_its_header_says) {
    connection known, only;
    datagram_router<connection> router;
    router.add_route(known_id, known);
    struct {
        const char* what;
        bytes datagram;
        bool is_listening;
        datagram_fate fate;
        connection* to;
    } const cases[] = {
        {"empty", {}, true, datagram_fate::dropped, nullptr},
        {"too short for an id", bytes(8, 0x40), true, datagram_fate::dropped, nullptr},
        {"a known id", short_header(known_id, 0), true, datagram_fate::to_connection, &known},
        {"a known id, dialled", short_header(known_id), false, datagram_fate::to_connection, &known},
        {"an unknown id", short_header(other_id), true, datagram_fate::answer_stray, nullptr},
        {"an unknown id, dialled", short_header(other_id), false, datagram_fate::to_only_connection, &only},
        {"a first packet", long_header(1, 1200), true, datagram_fate::first_packet, nullptr},
        {"a first packet, dialled", long_header(1, 1200), false, datagram_fate::to_only_connection, &only},
        {"a first packet to a known id", long_header(1, 1200, known_id), true, datagram_fate::to_connection, &known},
        {"another version", long_header(0x1a2a3a4a, 1200), true, datagram_fate::offer_versions, nullptr},
        {"another version, short", long_header(0x1a2a3a4a, 1199), true, datagram_fate::dropped, nullptr},
        {"another version, dialled", long_header(0x1a2a3a4a, 1200), false, datagram_fate::dropped, nullptr},
    };
    for (const auto& each : cases) {
        // The sole connection is passed only for a dialled socket; a listening one gets null, so
        // an unknown id there can't fall through to it.
        const auto routed = router.route(each.datagram, each.is_listening, each.is_listening ? nullptr : &only);
        EXPECT_EQ(routed.fate, each.fate) << each.what;
        EXPECT_EQ(routed.connection, each.to) << each.what;
    }
    router.remove_route(known_id);
    // Without its route the same id is a stray like any other.
    EXPECT_EQ(router.route(short_header(known_id), true, nullptr).fate, datagram_fate::answer_stray);
    // A dialled socket with no connection left has nowhere to send even a well-formed first
    // packet.
    EXPECT_EQ(router.route(long_header(1, 1200), false, nullptr).fate, datagram_fate::dropped);
}

TEST(connection_admission, opens_only_version_one_in_a_datagram_of_a_first_size) {
    EXPECT_TRUE(read_first_packet(long_header(1, 1200)));
    EXPECT_FALSE(read_first_packet(long_header(1, 1199)));
    EXPECT_FALSE(read_first_packet(long_header(0xff00001d, 1200)));  // a draft that the decoder still reads
    // At 1209 bytes this is large enough, so it is the header form that refuses it.
    EXPECT_FALSE(read_first_packet(short_header(other_id, 1200)));
}

wov_quic::path from(const char* host) {
    wov_quic::path route;
    in_addr v4;
    in6_addr v6;
    route.local = wov_quic::address_type(in_addr{htonl(0x0a000009)});  // 10.0.0.9
    if (inet_pton(AF_INET, host, &v4) == 1)
        route.remote = wov_quic::address_type(v4);
    else if (inet_pton(AF_INET6, host, &v6) == 1)
        route.remote = wov_quic::address_type(v6);
    return route;
}

TEST(connection_admission, bounds_each_address_and_the_socket) {
    // Four connections for the socket, two for each remote address.
    connection_admission admission(4, 2);
    std::vector<memory::address_slots::slot> held;
    const auto admit = [&](const char* host) {
        connection_admission::verdict made = admission.admit(from(host), held.size());
        // Keeping the slot keeps the place taken, and held.size() is the count of open connections
        // passed to the next call. Callers of the lambda read only the verdict's other fields.
        if (made.is_welcome) held.push_back(std::move(made.slot));
        return made;
    };
    EXPECT_TRUE(admit("10.0.0.1").is_welcome);
    EXPECT_TRUE(admit("::ffff:10.0.0.1").is_welcome);
    const auto beyond_share = admit("10.0.0.1");
    EXPECT_FALSE(beyond_share.is_welcome);
    EXPECT_EQ(beyond_share.refused_of_one_address, 1U);
    EXPECT_FALSE(beyond_share.has_become_full);
    EXPECT_EQ(admit("10.0.0.1").refused_of_one_address, 2U);
    EXPECT_EQ(admit("10.0.0.1").refused_of_one_address, 0U) << "the third refusal is not logged";

    EXPECT_TRUE(admit("127.0.0.1").is_welcome) << "this machine's processes take no share";
    // This is the local address that from() sets, and the fourth connection held.
    EXPECT_TRUE(admit("10.0.0.9").is_welcome);
    const auto full = admit("10.0.0.2");
    EXPECT_FALSE(full.is_welcome);
    EXPECT_TRUE(full.has_become_full);
    EXPECT_FALSE(admit("10.0.0.2").has_become_full) << "logged once while full";

    held.erase(held.begin());  // one of 10.0.0.1's ends
    EXPECT_TRUE(admit("10.0.0.1").is_welcome);
    held.pop_back();
    EXPECT_TRUE(admit("10.0.0.2").is_welcome);
    // Two places are freed, leaving two held, so the next two addresses fill the socket again and
    // the fifth is refused.
    held.pop_back();
    held.pop_back();
    EXPECT_TRUE(admit("10.0.0.3").is_welcome);
    EXPECT_TRUE(admit("10.0.0.4").is_welcome);
    EXPECT_TRUE(admit("10.0.0.5").has_become_full) << "full again after room";
}

}  // namespace
