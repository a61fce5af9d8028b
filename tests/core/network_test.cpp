/*
 * Tests how addresses, endpoints and subnets are read from text, how random ones are drawn, and
 * how the machine's network interfaces are listed and filtered. The parsing tests are tables or
 * fixed lists. The adapter test runs part of its checks inside a simulated host, so that the
 * interfaces are known and not those of the machine that runs the test.
 */
#include <gmock/gmock.h>

#include "core/network/adapter.h"
#include "core/network/endpoint.h"
#include "core/network/random.h"
#include "tests/support/hosts.h"

namespace {

using namespace network;
using testing::ElementsAre;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }
std::uint32_t raw(const char* text) { return to_network_order(ip(text).to_v4()); }

TEST(endpoints, are_read_by_each_function_s_own_rules) {
    const struct {
        const char *text, *host_port_v4, *entry, *resolved;
    } cases[] = {
        {"10.0.0.5:5961", "10.0.0.5:5961", "10.0.0.5:5961", "10.0.0.5:5961"},
        {"10.0.0.5", "fails", "10.0.0.5:0", "10.0.0.5:5959"},
        {"10.0.0.5:x", "fails", "10.0.0.5:0", "10.0.0.5:5959"},
        {"10.0.0.5:65536", "fails", "10.0.0.5:65536", "0.0.0.0:0"},
        {"10.0.0.5:70000", "10.0.0.5:4464", "10.0.0.5:70000", "0.0.0.0:0"},
        {"localhost: +1x", "127.0.0.1:1", "0.0.0.0:1", "127.0.0.1:1"},
        {"fe80::1%lo:6970", "fails", "[fe80::1%lo]:6970", "[fe80::1%lo]:6970"},
        {"2001:db8::1%3:5", "fails", "[2001:db8::1%3]:5", "[2001:db8::1%3]:5"},
        {"[::1]:5", "fails", "0.0.0.0:5", "0.0.0.0:0"},
        {":5000", "fails", "0.0.0.0:5000", "0.0.0.0:0"},
        {"", "fails", "0.0.0.0:0", "0.0.0.0:0"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.text);
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        const bool parsed = parse_host_port_v4(expected.text, address, port);
        // The parsed address is in network order and has to be converted before it is printed.
        EXPECT_EQ(parsed ? endpoint_to_text(from_network_order(address), port) : "fails", expected.host_port_v4);
        EXPECT_EQ(text_to_address(expected.text).text, expected.entry);
        const endpoint resolved = parse_endpoint(expected.text, 5959);
        EXPECT_EQ(endpoint_to_text(resolved.address(), resolved.port()), expected.resolved);
    }
}

TEST(subnets, skip_bad_items_and_match_under_their_mask) {
    // Seven items give four subnets. The empty item and the one with a leading space are dropped,
    // an address without a length gets a full mask, and a length of zero is valid.
    const subnet_list subnets = parse_subnet_list("10.0.0.0/8,, 10.0.0.0/9,10.0.0.1,1.0.0.0/0,1.0.0.0/40,1.0.0.0/x");
    std::vector<std::string> masks;
    for (const subnet& entry : subnets) masks.push_back(entry.netmask.to_string());
    ASSERT_THAT(masks, ElementsAre("255.0.0.0", "255.255.255.255", "0.0.0.0", "255.255.255.255"));
    EXPECT_TRUE(subnet_contains(subnets[0], ip("10.1.2.3")));
    EXPECT_FALSE(subnet_contains(subnets[0], ip("11.1.2.3")));
    EXPECT_FALSE(subnet_contains(subnets[2], ip("::1")));
}

TEST(random_addresses, are_distinct_or_refused) {
    random_generator generator;
    const auto draw = [&](std::uint32_t count, const char* prefix, const char* mask) {
        return random_subnet_addresses(generator, count, ip(prefix), ip(mask));
    };
    // The mask leaves two bits free, but the prefix already has the lowest one set, so only .1 and
    // .3 can be drawn.
    EXPECT_THAT(draw(2, "239.0.0.1", "255.255.255.252"), ElementsAre(ip("239.0.0.1"), ip("239.0.0.3")));
    // Three distinct addresses are asked for where the mask allows two, so the result is empty and
    // not a shorter list.
    EXPECT_THAT(draw(3, "239.0.0.0", "255.255.255.254"), ElementsAre());
    // The prefix has its host bits set already, which leaves nothing to vary.
    EXPECT_THAT(draw(3, "239.255.255.255", "255.255.0.0"), ElementsAre());
    EXPECT_THAT(draw(3, "ff02::", "255.255.0.0"), ElementsAre());
    EXPECT_GE(random_ports(generator, 1000).front(), 1025);
}

TEST(adapters, are_the_interfaces_that_are_up) {
    EXPECT_THAT(enumerate_adapters(true), ElementsAre(adapter()));
    EXPECT_THAT(list_interfaces(false), ElementsAre(raw("127.0.0.1")));

    const test::two_hosts hosts(3);
    hosts.a.shell("ip link set eth2 down");
    // The lambda runs inside host a, so interface names, indexes and local addresses are looked up
    // there. With eth2 down, two adapters remain.
    hosts.a.run([] {
        const adapter_list adapters = enumerate_adapters(false);
        ASSERT_EQ(adapters.size(), 2U);
        EXPECT_EQ(adapters[1].address, ip("10.77.1.1"));
        EXPECT_EQ(adapters[1].netmask, ip("255.255.255.0"));
        EXPECT_EQ(adapters[1].interface_index, ::if_nametoindex("eth1"));
        EXPECT_FALSE(adapters_have_duplicate(adapters));
        EXPECT_TRUE(adapters_have_duplicate({adapters[0], adapters[1], adapters[0]}));
        EXPECT_THAT(adapters_in_subnets(adapters, parse_subnet_list("10.77.1.0/24")), ElementsAre(adapters[1]));
        EXPECT_EQ(local_subnets(parse_subnet_list("10.77.1.0/24,10.77.0.1/8")).size(), 1U);
        EXPECT_TRUE(is_local_ipv4_address(raw("127.9.9.9"), adapters) && is_local_address(ip("10.77.0.1"), adapters));
        EXPECT_FALSE(is_local_address(ip("10.77.0.2"), adapters));
        EXPECT_THAT(list_interfaces(false), ElementsAre(raw("10.77.0.1"), raw("10.77.1.1")));
    });
}

TEST(adapters, far_slower_ones_are_not_selected) {
    const adapter fast, slow{.rate_a = 1'000'000, .rate_b = 1'000'000};
    // The slow adapter comes first in the list, so a choice by position would fail here.
    EXPECT_THAT(select_adapters({slow, fast}), ElementsAre(fast));
}

}  // namespace
