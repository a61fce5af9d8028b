#include <gmock/gmock.h>
#include <unistd.h>

#include <iostream>

#include "tests/end_to_end/fixtures.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hosts.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

/// Sends a picture, a block of sound and a text for every line of its input. The argument is its configuration.
const role live_source("live_source", [](const role::arguments& arguments) {
    const sender source("live", arguments.at(0));
    std::cout << "listening" << std::endl;
    std::int64_t number = 0;
    for (std::string line; std::getline(std::cin, line); ++number) {
        source.send(numbered_picture(number).record());
        source.send(numbered_sound(number).record());
        source.send("<frame number=\"" + std::to_string(number) + "\"/>", number);
        std::cout << "sent" << std::endl;
    }
    return 0;
});

/// Lets the source send until several frames of each kind have arrived, all of them intact and in order.
void expect_stream(child_process& source, const receiver& monitor) {
    struct progress {
        int frames = 0;
        std::int64_t last = -1;

        void note(std::int64_t number, bool intact) {
            EXPECT_TRUE(intact && number > last) << number << " after " << last;
            last = number;
            ++frames;
        }
    } video, audio, texts;

    EXPECT_TRUE(eventually([&] {
        source.write_line("");
        source.read_line();
        for (auto frame = monitor.try_video(100ms); frame; frame = monitor.try_video())
            video.note(frame->timecode, frame->width == 640 && numbered_picture::is_shown_by(*frame));
        while (const auto frame = monitor.try_audio()) audio.note(frame->timecode, numbered_sound::is_held_by(*frame));
        while (const auto frame = monitor.try_metadata())
            if (std::string_view(frame->data).starts_with("<frame"))
                texts.note(frame->timecode,
                           frame->data == "<frame number=\"" + std::to_string(frame->timecode) + "\"/>");
        return std::min({video.frames, audio.frames, texts.frames}) >= 5;
    }));
}

struct transport_case {
    const char* label;
    std::string winner;
    const char* sender_keys;
    const char* receiver_keys;
};

std::string configuration(const std::string& keys) { return R"({"qel": {)" + keys + "}}"; }

class between_hosts : public testing::TestWithParam<transport_case> {
protected:
    /// How many of the first two receive ports of a protocol are open.
    int open_ports(const char* protocol) const {
        return std::stoi(
            hosts->a.shell(std::string("ss -Hln ") + protocol + " | grep -o ':696[01] ' | sort -u | wc -l"));
    }

    std::optional<two_hosts> hosts;
};

TEST_P(between_hosts, media_arrive_intact_and_again_after_the_sender_is_killed) {
    const transport_case& chosen = GetParam();
    const std::string log_folder = std::getenv("TMPDIR");
    if (ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.dir", log_folder}})) return;

    hosts.emplace();
    hosts->a.run([&] {
        // A receiver that knows only the name finds the restarted sender too.
        std::string keys = R"("networks": {"ips": ")" + two_hosts::address_b() + R"("})";
        if (*chosen.receiver_keys) keys = keys + ',' + chosen.receiver_keys;
        const receiver monitor({.source_name = "HOST-B (live)", .config_json = configuration(keys)});
        for (int life = 0; life < 2; ++life) {
            child_process source = hosts->b.spawn(live_source.command({configuration(chosen.sender_keys)}));
            ASSERT_EQ(source.read_line(), "listening");
            expect_stream(source, monitor);
            EXPECT_TRUE(eventually([&] {
                return open_ports("-u") == (chosen.winner == "UDP unicast" ? 2 : 0) &&
                       open_ports("-t") == (chosen.winner == "multi-TCP" ? 2 : 0);
            }));
            source.signal(SIGKILL);
            source.wait();
            ASSERT_TRUE(eventually([&] { return !monitor.is_connected(); }));
            while (monitor.try_video(100ms) || monitor.try_audio() || monitor.try_metadata()) continue;
        }
    });

    const std::string log = log_folder + "/qel_log_" + std::to_string(::getpid()) + ".txt";
    const std::string ways =
        chosen.winner == "single-TCP"
            ? "receiving via single-TCP\n"
            : "receiving via " + chosen.winner + " (audio)\nreceiving via " + chosen.winner + " (video)\n";
    EXPECT_EQ(shell("grep -o 'receiving via .*' " + log + " | sort -u"), ways);
}

INSTANTIATE_TEST_SUITE_P(
    , between_hosts,
    testing::Values(transport_case{"quic", "QUIC", "", ""},
                    transport_case{"multi_tcp", "multi-TCP", "", R"("rudp": {"recv": {"enable": false}})"},
                    transport_case{"unicast", "UDP unicast",
                                   R"("rudp": {"send": {"enable": false}}, "tcp": {"send": {"enable": false}},
                          "unicast": {"send": {"enable": true}})",
                                   ""},
                    transport_case{"multicast", "UDP multicast", R"("multicast": {"send": {"enable": true}})", ""},
                    transport_case{"control_connection", "single-TCP",
                                   R"("multicast": {"send": {"enable": true}}, "rudp": {"send": {"enable": false}})",
                                   R"("multicast": {"recv": {"enable": false}}, "tcp": {"recv": {"enable": false}})"}),
    [](const auto& test_case) { return test_case.param.label; });

TEST(restart, a_receiver_given_the_address_finds_the_sender_again_on_its_port) {
    const two_hosts hosts;
    const auto waits_out_time_wait = [&] {
        return hosts.b.shell("ss -Htn state time-wait '( sport = :5961 )'").find(":5961") != std::string::npos;
    };
    hosts.a.run([&] {
        const receiver monitor({.url = two_hosts::address_b() + ":5961"});
        // Its input closed, the source destroys its sender as a host does when it ends. The sender mostly closes
        // first, so that its side of the connection waits out TIME-WAIT on the port; when a message of the receiver
        // crosses its close, its system resets the connection instead. A life that ended so is lived again.
        bool has_left_time_wait = false, has_come_back_beside_it = false;
        for (int life = 0; life < 2 || (!has_come_back_beside_it && life < 6); ++life) {
            child_process source = hosts.b.spawn(live_source.command({configuration("")}));
            ASSERT_EQ(source.read_line(), "listening") << "life " << life;
            expect_stream(source, monitor);
            has_come_back_beside_it |= has_left_time_wait;
            EXPECT_EQ(source.wait(), 0);
            has_left_time_wait = eventually(waits_out_time_wait, 10s);
            if (!has_left_time_wait)
                std::cout << "life " << life << " left " << hosts.b.shell("ss -Htna '( sport = :5961 )'");
        }
        EXPECT_TRUE(has_come_back_beside_it);
    });
}

TEST(restart, a_multi_tcp_stream_comes_back_on_the_senders_port) {
    const two_hosts hosts;
    const auto has = [&](const host& on, const std::string& sockets) {
        return on.shell("ss -Htn " + sockets).find(":7960") != std::string::npos;
    };
    hosts.a.run([&] {
        const receiver monitor({.url = two_hosts::address_b() + ":5961",
                                .config_json = configuration(R"("rudp": {"recv": {"enable": false}})")});
        // The sender mostly closes first, so that its side of a connection waits out TIME-WAIT on the port. A life
        // that ended otherwise is lived again.
        bool has_left_time_wait = false, has_come_back_beside_it = false;
        for (int life = 0; life < 2 || (!has_come_back_beside_it && life < 6); ++life) {
            child_process source = hosts.b.spawn(live_source.command({configuration("")}));
            ASSERT_EQ(source.read_line(), "listening");
            expect_stream(source, monitor);
            EXPECT_TRUE(eventually([&] {
                return has(hosts.b, "-l '( sport = :7960 )'") && has(hosts.a, "state established '( dport = :7960 )'");
            })) << "life "
                << life;
            has_come_back_beside_it |= has_left_time_wait;
            EXPECT_EQ(source.wait(), 0);
            has_left_time_wait = eventually([&] { return has(hosts.b, "state time-wait '( sport = :7960 )'"); }, 2s);
        }
        EXPECT_TRUE(has_come_back_beside_it);
    });
}

/// The log of a process that logs into TMPDIR.
std::string log_of(pid_t process) {
    return std::string(std::getenv("TMPDIR")) + "/qel_log_" + std::to_string(process) + ".txt";
}

/// Its lines that contain `text`, once it has ended.
std::string logged(pid_t process, const std::string& text) {
    return shell("grep -F -e \"" + text + "\" " + log_of(process) + " || true");
}

/// Streams from a live source on host-b to a receiver on host-a that is given its URL, until several frames of each
/// kind have come, and ends both. Returns the source's process id.
pid_t stream_by_url(const two_hosts& hosts, const std::string& sender_keys) {
    child_process source = hosts.b.spawn(live_source.command({configuration(sender_keys)}));
    EXPECT_EQ(source.read_line(), "listening");
    hosts.a.run([&] {
        const receiver monitor({.url = two_hosts::address_b() + ":5961"});
        expect_stream(source, monitor);
    });
    EXPECT_EQ(source.wait(), 0);
    return source.id();
}

int line_count(const std::string& lines) { return static_cast<int>(std::ranges::count(lines, '\n')); }

struct missing_route_case {
    const char* label;
    const char* receiver_routes;  // in place of the one for all multicast
    bool sender_has_route;
    const char* sender_keys;
    std::vector<std::string> receiver_says, sender_says;
};

class without_multicast_route : public testing::TestWithParam<missing_route_case> {};

/// A studio network often has no default gateway and no route for multicast.
TEST_P(without_multicast_route, multicast_gives_way_to_another_transport_and_both_sides_log_why) {
    if (ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.dir", std::getenv("TMPDIR")}})) return;
    const missing_route_case& chosen = GetParam();
    const two_hosts hosts;
    hosts.a.shell("ip route del 224.0.0.0/4");
    if (*chosen.receiver_routes) hosts.a.shell(chosen.receiver_routes);
    if (!chosen.sender_has_route) hosts.b.shell("ip route del 224.0.0.0/4");
    const pid_t source_id =
        stream_by_url(hosts, std::string(R"("multicast": {"send": {"enable": true)") + chosen.sender_keys + "}}");

    for (const std::string& line : chosen.receiver_says) EXPECT_THAT(logged(::getpid(), line), testing::Not(""));
    for (const std::string& line : chosen.sender_says) EXPECT_THAT(logged(source_id, line), testing::Not(""));
    EXPECT_EQ(shell("grep -o 'receiving via .*' " + log_of(::getpid()) + " | sort -u"),
              "receiving via QUIC (audio)\nreceiving via QUIC (video)\n");
}

INSTANTIATE_TEST_SUITE_P(
    , without_multicast_route,
    testing::Values(
        missing_route_case{"on_both_sides",
                           "",
                           false,
                           "",
                           {"10.77.0.2:5961: not asking for multicast, since there is no route for 239.255.0.0: "
                            "Network is unreachable (errno 101); check that this machine has a route"},
                           {"error creating multicast senders: Network is unreachable (errno 101) for 239.255."}},
        missing_route_case{"on_the_senders_side",
                           "ip route add 224.0.0.0/4 dev eth0",
                           false,
                           "",
                           {},
                           {"error creating multicast senders: Network is unreachable (errno 101) for 239.255."}},
        missing_route_case{"to_the_senders_groups",
                           "ip route add 239.255.0.0/16 dev eth0",
                           true,
                           R"(, "netprefix": "239.254.0.0")",
                           {"10.77.0.2:5961: can't join the video multicast group 239.254.",
                            "10.77.0.2:5961: can't join the audio multicast group 239.254.",
                            "No such device (errno 19); check that this machine has a route for it"},
                           {"multicast senders created"}}),
    [](const auto& test_case) { return test_case.param.label; });

/// With the receiver's UDP blocked, QUIC can't start. Audio waits for video's attempt, and not for one of its own.
TEST(fallback, sends_both_streams_over_the_control_connection_after_one_failed_attempt_and_says_why) {
    if (ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.dir", std::getenv("TMPDIR")}})) return;
    const two_hosts hosts;
    hosts.a.shell(
        "nft add table inet blocking && "
        "nft add chain inet blocking input '{ type filter hook input priority 0; }' && "
        "nft add rule inet blocking input iifname eth0 meta l4proto udp drop");
    const pid_t source_id = stream_by_url(hosts, "");

    const std::string failures = logged(source_id, " failed after ");
    EXPECT_EQ(line_count(failures), 1) << failures;
    EXPECT_THAT(failures,
                testing::ContainsRegex("video by QUIC to port [0-9]+ failed after [0-9.]+ s, so it comes over "
                                       "the control connection; check that the receiver's firewall lets UDP "
                                       "in on that port"));
    const std::string fallbacks = logged(::getpid(), "over the control connection");
    EXPECT_EQ(line_count(fallbacks), 2) << fallbacks;
    for (const char* stream : {"video", "audio"})
        EXPECT_THAT(fallbacks, testing::ContainsRegex(std::string("10.77.0.2:5961 sends ") + stream +
                                                      " over the control connection, though this receiver offered "
                                                      ".*QUIC \\(UDP port [0-9]+\\)"));
    // A receiver made from a URL has no source name, and is known by its address.
    for (const char* line : {"opening receiver to (no name) @ 10.77.0.2:5961", "connected to 10.77.0.2:5961 @ ",
                             "disconnected from 10.77.0.2:5961"})
        EXPECT_THAT(logged(::getpid(), line), testing::Not("")) << line;
}

/// A QUIC connection between two processes of the library ends after this much silence. The tests below wait a little
/// longer for what must follow, and not for their whole patience, which a test in a fresh process must end within.
constexpr auto quic_idle_timeout = 30s;

/// For a receiver whose streams can come only by QUIC or the control connection, which a busy machine might otherwise
/// have settle on multi-TCP.
const std::string by_quic =
    configuration(R"("tcp": {"recv": {"enable": false}}, "unicast": {"recv": {"enable": false}})");

/// The control connections that are established on a host, to or from a sender's first port.
std::string control_links(const host& on, const char* side) {
    return on.shell(std::string("ss -Htn state established '( ") + side + " = :5961 )'");
}

/// Answers every line of its input with "video" when an intact picture comes within 200 ms, else with "none". The
/// arguments are the URL of the source and the receiver's configuration.
const role live_monitor("live_monitor", [](const role::arguments& arguments) {
    const receiver monitor({.url = arguments.at(0), .config_json = arguments.at(1)});
    for (std::string line; std::getline(std::cin, line);) {
        const auto frame = monitor.try_video(200ms);
        std::cout << (frame && numbered_picture::is_shown_by(*frame) ? "video" : "none") << std::endl;
    }
    return 0;
});

// A stopped process sends no packet, as a host that has gone, yet its system keeps its TCP connections; only the end of
// the QUIC connection tells that it is gone. Each side then starts over, and the stream comes back once it continues.

TEST(quic_end, a_receiver_whose_sender_stops_connects_again_within_the_idle_timeout_and_gets_the_stream_back) {
    if (ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.dir", std::getenv("TMPDIR")}})) return;
    const two_hosts hosts;
    child_process source = hosts.b.spawn(live_source.command({configuration("")}));
    ASSERT_EQ(source.read_line(), "listening");
    hosts.a.run([&] {
        const receiver monitor({.url = two_hosts::address_b() + ":5961", .config_json = by_quic});
        expect_stream(source, monitor);
        const std::string link = control_links(hosts.a, "dport");
        ASSERT_THAT(link, testing::Not(""));

        source.signal(SIGSTOP);
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return control_links(hosts.a, "dport") != link; }, quic_idle_timeout + 5s))
            << shell("cat " + log_of(::getpid()));
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, quic_idle_timeout + 1s);
        source.signal(SIGCONT);
        expect_stream(source, monitor);
    });
    EXPECT_EQ(source.wait(), 0);
    EXPECT_THAT(logged(::getpid(), "ended, and its streams: the peer fell silent"), testing::Not(""));
    EXPECT_THAT(logged(::getpid(), "receiving via QUIC (video)"), testing::Not(""));
}

TEST(quic_end, a_sender_whose_receiver_stops_ends_the_connection_within_the_idle_timeout_and_serves_it_again) {
    if (ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.dir", std::getenv("TMPDIR")}})) return;
    const two_hosts hosts;
    child_process monitor = hosts.a.spawn(live_monitor.command({two_hosts::address_b() + ":5961", by_quic}));
    hosts.b.run([&] {
        const sender source("live");
        std::int64_t number = 0;
        const auto receives_video = [&] {
            int pictures = 0;
            return eventually([&] {
                source.send(numbered_picture(number++).record());
                monitor.write_line("");
                pictures += monitor.read_line() == "video";
                return pictures >= 5;
            });
        };
        ASSERT_TRUE(receives_video());
        ASSERT_THAT(control_links(hosts.b, "sport"), testing::Not(""));

        // And the sender, as for a still picture, sends nothing meanwhile.
        monitor.signal(SIGSTOP);
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_TRUE(eventually([&] { return control_links(hosts.b, "sport").empty(); }, quic_idle_timeout + 5s))
            << shell("cat " + log_of(::getpid()));
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, quic_idle_timeout + 1s);
        monitor.signal(SIGCONT);
        EXPECT_TRUE(receives_video());
    });
    EXPECT_EQ(monitor.wait(), 0);
    EXPECT_THAT(logged(::getpid(), "ended, and its streams: the peer fell silent"), testing::Not(""));
}

TEST(multicast, moves_to_the_other_group_with_the_quality) {
    const two_hosts hosts;
    child_process source =
        hosts.b.spawn(live_source.command({configuration(R"("multicast": {"send": {"enable": true}})")}));
    hosts.a.run([&] {
        const receiver monitor(
            {.url = two_hosts::address_b() + ":5961", .color_format = QELlib_recv_color_format_passthrough_300});
        const auto receives = [&](char first_letter) {
            return eventually([&] {
                source.write_line("");
                const auto frame = monitor.try_video(100ms);
                return frame && static_cast<char>(frame->fourcc) == first_letter;
            });
        };
        EXPECT_TRUE(receives('V'));
        QELlib_recv_set_bandwidth(monitor, QELlib_recv_bandwidth_lowest);
        EXPECT_TRUE(receives('v'));
    });
}

}  // namespace
