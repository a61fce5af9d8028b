#include <gmock/gmock.h>

#include <atomic>

#include "discovery/dedicated/servers.h"
#include "discovery/local/discovery_client.h"
#include "discovery/tcp/newest_message.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_socket.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::ElementsAre;

mdns::server_address at(const char* address, std::uint16_t port) { return {asio::ip::make_address(address), port}; }

TEST(message_reader, finds_the_same_messages_however_the_stream_is_cut) {
    constexpr std::string_view stream = "one\0\0three\0incomplete"sv;
    for (std::size_t size = 1; size <= stream.size(); ++size) {
        mdns::message_reader reader;
        std::vector<std::string> messages;
        for (std::size_t start = 0; start < stream.size(); start += size)
            ASSERT_TRUE(reader.add(stream.substr(start, size), [&](auto text) { messages.emplace_back(text); }));
        EXPECT_THAT(messages, ElementsAre("one", "", "three")) << size;
    }
}

TEST(message_reader, takes_a_network_list_and_no_more) {
    const std::string longest(mdns::message_reader::longest_network_list, 'x');
    std::vector<std::size_t> sizes;
    const auto note_size = [&](std::string_view text) { sizes.push_back(text.size()); };
    mdns::message_reader reader;
    EXPECT_TRUE(reader.add(longest, note_size));
    EXPECT_TRUE(reader.add("\0x"sv, note_size));
    EXPECT_FALSE(reader.add(longest, note_size));
    EXPECT_THAT(sizes, ElementsAre(longest.size()));
}

TEST(newest_message, hands_on_at_most_one_an_interval_and_only_the_newest) {
    using clock = mdns::newest_message::clock;
    const clock::time_point start = clock::now();
    mdns::newest_message newest(100ms);
    EXPECT_FALSE(newest.waits());
    newest.replace("first");
    EXPECT_EQ(newest.due(start, false), start) << "the first is due at once";
    EXPECT_EQ(newest.due(start, true), start + 100ms) << "unless more waits to be read";
    EXPECT_EQ(newest.take(start), "first");
    EXPECT_FALSE(newest.waits());

    newest.replace("second");
    newest.replace("third");
    EXPECT_EQ(newest.due(start + 30ms, false), start + 100ms);
    EXPECT_EQ(newest.due(start + 30ms, true), start + 100ms);
    EXPECT_EQ(newest.due(start + 150ms, false), start + 150ms);
    EXPECT_EQ(newest.due(start + 150ms, true), start + 250ms);
    EXPECT_EQ(newest.take(start + 150ms), "third");

    newest.replace("fourth");
    newest.clear();
    EXPECT_FALSE(newest.waits());
}

TEST(server_lists, keep_the_usable_entries) {
    const auto settings = config::configuration::from_json(R"({"qel.networks": {
        "ips": ",10.0.0.9, 10.0.0.1:7,,0.0.0.0,10.0.0.2:0,10.0.0.9",
        "discovery": "10.0.0.9,10.0.0.1:7,10.0.0.9:5959"}})");
    EXPECT_THAT(mdns::discovery_client::servers(settings, ""),
                ElementsAre(at("10.0.0.9", 5960), at("10.0.0.1", 7), at("10.0.0.9", 5960)));
    EXPECT_THAT(mdns::discovery_client::servers(settings, "localhost"), ElementsAre(at("127.0.0.1", 5960)));
    EXPECT_THAT(mdns::dedicated_servers(settings), ElementsAre(at("10.0.0.1", 7), at("10.0.0.9", 5959)));
}

/// How many connections this machine has tried to make.
int connect_attempts() { return std::stoi(test::shell("awk '/^Tcp: [0-9]/ { print $6 }' /proc/net/snmp")); }

TEST(reconnecting_client, retries_a_refused_connection_and_sends_a_long_greeting_whole) {
    const std::string greeting(6'000'000, 'g');
    const int before = connect_attempts();
    const mdns::reconnecting_client client(at("127.0.0.1", 7001),
                                           {.schedule = {1h, {1ms, 10ms}}, .greeting = greeting});
    ASSERT_TRUE(test::eventually([&] { return connect_attempts() > before + 3; }));
    EXPECT_TRUE(test::text_server(7001).accept().read_message() == greeting);
}

TEST(reconnecting_client, abandons_an_attempt_that_gets_no_answer) {
    test::shell("nft 'table ip t { chain c { type filter hook input priority 0; tcp dport 7002 drop; }; }'");
    const int before = connect_attempts();
    const mdns::reconnecting_client client(at("127.0.0.1", 7002), {.schedule = {1h, {1ms}, 10ms}});
    EXPECT_TRUE(test::eventually([&] { return connect_attempts() > before + 3; }));
}

TEST(reconnecting_client, drops_an_endless_message_and_starts_afresh) {
    const test::text_server server;
    std::atomic<int> whole = 0, other = 0, losses = 0;
    const mdns::reconnecting_client client(at("127.0.0.1", server.port()), {.schedule = {1ms, {1h}},
                                                                            .on_message =
                                                                                [&](std::string_view text) {
                                                                                    ++(text == "whole" ? whole : other);
                                                                                    return true;
                                                                                },
                                                                            .on_lost = [&] { ++losses; }});

    const test::text_connection endless = server.accept();
    const std::string megabyte(1 << 20, 'x');
    int sent = 0;
    while (sent < 100 && endless.send_bytes(megabyte)) ++sent;
    EXPECT_LT(sent, 100);

    server.accept().send_bytes("half");
    const test::text_connection good = server.accept();
    good.send_message("whole");
    EXPECT_TRUE(test::eventually([&] { return whole == 1; }));
    EXPECT_EQ(other, 0);
    EXPECT_EQ(losses, 2);
}

TEST(reconnecting_client, can_be_destroyed_at_any_moment) {
    const test::text_server server;
    const std::size_t descriptors = test::descriptor_count();
    for (int round = 0; round < 200; ++round) {
        const mdns::reconnecting_client client(
            at("127.0.0.1", round % 2 ? server.port() : 7003),
            {.schedule = {0ms, {0ms}, 0ms}, .own_thread = round % 3 == 0, .greeting = "hello"});
        for (int turn = 0; turn < round % 7; ++turn) std::this_thread::yield();
    }
    EXPECT_EQ(test::descriptor_count(), descriptors);
}

}  // namespace
