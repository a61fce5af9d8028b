#include <gmock/gmock.h>

#include <cstdio>
#include <iostream>

#include "tests/end_to_end/fixtures.h"
#include "tests/support/hosts.h"

// Senders that go without a word: their link cut, so that not even their system answers, or their transport's
// connections reset. The receiver must notice within the time that its transport gives, say why, and take the stream
// from the failover source or from the sender again.
namespace {

using namespace test;
using namespace std::chrono_literals;

std::string configuration(const std::string& keys) { return R"({"qel": {)" + keys + "}}"; }

/// The spare's pictures are numbered from here on, so that the receiver tells whose each is.
constexpr std::int64_t spare_numbers = 1'000'000;

/// Sends a picture for every line of its input, of 320x180 or of the size that the line names, such as "3840x2160".
/// The arguments are its configuration and, optionally, the name and URL of the source that its receivers are to fail
/// over to.
const role main_source("main_source", [](const role::arguments& arguments) {
    const sender source("main", arguments.at(0));
    if (arguments.size() == 3) {
        const QELlib_source_t spare{arguments[1].c_str(), arguments[2].c_str()};
        QELlib_send_set_failover(source, &spare);
    }
    std::cout << "listening" << std::endl;
    std::int64_t number = 0;
    for (std::string line; std::getline(std::cin, line); ++number) {
        int width = 320, height = 180;
        std::sscanf(line.c_str(), "%dx%d", &width, &height);
        source.send(numbered_picture(number, width, height).record());
        std::cout << "sent" << std::endl;
    }
    return 0;
});

/// Answers every line of its input with the source of an intact picture that comes within 200 ms: "main", "spare", or
/// "none". A line that is not empty is a text for the sender, sent first. The arguments are the URL of the source and
/// the receiver's configuration.
const role monitor_of_main("monitor_of_main", [](const role::arguments& arguments) {
    const receiver monitor({.url = arguments.at(0), .config_json = arguments.at(1)});
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty()) monitor.send(line);
        const auto frame = monitor.try_video(200ms);
        const char* seen = !frame || !numbered_picture::is_shown_by(*frame) ? "none"
                           : frame->timecode >= spare_numbers               ? "spare"
                                                                            : "main";
        std::cout << seen << std::endl;
    }
    return 0;
});

/// A receiver on host-a of the main source on host-b, which logs into this process's TMPDIR.
struct main_and_monitor {
    main_and_monitor(const two_hosts& hosts, const std::string& receiver_keys, const std::vector<std::string>& failover)
        : source(hosts.b.spawn(main_source.command(with_configuration("", failover)))),
          monitor(
              hosts.a.spawn(monitor_of_main.command({two_hosts::address_b() + ":5961", configuration(receiver_keys)}),
                            {{"qel.log.enable", "true"}, {"qel.log.dir", std::getenv("TMPDIR")}})) {
        if (source.read_line() != "listening") throw std::runtime_error("the main source did not start");
    }

    static std::vector<std::string> with_configuration(const std::string& keys, std::vector<std::string> failover) {
        failover.insert(failover.begin(), configuration(keys));
        return failover;
    }

    /// What the monitor sees next while the main source sends.
    std::string sees_with_main(const std::string& size = "") {
        source.write_line(size);
        source.read_line();
        return sees();
    }

    std::string sees(const std::string& after_sending = "") {
        monitor.write_line(after_sending);
        return monitor.read_line().value_or("");
    }

    /// Whether it comes to see pictures of `whose` several times, within `limit`.
    bool comes_to_see(const char* whose, const std::function<std::string()>& next,
                      std::chrono::milliseconds limit = patience) {
        int seen = 0;
        return eventually([&] { return (seen += next() == whose) >= 3; }, limit);
    }

    /// The monitor's log lines that contain `text`, once it has ended.
    std::string logged(const std::string& text) {
        monitor.wait();
        const std::string log =
            std::string(std::getenv("TMPDIR")) + "/qel_log_" + std::to_string(monitor.id()) + ".txt";
        return shell("grep -F -e \"" + text + "\" " + log + " || true");
    }

    child_process source;
    child_process monitor;
};

/// Lets host-b neither send nor receive anything on its link, as a machine that has lost power.
void cut_link(const host& on) {
    on.shell(
        "nft add table inet cut && "
        "nft add chain inet cut input '{ type filter hook input priority 0; }' && "
        "nft add rule inet cut input iifname eth0 drop && "
        "nft add chain inet cut output '{ type filter hook output priority 0; }' && "
        "nft add rule inet cut output oifname eth0 drop");
}

/// Between two processes of the library.
constexpr auto quic_idle_timeout = 30s;

/// A control connection ends when what either end wrote has gone unacknowledged so long.
constexpr auto unacknowledged_end = 10s;

/// A control connection that has been silent for a minute sends a probe, and ends when that has gone unacknowledged,
/// whatever the system's count of probes. The system's timers of a minute may fire a couple of seconds late.
constexpr auto keep_alive_end = 60s + unacknowledged_end + 3s;

/// How long a receiver waits for its sender to answer a connection attempt.
constexpr auto connect_timeout = 500ms;

struct failover_case {
    const char* label;
    const char* receiver_keys;
    std::chrono::milliseconds noticed_within;  // once the link is silent
    std::vector<std::string> receiver_says;
    std::string receiving_host_sends = "";  // just after the cut
};

class failover_after_a_cut : public testing::TestWithParam<failover_case> {};

TEST_P(failover_after_a_cut, takes_the_spare_within_the_time_that_the_transport_gives_and_comes_back) {
    const failover_case& chosen = GetParam();
    const two_hosts hosts;
    const sender spare = hosts.a.run([] { return sender("spare"); });
    main_and_monitor streams(hosts, chosen.receiver_keys, {"HOST-A (spare)", two_hosts::address_a() + ":5961"});
    ASSERT_TRUE(streams.comes_to_see("main", [&] { return streams.sees_with_main(); }));

    cut_link(hosts.b);
    const auto cut = std::chrono::steady_clock::now();
    if (!chosen.receiving_host_sends.empty()) streams.sees(chosen.receiving_host_sends);
    std::int64_t number = spare_numbers;
    std::optional<std::chrono::steady_clock::duration> taken;
    const auto sees_with_spare = [&] {
        spare.send(numbered_picture(number++, 320, 180).record());
        std::string seen = streams.sees();
        if (seen == "spare" && !taken) taken = std::chrono::steady_clock::now() - cut;
        return seen;
    };
    // The receiver gives up a connection attempt once before it fails over.
    const auto limit = chosen.noticed_within + connect_timeout + 1s;
    EXPECT_TRUE(streams.comes_to_see("spare", sees_with_spare, limit + 5s));
    EXPECT_LT(taken.value_or(limit), limit);

    hosts.b.shell("nft delete table inet cut");
    EXPECT_TRUE(streams.comes_to_see("main", [&] { return streams.sees_with_main(); }));
    for (const std::string& line : chosen.receiver_says)
        EXPECT_THAT(streams.logged(line), testing::Not("")) << line << " in\n" << streams.logged("");
}

/// Video and audio come over the control connection only.
constexpr const char* only_the_control_connection = R"("tcp": {"recv": {"enable": false}},
    "unicast": {"recv": {"enable": false}}, "rudp": {"recv": {"enable": false}}, "multicast": {"recv": {"enable": false}})";

INSTANTIATE_TEST_SUITE_P(
    , failover_after_a_cut,
    testing::Values(failover_case{"over_quic",
                                  R"("tcp": {"recv": {"enable": false}}, "unicast": {"recv": {"enable": false}})",
                                  quic_idle_timeout,
                                  {"QUIC connection with 10.77.0.2:", "ended, and its streams: the peer fell silent",
                                   "receiving via QUIC (video)", "disconnected from 10.77.0.2:5961"}},
                    failover_case{"over_the_control_connection",
                                  only_the_control_connection,
                                  keep_alive_end,
                                  {"10.77.0.2:5961 receiving via single-TCP",
                                   "10.77.0.2:5961: the control connection ended: the sender fell silent",
                                   "disconnected from 10.77.0.2:5961"}},
                    // The receiver's system sends no keep-alive probe while the text is unacknowledged.
                    failover_case{"over_the_control_connection_after_a_ptz_text",
                                  only_the_control_connection,
                                  unacknowledged_end,
                                  {"10.77.0.2:5961: the control connection ended: the sender fell silent"},
                                  R"(<wov_ptz_zoom zoom="0.5"/>)"}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(slow_link, a_receiver_of_2160p_over_the_control_connection_that_sends_texts_all_along_keeps_its_stream) {
    const two_hosts hosts;
    // Each picture fills the link for about a second, and what the receiver writes is acknowledged only behind it.
    hosts.b.shell("tc qdisc add dev eth0 root tbf rate 500kbit burst 16k latency 3s");
    main_and_monitor streams(hosts, only_the_control_connection, {});
    ASSERT_TRUE(streams.comes_to_see("main", [&] { return streams.sees_with_main("3840x2160"); }));

    const auto until = std::chrono::steady_clock::now() + 3 * unacknowledged_end / 2;
    while (std::chrono::steady_clock::now() < until) {
        streams.source.write_line("3840x2160");
        streams.source.read_line();
        const bool first_look = streams.sees(R"(<wov_ptz_zoom zoom="0.5"/>)") == "main";
        ASSERT_TRUE(first_look || eventually([&] { return streams.sees() == "main"; }, 3 * unacknowledged_end));
    }
    EXPECT_EQ(streams.logged("the control connection ended"), "");
    EXPECT_EQ(std::ranges::count(streams.logged("connected to 10.77.0.2:5961"), '\n'), 1);
}

/// The control connections that are established on host-a to a sender's first port.
std::string control_links(const host& on) { return on.shell("ss -Htn state established '( dport = :5961 )'"); }

TEST(multi_tcp_end, a_receiver_whose_connections_are_reset_starts_over_at_once_and_gets_its_stream_back) {
    const two_hosts hosts;
    main_and_monitor streams(hosts, R"("rudp": {"recv": {"enable": false}})", {});
    ASSERT_TRUE(streams.comes_to_see("main", [&] { return streams.sees_with_main(); }));
    const std::string link = control_links(hosts.a);
    ASSERT_THAT(link, testing::Not(""));

    // Host-b answers whatever comes from the receiver's end of a multi-TCP connection with a reset, and the sender,
    // which hears nothing, goes on writing: only the receiver can tell that its stream has lost its way.
    hosts.b.shell(
        "nft add table inet resetting && "
        "nft add chain inet resetting input '{ type filter hook input priority 0; }' && "
        "nft add rule inet resetting input ip saddr " +
        two_hosts::address_a() + " tcp dport != 5961 reject with tcp reset");
    const auto reset = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] {
        streams.sees_with_main();
        return control_links(hosts.a) != link;
    }));
    // Half a second for a sender that replaces its connections, and a second for the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - reset, 1500ms);

    hosts.b.shell("nft delete table inet resetting");
    EXPECT_TRUE(streams.comes_to_see("main", [&] { return streams.sees_with_main(); }));
    EXPECT_THAT(streams.logged("multi-TCP stream on port "),
                testing::ContainsRegex("multi-TCP stream on port 696[0-9] from 10.77.0.2 ended: the sender's last "
                                       "connection was reset"));
    EXPECT_GE(std::ranges::count(streams.logged("receiving via multi-TCP (video)"), '\n'), 2);
}

}  // namespace
