/*
 * Drives the C functions that find sources, and the ordering and group rules beneath them. Sources
 * come from an installed plugin, from the local discovery server or from a text socket that plays
 * a dedicated server; these are set up before the finder that is to see them. A unique pointer
 * owns each handle and destroys it. The helper comes_to_list waits for a change signal before each
 * look at the list, so it checks the signal as well as the content.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <future>

#include "discovery/local/discovery_server.h"
#include "tests/discovery/listing.h"
#include "tests/support/plugin.h"
#include "tests/support/text_socket.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using find_handle = std::unique_ptr<QELlib_find_instance_type, decltype(&QELlib_find_destroy)>;

find_handle own(QELlib_find_instance_t finder) { return {finder, QELlib_find_destroy}; }

// The settings live only for the call. Null or empty groups leave the choice to the JSON
// configuration, and to the public group when that names none.
find_handle make_finder(const char* groups, const char* extra_addresses, const std::string& json = "") {
    const QELlib_find_create_v2_t settings{true, groups, extra_addresses};
    return own(QELlib_find_create_v3(&settings, json.c_str()));
}

// The array ends with an entry whose name and url are null, and the count leaves that entry out.
// The count starts at 99 so that a call which does not write it is noticed.
test::listing listing_of(const find_handle& finder) {
    std::uint32_t count = 99;
    const QELlib_source_t* source = QELlib_find_get_current_sources(finder.get(), &count);
    test::listing lines;
    for (; source->name; ++source) lines.push_back(source->name + std::string(" at ") + source->url);
    EXPECT_EQ(source->url, nullptr);
    EXPECT_EQ(count, lines.size());
    return lines;
}

// Lists on the way to the expected one are passed over. A wait that ends without a change is a
// failure even if the list matches, so the change must not have been taken by an earlier wait.
testing::AssertionResult comes_to_list(const find_handle& finder, const test::listing& expected) {
    while (QELlib_find_wait_for_sources(finder.get(), std::chrono::milliseconds(test::patience).count()))
        if (listing_of(finder) == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "lists " << testing::PrintToString(listing_of(finder));
}

TEST(source_order, goes_by_name_then_by_the_signed_address_then_by_port) {
    const auto source = [](const char* name, const char* address, std::uint16_t port) {
        mdns::source_record record{.name = name};
        record.set_endpoint(::inet_addr(address), port);
        return record;
    };
    // Names compare without case and by the value of their numbers, so 2 comes before 10. The
    // address ending in 200 precedes the one ending in 1: in network order its last byte is the
    // highest of a little-endian integer, which makes it negative when signed.
    const mdns::source_list sorted{source("camera 2", "10.0.0.200", 9), source("Camera 2", "10.0.0.1", 1),
                                   source("CAMERA 2", "10.0.0.1", 2),   source("Camera 2", "10.0.0.2", 1),
                                   source("camera 10", "10.0.0.1", 1),  source("Deck", "10.0.0.1", 1)};
    // Checks all 36 pairs, including each source with itself, which must not be less.
    for (std::size_t a = 0; a < sorted.size(); ++a)
        for (std::size_t b = 0; b < sorted.size(); ++b)
            EXPECT_EQ(source_less(sorted[a], sorted[b]), a < b) << a << ", " << b;
}

TEST(groups, come_from_the_text_or_the_configuration_and_match_without_case) {
    const auto configured = config::configuration::from_json(R"({"qel.groups.recv": "c"})");
    // Quotes keep the comma inside a name. Empty text falls back to the configuration, but a lone
    // comma counts as text without names and gives public, not c.
    EXPECT_THAT(mdns::finder::recv_groups(configured, R"("x,y", z)"), ElementsAre("x,y", "z"));
    EXPECT_THAT(mdns::finder::recv_groups(configured, ""), ElementsAre("c"));
    EXPECT_THAT(mdns::finder::recv_groups(configured, ","), ElementsAre("public"));
    EXPECT_THAT(mdns::finder::recv_groups({}, ""), ElementsAre("public"));

    EXPECT_TRUE(mdns::groups_intersect({"a", "Public"}, {"b", "public"}));
    // Case is ignored, but blanks are not trimmed, and an empty list matches nothing.
    EXPECT_FALSE(mdns::groups_intersect({"public "}, {"public"}));
    EXPECT_FALSE(mdns::groups_intersect({}, {"public"}));
}

TEST(find_functions, accept_a_null_handle) {
    // Filled with 7 to show that each call sets its count to 0. The infinite timeouts must return
    // at once, or the test would hang.
    std::uint32_t counts[3] = {7, 7, 7};
    EXPECT_EQ(QELlib_find_get_current_sources(nullptr, &counts[0]), nullptr);
    EXPECT_EQ(QELlib_find_get_current_sources_v2(nullptr, &counts[1]), nullptr);
    EXPECT_EQ(QELlib_find_get_sources(nullptr, &counts[2], QELlib_timeout_infinite), nullptr);
    EXPECT_THAT(counts, ElementsAre(0, 0, 0));
    EXPECT_FALSE(QELlib_find_wait_for_sources(nullptr, QELlib_timeout_infinite));
    QELlib_find_destroy(nullptr);
}

TEST(find_functions, a_wait_takes_each_change_once) {
    test::installed_plugin plugin;
    const find_handle finder = own(QELlib_find_create(nullptr));
    EXPECT_FALSE(QELlib_find_wait_for_sources(finder.get(), 0));
    EXPECT_THAT(listing_of(finder), IsEmpty());

    auto waiter = std::async(std::launch::async,
                             [&] { return QELlib_find_wait_for_sources(finder.get(), QELlib_timeout_infinite); });
    // Still waiting after 50 ms, so the waiter is really blocked before the change comes.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    plugin.set_sources({{"a", "test://a"}});
    EXPECT_TRUE(waiter.get());

    std::uint32_t count = 7;
    // The waiter has already taken the change, so this waits 10 ms in vain and returns null. With
    // a timeout of 0 the next call returns the current list without a change.
    EXPECT_EQ(QELlib_find_get_sources(finder.get(), &count, 10), nullptr);
    EXPECT_EQ(count, 0U);
    EXPECT_STREQ(QELlib_find_get_sources(finder.get(), nullptr, 0)->name, "a");

    plugin.set_sources({{"b", "test://b"}});
    EXPECT_STREQ(QELlib_find_get_sources(finder.get(), &count, 10)->name, "b");
    EXPECT_EQ(count, 1U);
}

TEST(find_functions, list_plugin_sources_only_in_the_public_group) {
    test::installed_plugin plugin(R"({"1": {"Name": "Deck 10", "IP": "other://deck"}})");
    plugin.set_sources({{"deck 9", "test://deck"}});

    // Group names match without case, and deck 9 sorts before Deck 10 by number.
    const QELlib_find_create_t both{false, "x,PUBLIC"};
    EXPECT_TRUE(comes_to_list(own(QELlib_find_create(&both)), {"deck 9 at test://deck", "Deck 10 at other://deck"}));
    const QELlib_find_create_t other{false, "x"};
    EXPECT_THAT(listing_of(own(QELlib_find_create(&other))), IsEmpty());
    EXPECT_THAT(mdns::finder({}).get_sources(), IsEmpty());
}

TEST(find_functions, without_avahi_find_local_senders_by_address_once_per_provider) {
    const auto server = mdns::discovery_server::get();
    server->add_service("open", 5961, {"public"}, false, false);
    const int closed = server->add_service("closed", 5962, {"x"}, false, false);

    // Both addresses lead to the same server, the first through the default port 5960. Each is a
    // provider of its own, so the source is listed twice.
    const QELlib_find_create_v2_t twice{false, nullptr, "127.0.0.1, localhost:5960"};
    EXPECT_TRUE(comes_to_list(own(QELlib_find_create2(&twice)), {"open at 127.0.0.1:5961", "open at 127.0.0.1:5961"}));
    const find_handle finder = make_finder("X", nullptr, R"({"qel.networks.ips": "127.0.0.1"})");
    EXPECT_TRUE(comes_to_list(finder, {"closed at 127.0.0.1:5962"}));
    server->remove_service(closed);
    EXPECT_TRUE(comes_to_list(finder, {}));
}

TEST(find_functions, the_second_version_adds_the_metadata) {
    // Must listen before the finder starts: a refused dedicated server is tried again only after
    // 60 s. 5959 is the port used when the setting names none.
    const test::text_server server(5959);
    const find_handle finder = own(QELlib_find_create_v3(nullptr, R"({"qel.networks.discovery": "127.0.0.1"})"));
    const test::text_connection connection = server.accept();
    connection.send_message(
        "<add_source><source><name>a</name><metadata>m</metadata><address>127.0.0.1</address><port>1</port>"
        "<groups><group>public</group></groups></source></add_source>");
    ASSERT_TRUE(comes_to_list(finder, {"a at 127.0.0.1:1"}));

    const QELlib_source_v2_t* sources = QELlib_find_get_current_sources_v2(finder.get(), nullptr);
    EXPECT_STREQ(sources[0].url, "127.0.0.1:1");
    EXPECT_STREQ(sources[0].metadata, "m");
    EXPECT_THAT(sources[1], testing::FieldsAre(nullptr, nullptr, nullptr));
}

TEST(find_functions, the_filter_must_match_a_whole_name_of_sane_length) {
    // 3 + 1021 = 1024 characters, which the filter still accepts. The name with 99,000 more is
    // left out although the pattern fits it.
    const std::string longest = "Cam" + std::string(1021, 'x');
    test::installed_plugin plugin;
    plugin.set_sources({{"Camera", "u"},
                        {"camera", "u"},
                        {"My Camera", "u"},
                        {longest, "u"},
                        {longest + std::string(99'000, 'x'), "u"}});
    EXPECT_THAT(listing_of(make_finder("", "", R"({"qel.sourcefilter.regex": "Cam.*"})")),
                ElementsAre("Camera at u", longest + " at u"));
    // A pattern that does not compile filters nothing, so all five sources are listed.
    EXPECT_EQ(listing_of(make_finder("", "", R"({"qel.sourcefilter.regex": "Cam("})")).size(), 5U);
}

TEST(find_functions, list_an_application_until_it_runs) {
    const auto application = [](const std::string& name) { return R"({"path": "L3J1bg==", "name": ")" + name + "\"}"; };
    // The machine name m is shown in upper case, as in M (app), and the application with a name of
    // 9000 characters is not listed.
    const std::string json = R"({"qel.machinename": "m", "qel.groups.send": "x", "qel.networks.apps": [)" +
                             application(std::string(9000, 'n')) + ',' + application("app") + "]}";
    test::installed_plugin plugin;
    const find_handle finder = make_finder(nullptr, nullptr, json);
    EXPECT_TRUE(comes_to_list(finder, {"M (app) at qel-app:M%20(app)"}));
    // The running source takes the place of the application because the names are equal without
    // case.
    plugin.set_sources({{"m (APP)", "test://app"}});
    EXPECT_TRUE(comes_to_list(finder, {"m (APP) at test://app"}));

    // The application counts as public even though the configuration sends to x.
    EXPECT_THAT(listing_of(make_finder("x", nullptr, json)), IsEmpty());
}

}  // namespace
