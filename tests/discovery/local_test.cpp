/*
 * Checks the local discovery from both ends: how a service list is read, how the server sends it
 * to its clients, and how the client follows a server. Server tests connect text sockets to port
 * 5960 and read the lists that each added or removed service causes; client tests let a text
 * socket play the server. Since the work happens in the background, the tests wait for a message,
 * a signal or a count to settle. Several count the threads and descriptors of this process, where
 * both ends of a loopback connection appear.
 */
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <list>
#include <optional>

#include "discovery/local/discovery_client.h"
#include "discovery/local/discovery_server.h"
#include "tests/discovery/listing.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hosts.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_socket.h"

namespace {

using test::text_connection;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

std::string list_of(const std::string& services) { return "<qel><services>" + services + "</services></qel>"; }

// Keeps a message that cannot be read, which gives nothing, apart from one that lists no services.
// The sender's address is passed in network order and becomes the address of each source.
std::optional<test::listing> read(const std::string& message) {
    const auto sources = mdns::read_service_list(message, htonl(0x0A000005));
    return sources ? std::optional(test::listing_of(*sources)) : std::nullopt;
}

TEST(service_list, reads_lenient_ports_and_skips_what_it_cannot_read) {
    // Ports are read leniently: 70000 wraps to 70000 - 65536 = 4464, and a blank, a plus sign and
    // trailing letters around 7 do no harm. A port without digits, one beyond an int, an absent
    // port or an empty name drops the service. The address element in the message has no effect.
    EXPECT_THAT(read(R"(<qel><addresses><address>nonsense</address></addresses><services>
        <service name="a &amp; b" port="5961"/><service name="wraps" port="70000"/><service name="c" port=" +7x"/>
        <service name="letters" port="x"/><service name="huge" port="2147483648"/><service name="none"/>
        <service name="" port="1"/><other name="d" port="1"/></services></qel>)"),
                Optional(ElementsAre("a & b at 10.0.0.5:5961", "wraps at 10.0.0.5:4464", "c at 10.0.0.5:7")));
    EXPECT_THAT(read(R"(<qel_service_list><service name="a" port="1"/></qel_service_list>)"),
                Optional(ElementsAre("a at 10.0.0.5:1")));
    // In the last of these a qel element follows a filled qel_service_list and wins, so the result
    // is empty.
    for (const char* empty :
         {"<qel/>", "<other/>", R"(<qel_service_list><service name="a" port="1"/></qel_service_list><qel/>)"})
        EXPECT_THAT(read(empty), Optional(IsEmpty())) << empty;
    // Even a single blank before the root makes the message unreadable.
    for (const char* ignored : {"", " <qel/>", "text", "<qel><services>"}) EXPECT_FALSE(read(ignored)) << ignored;
}

TEST(service_list, reads_groups_and_marks) {
    // A mark is set by the exact text true, so True leaves routing_server unset. The empty group
    // is dropped.
    const auto sources = mdns::read_service_list(list_of(R"(<service name="a" port="1" routing="true"
        routing_server="True"><groups><group>x</group><group/><group>y</group></groups></service>)"),
                                                 0);
    ASSERT_THAT(sources, Optional(testing::SizeIs(1)));
    EXPECT_EQ(sources->front().service_name, "a._qel._tcp");
    EXPECT_THAT(sources->front().groups, ElementsAre("x", "y"));
    EXPECT_TRUE(sources->front().routing);
    EXPECT_FALSE(sources->front().routing_server);
}

TEST(discovery_server, sends_the_exact_list_at_each_change_and_to_each_newcomer) {
    // The expected lists are compared character by character, so they fix the quoting too: an
    // apostrophe in text is escaped, and an attribute that holds a double quote is put in single
    // quotes.
    const std::string studio = R"x(<service name="MACHINE (Studio)" port="5961" routing="true">)x"
                               "<groups><group>public</group><group>it&apos;s</group></groups></service>";
    const std::string odd = R"(<service name='&lt;"&amp;' port="65535" routing_server="true"/>)";
    auto server = mdns::discovery_server::get();
    text_connection early = text_connection::to_port(5960);
    // What a client sends has no meaning to the server, which must read past it and keep serving
    // this client.
    early.send_message(std::string(20'000, 'x'));

    // The returned number identifies the service when it is removed. Numbers count up from 0, and
    // the removal of 0 below leaves 1 valid.
    EXPECT_EQ(server->add_service("MACHINE (Studio)", 5961, {"public", "it's"}, true, false), 0);
    EXPECT_EQ(early.read_message(), list_of(studio));
    EXPECT_EQ(server->add_service(R"(<"&)", 65535, {}, false, true), 1);
    EXPECT_EQ(early.read_message(), list_of(studio + odd));
    EXPECT_EQ(text_connection::to_port(5960).read_message(), list_of(studio + odd));

    server->remove_service(0);
    EXPECT_EQ(early.read_message(), list_of(odd));
    server->remove_service(1);
    EXPECT_EQ(early.read_message(), "<qel><services/></qel>");

    // This was the last owner, so the server stops and closes its clients. The next get starts
    // another one, whose numbers begin at 0 again.
    server.reset();
    EXPECT_TRUE(early.is_closed_by_peer());
    EXPECT_EQ(mdns::discovery_server::get()->add_service("anew", 1, {}, false, false), 0);
}

TEST(discovery_server, keeps_nothing_of_clients_that_have_left) {
    mdns::discovery_server server;
    server.add_service("a", 1, {}, false, false);
    // Once a list has come, the server has settled: its finder opens and closes descriptors while it starts. The first
    // client stays until the count is taken, so that both ends of its connection are surely in it: the server closes
    // its end only some time after the client has gone.
    std::optional<text_connection> first = text_connection::to_port(5960);
    ASSERT_TRUE(first->read_message());
    // Takes off the two ends of the first connection, which closes next, so the number is that of
    // a server without clients.
    const std::size_t threads = test::thread_count(), descriptors = test::descriptor_count() - 2;
    first.reset();
    // In each round one client leaves without reading and another after its list, so both ways of
    // leaving are repeated 20 times.
    for (int round = 0; round < 20; ++round) {
        text_connection::to_port(5960);
        EXPECT_TRUE(text_connection::to_port(5960).read_message());
    }
    const auto all_gone = [&] { return test::thread_count() == threads && test::descriptor_count() == descriptors; };
    EXPECT_TRUE(test::eventually(all_gone)) << test::thread_count() << " threads of " << threads << ", "
                                            << test::descriptor_count() << " descriptors of " << descriptors;
}

TEST(discovery_server, is_not_held_up_by_a_client_that_does_not_read) {
    mdns::discovery_server server;
    const text_connection stalled = text_connection::to_port(5960);
    text_connection reader = text_connection::to_port(5960);
    // Services are never removed, so the lists grow from 200 kB to 1.6 MB, about 7 MB in all,
    // while one client reads nothing. A server that waited for that client would leave the reader
    // without its list.
    for (int round = 0; round < 8; ++round) {
        server.add_service(std::string(200'000, 'n'), 1, {}, false, false);
        ASSERT_TRUE(reader.read_message());
    }
}

TEST(discovery_server, owes_a_slow_client_only_the_newest_list) {
    mdns::discovery_server server;
    text_connection reader = text_connection::to_port(5960), slow = text_connection::to_port(5960);
    // Lists of this size fill the kernel's buffers of a connection in a few, so most must wait in the server.
    constexpr int changes = 20;
    // Each round makes two lists, one with a service of 2 MB and one without. Reading both at once
    // on the quick client ensures that the server has sent each list before the next change
    // replaces it.
    for (int round = 0; round < changes; ++round) {
        const int id = server.add_service(std::string(2'000'000, static_cast<char>('a' + round)), 1, {}, false, false);
        ASSERT_TRUE(reader.read_message());
        server.remove_service(id);
        ASSERT_TRUE(reader.read_message());
    }
    server.add_service("last", 1, {}, false, false);
    ASSERT_EQ(reader.read_message(), list_of(R"(<service name="last" port="1"/>)"));

    int taken = 0;
    // Counts the lists that the slow client gets before the last one. Of the 40 made it must see
    // fewer than 20, since a waiting list gives way to a newer one.
    for (std::optional<std::string> list;
         (list = slow.read_message()) && *list != list_of(R"(<service name="last" port="1"/>)"); ++taken) {
    }
    EXPECT_LT(taken, changes) << "of " << 2 * changes << " lists";
}

TEST(discovery_server, drops_a_client_that_takes_nothing_for_ten_seconds) {
    mdns::discovery_server server;
    // Counted before either client connects, so that the wait below can compare with it.
    const std::size_t descriptors = test::descriptor_count();
    const text_connection stalled = text_connection::to_port(5960);
    text_connection reader = text_connection::to_port(5960);
    for (int round = 0; round < 10; ++round) {
        server.add_service(std::string(2'000'000, static_cast<char>('a' + round)), 1, {}, false, false);
        ASSERT_TRUE(reader.read_message());
    }
    // Three descriptors remain on top: the stalled client's own end and both ends of the reader's
    // connection. A fourth would be the server's end of the stalled one.
    EXPECT_TRUE(test::eventually([&] { return test::descriptor_count() == descriptors + 3; }))
        << "the server's end of the stalled client is closed";
    server.add_service("more", 1, {}, false, false);
    EXPECT_TRUE(reader.read_message());
}

TEST(discovery_server, serves_a_bounded_number_of_clients_without_a_thread_each) {
    mdns::discovery_server server;
    const std::size_t threads = test::thread_count(), descriptors = test::descriptor_count();
    std::vector<text_connection> clients;
    // These clients come from the server's own machine, to which the limit for one address does
    // not apply, as the next test shows.
    for (std::size_t i = 0; i < mdns::discovery_server::most_clients; ++i)
        clients.push_back(text_connection::to_port(5960));
    // Each client adds two descriptors, its own and the server's. Waiting for all of them makes
    // sure that the server is full before one more client tries.
    ASSERT_TRUE(test::eventually([&] { return test::descriptor_count() == descriptors + 2 * clients.size(); }));
    EXPECT_TRUE(text_connection::to_port(5960).is_closed_by_peer()) << "one too many";
    EXPECT_EQ(test::thread_count(), threads);

    clients.pop_back();
    // The server notices a departure only after a while. Without this wait the newcomer could
    // still be turned away.
    ASSERT_TRUE(test::eventually([&] { return test::descriptor_count() == descriptors + 2 * clients.size(); }));
    text_connection newcomer = text_connection::to_port(5960);
    // Added only now, so this list is the first message for the newcomer and for the oldest client
    // alike.
    server.add_service("a", 1, {}, false, false);
    EXPECT_EQ(newcomer.read_message(), list_of(R"(<service name="a" port="1"/>)"));
    EXPECT_EQ(clients.front().read_message(), list_of(R"(<service name="a" port="1"/>)"));
}

TEST(discovery_server, refuses_the_newest_client_of_a_full_address_and_leaves_room_to_others) {
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    using mdns::discovery_server;
    const test::two_hosts hosts(2);
    // Created on host b, so that its listening socket belongs to that host's network.
    const auto server = hosts.b.run([] { return std::make_unique<discovery_server>(); });
    server->add_service("a", 1, {}, false, false);
    const std::string listed = list_of(R"(<service name="a" port="1"/>)");
    // From host-a, each of host-b's addresses is reached from another address.
    const auto client = [&](const test::host& on, int link) {
        return on.run([&] { return text_connection::to_address(test::two_hosts::address_b(link), 5960); });
    };

    std::list<text_connection> held;
    // Reading the list proves that the client has been admitted before the next one connects, so
    // the limit is reached in a known order.
    for (std::size_t i = 0; i < discovery_server::most_clients_per_address; ++i) {
        held.push_back(client(hosts.a, 0));
        ASSERT_EQ(held.back().read_message(), listed) << i;
    }
    EXPECT_TRUE(client(hosts.a, 0).is_closed_by_peer()) << "the newest of a full address";
    EXPECT_EQ(client(hosts.a, 1).read_message(), listed) << "another address";
    // Two more than the limit, all from the server's own host, and each is still served.
    for (std::size_t i = 0; i < discovery_server::most_clients_per_address + 2; ++i) {
        held.push_back(client(hosts.b, 0));
        ASSERT_EQ(held.back().read_message(), listed) << "its own machine's " << i;
    }

    // Frees a place for the first address. The server may learn of it late, so the next line
    // repeats the whole connection until one is served.
    held.pop_front();
    EXPECT_TRUE(test::eventually([&] { return client(hosts.a, 0).read_message() == listed; }));
    const std::string line =
        "[disc] [warning] discovery server refused 1 clients beyond the 16 of one address, the newest "
        "of 10.77.0.1\n";
    EXPECT_TRUE(test::eventually([&] { return test::own_log().find(line) != std::string::npos; })) << test::own_log();
}

TEST(discovery_server, accepts_again_after_descriptors_ran_out) {
    mdns::discovery_server server;
    server.add_service("a", 1, {}, false, false);
    // Made in advance, because no socket can be opened once the limit is lowered.
    const lib::descriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address{AF_INET, htons(5960), {htonl(INADDR_LOOPBACK)}, {}};
    // The sanitizers open descriptors of their own when they first meet a type.
    text_connection first = text_connection::to_port(5960);
    ASSERT_TRUE(first.read_message());

    rlimit usual{};
    ::getrlimit(RLIMIT_NOFILE, &usual);
    // New descriptors must be numbered below 3, and the standard streams hold 0 to 2, so neither
    // side can open one. Those already open keep working.
    const rlimit exhausted{3, usual.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    // The kernel completes the connection before the server accepts it, so this succeeds even now.
    // Nothing arrives within 200 ms, because the server cannot get a descriptor for it.
    const int connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    pollfd served{client.get(), POLLIN, 0};
    const int served_without_descriptor = ::poll(&served, 1, 200);
    ::setrlimit(RLIMIT_NOFILE, &usual);

    EXPECT_EQ(connected, 0);
    EXPECT_EQ(served_without_descriptor, 0);
    // Proves that the failed accept has not ended the server's accepting.
    EXPECT_TRUE(text_connection::to_port(5960).read_message());
}

TEST(discovery_server, shares_its_port_with_its_kind_and_idles_beside_a_stranger) {
    {
        auto first = std::make_unique<mdns::discovery_server>();
        mdns::discovery_server second;
        second.add_service("second", 1, {}, false, false);
        // With the first server gone the connection can only reach the second. While both live,
        // either might take it.
        first.reset();
        EXPECT_EQ(text_connection::to_port(5960).read_message(), list_of(R"(<service name="second" port="1"/>)"));
    }
    // The block above has ended, so the port is free for the stranger to take. The server then has
    // no port, yet services can still be added and removed.
    const test::text_server stranger(5960);
    mdns::discovery_server idle;
    EXPECT_EQ(idle.add_service("a", 1, {}, false, false), 0);
    idle.remove_service(0);
}

// The default group is in capitals while the client asks for public, so matching without case is
// covered on the way. The name goes in unescaped.
std::string service(const std::string& name, const std::string& group = "PUBLIC") {
    return "<service name='" + name + "' port='1'><groups><group>" + group + "</group></groups></service>";
}

test::listing listing_of(const mdns::discovery_client& client) {
    mdns::source_list sources;
    client.append_sources(sources);
    return test::listing_of(sources);
}

TEST(discovery_client, signals_only_real_changes_and_follows_its_server_through_a_restart) {
    const test::text_server server;
    test::change_counter changes;
    const mdns::discovery_client client(changes, {asio::ip::address_v4::loopback(), server.port()},
                                        {.groups = mdns::group_list{"public"}});
    {
        const text_connection connection = server.accept();
        // The hidden service is in another group and is filtered out. The others arrive as b, a
        // and are listed sorted.
        connection.send_message(list_of(service("b") + service("hidden", "other") + service("a")));
        ASSERT_TRUE(changes.reaches(1));
        EXPECT_THAT(listing_of(client), ElementsAre("a at 127.0.0.1:1", "b at 127.0.0.1:1"));

        // The same sources in another order, an empty message, broken text and deep nesting must
        // give no signal and keep the connection.
        for (const std::string& no_change : {list_of(service("a") + service("b")), std::string(),
                                             std::string("<\xff\x01"), test::deeply_nested("qel")})
            connection.send_message(no_change);
        connection.send_message(list_of(service("c")));
        // Waits for the list itself, so that the message has been taken in before the connection
        // closes. Its signal is counted further down.
        ASSERT_TRUE(test::eventually([&] { return listing_of(client) == test::listing{"c at 127.0.0.1:1"}; }));
        // A list cut off in the middle, without its terminator, must be discarded when the
        // connection ends.
        connection.send_bytes("<qel><services><serv");
    }
    const text_connection connection = server.accept();
    // The first list, the one with c, and the loss of the connection make three. Unlike the query
    // to a dedicated server, this client empties its list when the server goes.
    EXPECT_TRUE(changes.reaches(3));
    EXPECT_THAT(listing_of(client), IsEmpty());

    connection.send_message(list_of(service("d")));
    EXPECT_TRUE(changes.reaches(4));
    EXPECT_THAT(listing_of(client), ElementsAre("d at 127.0.0.1:1"));
}

TEST(discovery_client, reads_no_more_of_a_list_than_a_machine_needs) {
    const test::text_server server;
    test::change_counter changes;
    const mdns::discovery_client client(changes, {asio::ip::address_v4::loopback(), server.port()}, {});
    std::string many;
    // The loop includes the limit, so the message holds one service more than is kept.
    for (std::size_t i = 0; i <= mdns::most_sources_of_a_machine; ++i) many += service("s" + std::to_string(i));
    {
        const text_connection connection = server.accept();
        connection.send_message(list_of(many));
        ASSERT_TRUE(changes.reaches(1));
        EXPECT_EQ(listing_of(client).size(), mdns::most_sources_of_a_machine);
    }
    const text_connection long_list = server.accept();
    // Longer than the client will read. It hangs up and connects anew, which the accept below
    // waits for.
    long_list.send_message(list_of(service("first") + std::string(mdns::longest_service_list, ' ')));
    const text_connection next = server.accept();
    EXPECT_TRUE(long_list.is_closed_by_peer());
    next.send_message(list_of(service("a")));
    EXPECT_TRUE(test::eventually([&] { return listing_of(client) == test::listing{"a at 127.0.0.1:1"}; }));
}

TEST(discovery_client, reads_only_the_newest_of_the_lists_that_wait) {
    const test::text_server server;
    test::change_counter changes;
    const mdns::discovery_client client(changes, {asio::ip::address_v4::loopback(), server.port()}, {});
    const text_connection connection = server.accept();
    // Each list is long enough that a parse costs more than reading it, and all of them wait before the first is read.
    const std::string padding(20'000, ' ');
    constexpr int lists = 40;
    std::string all;
    // The lists go out as one block of raw bytes, so each needs its own terminating zero.
    for (int i = 0; i < lists; ++i) all += list_of(service("s" + std::to_string(i)) + padding) + '\0';
    connection.send_bytes(all);
    EXPECT_TRUE(test::eventually([&] { return listing_of(client) == test::listing{"s39 at 127.0.0.1:1"}; }));
    // Fewer than 10 signals for 40 lists shows that most were passed over unparsed, while the last
    // one, s39, still arrived.
    EXPECT_LT(changes.count, lists / 4);

    // One that comes alone, soon after, is not held back for ever.
    connection.send_message(list_of(service("last")));
    EXPECT_TRUE(test::eventually([&] { return listing_of(client) == test::listing{"last at 127.0.0.1:1"}; }));
}

TEST(discovery_client, lists_nothing_from_an_ipv6_server) {
    const test::text_server server;
    test::change_counter changes;
    // An IPv4 address in its IPv6 form: the connection reaches the test server, but the client
    // takes it for an IPv6 one and lists nothing.
    const mdns::discovery_client client(changes, {asio::ip::make_address("::ffff:127.0.0.1"), server.port()}, {});
    server.accept().send_message(list_of(service("a")));
    // The second connection shows that the client is done with the first, so the count is not
    // taken too early.
    server.accept();
    EXPECT_EQ(changes.count, 0);
}

}  // namespace
