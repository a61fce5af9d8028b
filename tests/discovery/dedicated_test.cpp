/*
 * Plays the dedicated discovery server through a text socket and checks what the announcer, the
 * query and the finder send to it and make of its answers. The first tests need no network: they
 * feed XML messages to a source list and compare the names and ports that result. The later ones
 * accept connections from the client under test, exchange messages that end in a zero byte, and
 * close a connection to provoke a reconnect. Clients work in the background, so results are
 * awaited through change signals, repeated looks or an accept. Tests that read the log run in a
 * fresh process.
 */
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/process.h"
#include "discovery/dedicated/announcer.h"
#include "discovery/dedicated/query.h"
#include "discovery/dedicated/servers.h"
#include "tests/discovery/listing.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_socket.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test::text_connection;

// Both delays are one millisecond, so a test that closes a connection soon gets the next one. By
// default a dedicated server is tried again only after 60 s, as the log test below shows.
const mdns::reconnect_schedule at_once{1ms, {1ms}};

mdns::server_address address_of(const test::text_server& server) {
    return {asio::ip::address_v4::loopback(), server.port()};
}

// The port is text so that a test can pass one that is no number. Nothing is escaped here, so a
// name must already be valid XML. The metadata is an escaped element, and an empty group stands
// before the given one, so that readers meet both cases.
std::string source(const std::string& name, const std::string& port = "1", const std::string& address = "10.0.0.1",
                   const std::string& group = "public") {
    return "<source><name>" + name + "</name><metadata>&lt;m/&gt;</metadata><address>" + address + "</address><port>" +
           port + "</port><groups><group/><group>" + group + "</group></groups></source>";
}

std::string in(const std::string& element, const std::string& content) {
    return '<' + element + '>' + content + "</" + element + '>';
}

// Puts a blank after each entry, so expected texts end in one too, and an empty list gives an
// empty text.
std::string describe(const std::vector<mdns::tdns_source_entry>& entries) {
    std::string text;
    for (const mdns::tdns_source_entry& entry : entries) text += entry.name + ':' + std::to_string(entry.port) + ' ';
    return text;
}

TEST(source_xml, messages_change_the_list) {
    // Each expected text is the list after that step. Ports are read from their leading digits and
    // cut to 16 bits: 5961x gives 5961, 70000 gives 70000 - 65536 = 4464, and -1 gives 65535. A
    // port without digits, an empty name or a three-part address drops the source, but one with no
    // port element at all stays with port 0. In the second step add_source takes only its first
    // source, and replacing a moves it to the end.
    const std::pair<std::string, const char*> steps[] = {
        {in("sources", source("a", "5961x") + source("letters", "x") + source("b", "70000") + source("") +
                           source("short", "1", "10.1.2") + source("c", "-1") + "<source><name>d</name></source>"),
         "a:5961 b:4464 c:65535 d:0 "},
        {in("add_source", source("a", "2") + source("second")), "b:4464 c:65535 d:0 a:2 "},
        {in("add_source", source("b", "2147483648")), "b:4464 c:65535 d:0 a:2 "},
        {in("remove_source", source("B")), "b:4464 c:65535 d:0 a:2 "},
        {"<?xml version='1.0'?>" + in("Remove_Source", source("b", "9")), "c:65535 d:0 a:2 "},
        {"<add_source/>", "c:65535 d:0 a:2 "},
        {in("other", source("e")), "c:65535 d:0 a:2 "},
        {in("sources", source("twin") + source("twin", "2")), "twin:1 twin:2 "},
        {in("add_source", source("twin", "3")), "twin:2 twin:3 "},
        {in("remove_source", source("twin")), "twin:3 "},
        {"<SOURCES/>", ""},
    };
    // The list outlives the loop because the steps build on each other. Names are matched with
    // case, so removing B leaves b, while the tag Remove_Source works in mixed case and ignores
    // the port. The port 2147483648 does not fit an int, so that step leaves the old b in place. A
    // sources message keeps both twins; a later add or remove takes out the first: twin:1 twin:2
    // becomes twin:2 twin:3, then twin:3.
    mdns::tdns_source_list entries;
    for (const auto& [message, expected] : steps) {
        // A well-formed message counts as applied even when it changes nothing, such as one with
        // an unknown tag or an empty add_source.
        EXPECT_EQ(apply_server_message(message, entries), mdns::message_effect::applied) << message;
        EXPECT_EQ(describe(entries.entries()), expected) << message;
    }
    EXPECT_EQ(apply_server_message("<sources>", entries), mdns::message_effect::not_xml);
}

TEST(source_xml, a_full_list_takes_changes_but_no_new_sources) {
    using enum mdns::message_effect;
    mdns::tdns_source_list entries;
    // Two entries with a group of this length fit into most_bytes. A third does not, because the
    // names and other parts count on top of the three thirds.
    const std::string third(mdns::tdns_source_list::most_bytes / 3, 'g');
    const auto add = [&](const std::string& name, const std::string& port) {
        return apply_server_message(in("add_source", source(name, port, "10.0.0.1", third)), entries);
    };
    EXPECT_EQ(add("a", "1"), applied);
    EXPECT_EQ(add("b", "1"), applied);
    EXPECT_EQ(add("c", "1"), refused);
    // Replacing a succeeds where c was refused, since the bytes of the old entry do not count
    // against the new one.
    EXPECT_EQ(add("a", "2"), applied);
    EXPECT_EQ(describe(entries.entries()), "b:1 a:2 ");

    // Removal gives back the bytes of b, which is what lets c in this time.
    apply_server_message(in("remove_source", source("b")), entries);
    EXPECT_EQ(add("c", "3"), applied);
    EXPECT_EQ(describe(entries.entries()), "a:2 c:3 ");

    // A sources message replaces the whole list, so a and c are gone. Then x and y fit and z does
    // not, which is reported as cut_short rather than refused, since a part was taken.
    EXPECT_EQ(
        apply_server_message(in("sources", source("x", "1", "10.0.0.1", third) + source("y", "1", "10.0.0.1", third) +
                                               source("z", "1", "10.0.0.1", third)),
                             entries),
        cut_short);
    EXPECT_EQ(describe(entries.entries()), "x:1 y:1 ");
}

TEST(tdns_source_list, holds_a_bounded_number_of_sources_and_counts_what_they_take) {
    constexpr std::size_t most = mdns::tdns_source_list::most_sources;
    mdns::tdns_source_list entries;
    // The names 0 to most - 1 fill the list exactly.
    for (std::size_t i = 0; i < most; ++i) ASSERT_TRUE(entries.replace({.name = std::to_string(i)}));
    EXPECT_FALSE(entries.replace({.name = "new"}));
    // Appending would add a second entry under the known name, so a full list refuses it.
    // Replacing that name needs no new place and succeeds.
    EXPECT_FALSE(entries.append({.name = "0"}));
    EXPECT_TRUE(entries.replace({.name = "0", .port = 2}));
    entries.remove("1");
    EXPECT_TRUE(entries.append({.name = "new"}));
    EXPECT_EQ(entries.size(), most);
    const std::vector<mdns::tdns_source_entry> all = entries.entries();
    // The replaced 0 moved to the end, and new came behind it once the removal of 1 had freed a
    // place.
    EXPECT_EQ(describe(std::vector(all.end() - 2, all.end())), "0:2 new:0 ");

    const std::size_t bytes = entries.bytes();
    EXPECT_TRUE(entries.replace({.name = "new", .groups = {std::string(1000, 'g')}}));
    // The former entry called new is no longer counted, so the growth comes from the group: its
    // 1000 characters and something more for the group itself.
    EXPECT_GT(entries.bytes(), bytes + 1000);
    entries.clear();
    EXPECT_EQ(entries.bytes(), 0U);
    EXPECT_TRUE(entries.append({.name = "new"}));
}

TEST(source_xml, carries_the_scope_of_an_ipv6_address) {
    // Interface 1 is the loopback interface on Linux. The scope is read as a number and written
    // back as the interface's name, lo.
    const lib::xml_document document(source("a", "1", "fe80::1%1"));
    const auto entry = mdns::read_source_xml(*document.root());
    ASSERT_TRUE(entry);
    EXPECT_THAT(write_source_xml(*entry), testing::HasSubstr("<address>fe80::1%lo</address>"));
}

TEST(discovery_announcer, registers_after_every_connect_and_leaves_by_closing) {
    // The source goes out bare, without an add_source around it, and both name and metadata are
    // escaped. The address is all zeros because the entry names none.
    const std::string expected =
        "<source><name>M (a&amp;b)</name><metadata>&lt;m x=&quot;1&quot;/&gt;</metadata><address>0.0.0.0</address>"
        "<port>5961</port><groups><group>x</group><group>y</group></groups></source>";
    const test::text_server server;
    // Optional, so that the test can end the announcer while the second connection is still open.
    std::optional<mdns::discovery_announcer> announcer;
    announcer.emplace(
        address_of(server),
        mdns::tdns_source_entry{.name = "M (a&b)", .port = 5961, .groups = {"x", "y"}, .metadata = R"(<m x="1"/>)"},
        at_once);
    {
        // The end of this block closes the first connection, which makes the announcer connect and
        // register anew.
        text_connection first = server.accept();
        EXPECT_EQ(first.read_message(), expected);
        first.send_message("<sources/>");
    }
    text_connection second = server.accept();
    EXPECT_EQ(second.read_message(), expected);
    announcer.reset();
    EXPECT_TRUE(second.is_closed_by_peer());

    // Without metadata an empty element still goes out, whereas the groups element is left out
    // altogether.
    EXPECT_EQ(mdns::write_source_xml({.name = "a"}),
              "<source><name>a</name><metadata/><address>0.0.0.0</address><port>0</port></source>");
}

TEST(tdns_query, ignores_garbage_and_keeps_its_list_until_the_server_is_back) {
    const test::text_server server;
    // Declared before the query, which signals it from the background, so that it is destroyed
    // after it.
    test::change_counter changes;
    const mdns::tdns_query query(address_of(server), changes, at_once);
    {
        text_connection first = server.accept();
        EXPECT_EQ(first.read_message(), "<query/>");
        // Only the first and the last of these five are usable. The empty text, the unclosed
        // element and the deep nesting must neither change the list nor end the connection, or
        // source b would not arrive.
        for (const std::string& message : {in("sources", source("a")), std::string(), std::string("<sources>"),
                                           test::deeply_nested("sources"), in("add_source", source("b"))})
            first.send_message(message);
    }
    text_connection second = server.accept();
    EXPECT_EQ(second.read_message(), "<query/>");
    // Two signals for the two usable messages; the lost connection adds none, because the list
    // stays as it was.
    EXPECT_TRUE(changes.reaches(2));
    EXPECT_EQ(describe(query.get_sources()), "a:1 b:1 ");

    second.send_message(in("sources", source("c")));
    EXPECT_TRUE(changes.reaches(3));
    EXPECT_EQ(describe(query.get_sources()), "c:1 ");
}

TEST(tdns_query, drops_a_server_that_adds_to_a_full_list_and_keeps_the_list) {
    const test::text_server server;
    test::change_counter changes;
    const mdns::tdns_query query(address_of(server), changes, at_once);
    constexpr int most = mdns::tdns_source_list::most_sources;
    {
        text_connection first = server.accept();
        EXPECT_EQ(first.read_message(), "<query/>");
        std::string additions;
        // The loop includes most itself, so the last addition is one too many. The messages go out
        // as raw bytes, so each brings its own terminating zero.
        for (int i = 0; i <= most; ++i) additions += in("add_source", source(std::to_string(i))) + '\0';
        (void)first.send_bytes(additions);
        EXPECT_TRUE(first.is_closed_by_peer());
    }
    // One signal for each source taken. Neither the refused source nor the dropped connection adds
    // another.
    EXPECT_TRUE(changes.reaches(most));
    EXPECT_EQ(query.get_sources().size(), most);
    EXPECT_EQ(query.get_sources().back().name, std::to_string(most - 1));
    EXPECT_EQ(server.accept().read_message(), "<query/>");
}

// The text goes into the JSON unescaped, so it must hold no quote or backslash. Several servers
// are separated by commas.
config::configuration with_servers(const std::string& servers) {
    return config::configuration::from_json((R"({"qel.networks.discovery": ")" + servers + R"("})").c_str());
}

TEST(tdns, finders_share_one_connection_and_filter_for_themselves) {
    const test::text_server server;
    const auto settings = with_servers(server.address());
    auto everything = std::make_unique<mdns::finder>(settings);
    text_connection connection = server.accept();
    EXPECT_EQ(connection.read_message(), "<query/>");
    // The IPv6 source is sent but appears in none of the lists below. The source called private is
    // in group x, which tells a finder that filters by group from one that does not.
    connection.send_message(in("sources", source("v6", "1", "fd00::1") + source("here", "1", "127.0.0.1") +
                                              source("private", "1", "10.0.0.1", "x") + source("there")));
    ASSERT_TRUE(
        test::comes_to_list(*everything, {"here at 127.0.0.1:1", "private at 10.0.0.1:1", "there at 10.0.0.1:1"}));
    EXPECT_EQ(everything->find_source("THERE").value().metadata, "<m/>");
    {
        // These finders start after the list was sent, and the server does not send it again: they
        // are filled from what the shared connection already knows.
        mdns::finder remote(settings, {.filter_by_group = true, .list_local = false});
        mdns::finder local(settings, {.list_remote = false});
        EXPECT_TRUE(test::comes_to_list(remote, {"there at 10.0.0.1:1"}));
        EXPECT_TRUE(test::comes_to_list(local, {"here at 127.0.0.1:1"}));

        // The finder that opened the connection goes, yet the connection stays, because two others
        // still use it.
        everything.reset();
        connection.send_message(in("remove_source", source("there")));
        EXPECT_TRUE(test::comes_to_list(remote, {}));
    }
    // With the last finder gone the connection closes, so a later finder has to open one and query
    // again.
    EXPECT_TRUE(connection.is_closed_by_peer());
    const mdns::finder later(settings);
    EXPECT_EQ(server.accept().read_message(), "<query/>");
}

TEST(tdns, lists_once_what_two_servers_know) {
    const test::text_server first, second;
    mdns::finder finder(with_servers(first.address() + ',' + second.address()));
    const text_connection a = first.accept(), b = second.accept();
    // Four entries arrive and three are listed: the one that both servers give with equal name,
    // address and port is merged, while port 2 makes a source of its own.
    a.send_message(in("sources", source("same") + source("a")));
    b.send_message(in("sources", source("same", "2") + source("same")));
    EXPECT_TRUE(test::comes_to_list(finder, {"a at 10.0.0.1:1", "same at 10.0.0.1:1", "same at 10.0.0.1:2"}));
}

/// The first text that a client of ::1 sends, or nothing when none comes.
std::optional<std::string> first_message_on_ipv6(int listener) {
    // Gives up after test::patience, so a client that stays away or falls silent fails the test
    // instead of blocking it.
    const auto readable = [](int socket) {
        pollfd wait{socket, POLLIN, 0};
        return ::poll(&wait, 1, std::chrono::milliseconds(test::patience).count()) > 0;
    };
    if (!readable(listener)) return std::nullopt;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string text;
    // Starts non-zero so that the loop is entered. It stays non-zero when the client closes before
    // the terminator, and then the result is nothing.
    char byte = 1;
    while (byte != 0 && readable(client) && ::recv(client, &byte, 1, 0) == 1)
        if (byte != 0) text += byte;
    ::close(client);
    return byte == 0 ? std::optional(text) : std::nullopt;
}

TEST(tdns, drops_with_a_word_the_servers_that_it_cannot_use_and_queries_an_ipv6_one) {
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the zeroing, so the kernel picks a free one, which getsockname then
    // reads back.
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    const std::uint16_t port = ntohs(at.sin6_port);

    // Port 0, a port above 65535, no host, and a name under invalid, a domain reserved for names
    // that do not resolve.
    const std::vector<std::string> unusable = {"127.0.0.1:0", "127.0.0.1:70000", ":5959", "no.such.host.invalid"};
    // The last colon splits off the port, so the IPv6 address needs no brackets. A port that is no
    // number does not drop the server: 5959 is used instead.
    std::string listed = "::1:" + std::to_string(port) + ",127.0.0.1:x";
    for (const std::string& item : unusable) listed += ',' + item;
    const auto settings = with_servers(listed);
    // The IPv4 server comes first although the setting names it second.
    EXPECT_THAT(mdns::dedicated_servers(settings),
                testing::ElementsAre(mdns::server_address{asio::ip::address_v4::loopback(), 5959},
                                     mdns::server_address{asio::ip::address_v6::loopback(), port}));
    {
        const mdns::finder finder(settings);
        EXPECT_EQ(first_message_on_ipv6(listener), "<query/>");
    }
    ::close(listener);

    // Each item is dropped twice, once by the direct call of dedicated_servers and once for the
    // finder, so four items give eight lines.
    EXPECT_TRUE(test::eventually([&] {
        return test::occurrences(test::own_log(), "Dropped the discovery server") == 2 * std::ssize(unusable);
    }));
    const std::string log = test::own_log();
    for (const std::string& item : unusable)
        EXPECT_THAT(log, testing::HasSubstr("Dropped the discovery server \"" + item + '"'));
}

TEST(dedicated_servers, finders_and_senders_log_whom_they_cannot_reach_and_when_they_try_again) {
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    std::optional<mdns::finder> finder;
    // Nothing listens on either port yet, so the first attempts are refused. The dedicated server
    // on 7004 is then left alone for 60 s, the machine on 7005 for 500 ms.
    finder.emplace(with_servers("127.0.0.1:7004"), mdns::finder_options{.extra_addresses = "127.0.0.1:7005"});
    const mdns::discovery_announcer announcer({asio::ip::address_v4::loopback(), 7004}, {.name = "M (a)", .port = 1});
    const auto logged = [](const std::string& line) {
        return test::eventually([&] { return test::own_log().find(line) != std::string::npos; });
    };
    EXPECT_TRUE(
        logged("[find] [info] looking for local and remote sources in every group by mDNS; discovery servers "
               "of machines: 127.0.0.1:7005; dedicated discovery servers: 127.0.0.1:7004"));
    EXPECT_TRUE(
        logged("[find] [warning] dedicated discovery server 127.0.0.1:7004: cannot connect (Connection "
               "refused); trying again in 60 s"));
    EXPECT_TRUE(
        logged("[disc] [warning] \"M (a)\" on the dedicated discovery server 127.0.0.1:7004: cannot connect "
               "(Connection refused); trying again in 60 s"));
    EXPECT_TRUE(
        logged("[find] [warning] discovery server 127.0.0.1:7005: cannot connect (Connection refused); trying "
               "again in 500 ms"));

    // Starts listening only after the refusal has been logged, so that the finder has a failure
    // and then a success to report.
    const test::text_server machine(7005);
    // The accepted connection is a temporary and closes at once, which is the loss that the next
    // line expects.
    machine.accept();
    EXPECT_TRUE(
        logged("[find] [info] discovery server 127.0.0.1:7005: connection lost (closed by the server); "
               "connecting again in 500 ms"));
    machine.accept();
    // Stopped before the log is read, so that the finder adds nothing during the count. The two
    // accepts account for two connected lines.
    finder.reset();
    const std::string log = test::own_log();
    EXPECT_EQ(test::occurrences(log, "discovery server 127.0.0.1:7005: cannot connect"), 1) << "later tries are quiet";
    EXPECT_EQ(test::occurrences(log, "discovery server 127.0.0.1:7005: connected"), 2);
}

}  // namespace
