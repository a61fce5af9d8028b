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
    EXPECT_EQ(shell("grep -o 'receiving via .*' " + log + " | sort -u"), "receiving via " + chosen.winner + '\n');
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
    hosts.a.run([&] {
        const receiver monitor({.url = two_hosts::address_b() + ":5961"});
        for (int life = 0; life < 2; ++life) {
            child_process source = hosts.b.spawn(live_source.command({configuration("")}));
            ASSERT_EQ(source.read_line(), "listening");
            expect_stream(source, monitor);
            // Its input closed, the source destroys its sender as a host does when it ends.
            EXPECT_EQ(source.wait(), 0);
            // The sender closed first, so its side of the connection waits out TIME-WAIT on the port.
            EXPECT_TRUE(eventually([&] {
                return hosts.b.shell("ss -Htn state time-wait '( sport = :5961 )'").find(":5961") != std::string::npos;
            }));
        }
    });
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
