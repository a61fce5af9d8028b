#include <avahi-client/publish.h>
#include <avahi-common/simple-watch.h>
#include <gmock/gmock.h>

#include <iostream>

#include "discovery/local/discovery_server.h"
#include "discovery/mdns/advertiser.h"
#include "tests/discovery/listing.h"
#include "tests/support/avahi_daemon.h"
#include "tests/support/sandbox.h"
#include "tests/support/text_socket.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string long_name(64, 'n');

/// Keeps the finder to the other host's sources in the group "public".
std::unique_ptr<mdns::finder> make_finder(const test::host& machine) {
    return machine.run([] {
        return std::make_unique<mdns::finder>(config::config_get(),
                                              mdns::finder_options{.filter_by_group = true, .list_local = false});
    });
}

TEST(txt_record, hashes_the_names_that_dns_cannot_hold) {
    for (const std::string& fits : {std::string(63, 'n'), std::string("\u00e4\u20ac\U0001F3A5")})
        EXPECT_EQ(mdns::instance_name(fits), fits);
    for (const char* not_utf8 : {"\xe4 b", "\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"})
        EXPECT_THAT(mdns::instance_name(not_utf8), testing::MatchesRegex("QEL_[0-9A-F]{16}"));
    EXPECT_EQ(mdns::instance_name(long_name), "QEL_078B793DDE92C425");
}

TEST(txt_record, gives_the_groups_that_the_sender_is_in) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "groups=public"}, {",", "groups=public"}, {" \"\"", "groups=public"}, {"a, \"b c\"", "groups=a, \"b c\""}};
    for (const auto& [groups, item] : cases)
        EXPECT_EQ(mdns::write_txt_items({.name = "n", .groups_text = groups}).front(), item) << groups;
}

TEST(txt_record, reads_the_first_of_each_key_and_marks_by_presence) {
    mdns::source_record source{.name = "instance"};
    mdns::read_txt_items({"", "=", "name=x", "n=", "GROUPS=a, b", "groups=c", "routing=false", "routing_servers"},
                         source);
    EXPECT_EQ(source.name, "instance");
    EXPECT_THAT(source.groups, ElementsAre("a", "b"));
    EXPECT_TRUE(source.routing);
    EXPECT_FALSE(source.routing_server);

    mdns::read_txt_items({"n=full", "groups", "routing_server"}, source);
    EXPECT_EQ(source.name, "full");
    EXPECT_THAT(source.groups, ElementsAre());
    EXPECT_FALSE(source.routing);
    EXPECT_TRUE(source.routing_server);
}

TEST(advertiser, is_seen_by_avahi_on_another_host_until_it_goes) {
    const test::two_avahi_hosts hosts;
    auto plain = std::make_unique<mdns::advertiser>(mdns::advertisement{.name = "plain", .port = 5961});
    const mdns::advertiser full({long_name, 5962, 5960, "a, b", true});

    std::string seen;
    const auto sees = [&](int count) {
        return test::eventually([&] { return std::ranges::count(seen = hosts.avahi_b.browse(), '\n') == count; });
    };
    ASSERT_TRUE(sees(2)) << seen;
    EXPECT_THAT(seen, HasSubstr("=;eth0;IPv4;plain;_qel._tcp;local;host-a.local;10.77.0.1;5961;\"groups=public\"\n"));
    // avahi-browse prints the items from the last to the first.
    EXPECT_THAT(seen, HasSubstr(R"(;QEL_078B793DDE92C425;_qel._tcp;local;host-a.local;10.77.0.1;5962;)"
                                R"("routing" "discovery=5960" "n=)" +
                                long_name + "\" \"groups=a, b\"\n"));
    plain.reset();
    EXPECT_TRUE(sees(1)) << seen;
}

TEST(browser, lists_what_avahi_publishes_within_its_groups_and_scope) {
    const test::two_avahi_hosts hosts;
    const auto here = hosts.avahi_a.publish("here", 1, {"groups=public"});
    const auto no_group = hosts.avahi_b.publish("no group", 2, {});
    const auto shortened = hosts.avahi_b.publish("QEL_0", 3, {"groups=x,Public", "n=" + long_name, "routing"});
    const auto leaving = hosts.avahi_b.publish("leaving. (1)", 4, {"groups=public"});

    const auto finder = make_finder(hosts.a);
    const auto unfiltered = hosts.a.run([] { return std::make_unique<mdns::finder>(config::config_get()); });
    ASSERT_TRUE(test::eventually([&] { return unfiltered->get_sources().size() == 4; }));
    ASSERT_TRUE(test::comes_to_list(*finder, {"leaving. (1) at 10.77.0.2:4", long_name + " at 10.77.0.2:3"}));
    EXPECT_TRUE(finder->find_source(long_name).value().routing);
    EXPECT_EQ(finder->find_source(long_name).value().service_name, "QEL_0._qel._tcp.local");

    leaving.signal(SIGTERM);
    EXPECT_TRUE(test::comes_to_list(*finder, {long_name + " at 10.77.0.2:3"}));
}

TEST(browser, keeps_a_source_that_is_still_announced_on_another_link) {
    const test::two_avahi_hosts hosts(2);
    const auto finder = make_finder(hosts.a);
    const auto source = hosts.avahi_b.publish("a", 1, {"groups=public"});
    ASSERT_TRUE(test::eventually([&] { return std::ranges::count(hosts.avahi_a.browse(), '\n') == 2; }));
    ASSERT_TRUE(test::eventually([&] { return finder->get_sources().size() == 1; }));

    const int link_in_use = finder->get_sources().front().url == "10.77.0.2:1" ? 0 : 1;
    hosts.a.shell("ip link delete eth" + std::to_string(link_in_use));
    EXPECT_TRUE(test::comes_to_list(*finder, {"a at " + hosts.address_b(1 - link_in_use) + ":1"}));
    source.signal(SIGTERM);
    EXPECT_TRUE(test::comes_to_list(*finder, {}));
}

/// Publishes one source, and replaces its TXT record with each line that it reads.
const test::role changing_source("changing_source", [](const test::role::arguments&) {
    AvahiSimplePoll* const poll = avahi_simple_poll_new();
    AvahiClient* const client = avahi_client_new(avahi_simple_poll_get(poll), {}, nullptr, nullptr, nullptr);
    AvahiEntryGroup* const group = avahi_entry_group_new(client, nullptr, nullptr);
    avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, {}, "a", "_qel._tcp", nullptr, nullptr, 1,
                                  "groups=public", nullptr);
    avahi_entry_group_commit(group);
    for (std::string item; std::getline(std::cin, item);)
        avahi_entry_group_update_service_txt(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, {}, "a", "_qel._tcp", nullptr,
                                             item.c_str(), nullptr);
    avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return 0;
});

TEST(browser, signals_when_a_source_leaves_its_groups) {
    const test::avahi_daemon avahi;
    mdns::finder finder({}, {.filter_by_group = true});
    const test::child_process source = avahi.spawn(changing_source.command());
    ASSERT_TRUE(test::comes_to_list(finder, {"a at 127.0.0.1:1"}));
    source.write_line("groups=other");
    EXPECT_TRUE(test::comes_to_list(finder, {}));
}

TEST(avahi_link, waits_for_the_daemon_and_outlives_its_restart) {
    const std::string latin1 = "Kamera \xe4";
    const test::listing both{latin1 + " at 127.0.0.1:2", long_name + " at 127.0.0.1:1"};
    test::avahi_daemon avahi;
    const mdns::advertiser before({.name = long_name, .port = 1});
    avahi.stop();
    const mdns::advertiser meanwhile({.name = latin1, .port = 2});
    mdns::finder finder({});

    avahi.start();
    ASSERT_TRUE(test::comes_to_list(finder, both));
    avahi.stop();
    ASSERT_TRUE(test::comes_to_list(finder, {}));
    avahi.start();
    EXPECT_TRUE(test::comes_to_list(finder, both));
}

TEST(avahi_link, leaves_nothing_behind_when_threads_make_and_destroy_them_at_once) {
    const test::avahi_daemon avahi;
    const auto churn = [](const std::string& name) {
        for (int round = 0; round < 10; ++round) {
            const auto server = mdns::discovery_server::get();
            const mdns::advertiser source({.name = name, .port = 1});
            mdns::finder({}, {.extra_addresses = "127.0.0.1"}).wait_changed(round);
        }
    };
    const std::size_t descriptors = test::descriptor_count();
    { const std::jthread a(churn, "a"), b(churn, "b"), c(churn, "c"); }
    EXPECT_EQ(test::descriptor_count(), descriptors);
}

TEST(avahi_link, is_harmless_without_dbus) {
    const mdns::advertiser source({.name = "a", .port = 1});
    EXPECT_FALSE(mdns::finder({}).wait_changed(1));
}

TEST(discovery_server, adds_the_other_sources_of_its_machine) {
    const test::two_avahi_hosts hosts;
    const auto remote = hosts.avahi_b.publish("remote", 1, {});
    const auto same_port = hosts.avahi_a.publish("same port", 2, {});
    const auto server = hosts.a.run(mdns::discovery_server::get);
    server->add_service("own", 2, {}, false, false);
    const auto everything = hosts.a.run([] { return std::make_unique<mdns::finder>(config::config_get()); });
    ASSERT_TRUE(test::eventually([&] { return everything->get_sources().size() == 2; }));

    const auto neighbour = hosts.avahi_a.publish("neighbour", 3, {"groups=x"});
    test::text_connection client = hosts.a.run([] { return test::text_connection::to_port(5960); });
    std::optional<std::string> list;
    do list = client.read_message();
    while (list && list->find("neighbour") == std::string::npos);
    EXPECT_EQ(list, R"(<qel><services><service name="own" port="2"/><service name="neighbour" port="3">)"
                    "<groups><group>x</group></groups></service></services></qel>");
}

}  // namespace
