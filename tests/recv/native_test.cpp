/*
 * Runs receivers against scripted senders and checks what goes over the wire as well as what the
 * host captures. A `raw_sender` listens, and its `accept` yields a `raw_link` that reads the
 * receiver's requests and sends hand-made messages. The receiver works in the background, so tests
 * wait for something they can observe before they check: a text on the link, a blocking capture,
 * `eventually` or `synchronise`. Destroying or replacing a link ends the connection, and
 * destroying the sender gives up its port, so scopes and the order of declarations matter in many
 * tests.
 */
#include <gmock/gmock.h>

#include <future>

#include "core/process.h"
#include "recv/input/video_path.h"
#include "recv/native/group_to_join.h"
#include "recv/native/tcp_udp_stream.h"
#include "tests/recv/raw_sender.h"
#include "tests/support/hosts.h"
#include "tests/support/receiver.h"
#include "tests/support/sandbox.h"
#include "wire/tcp/transport.h"

namespace {

using namespace test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::MatchesRegex;
using testing::StartsWith;

// The request of a receiver that wants every stream from a sender on the loopback address; it
// offers no ports of its own there unless the configuration says so.
const std::string all_streams = R"(<qel_enabled_streams video="true" audio="true" text="true" )"
                                R"(vrq_skip_block="true" vrq_short_dc="true"/>)";
const std::string keyframe_request = R"(<qel_video request_keyframe="true"/>)";

void add_connection_metadata(const receiver& to, const std::string& text) {
    const QELlib_metadata_frame_t frame = metadata_record(text.c_str());
    QELlib_recv_add_connection_metadata(to, &frame);
}

bool set_tally(const receiver& on, bool program) {
    const QELlib_tally_t tally{program, false};
    return QELlib_recv_set_tally(on, &tally);
}

std::string pointing_to(const char* element, const std::string& url) {
    return std::string("<") + element + R"( name="" ip=")" + url + R"("/>)";
}

/// Returns when the receiver has dealt with all metadata sent before.
void synchronise(const raw_link& link, const receiver& with) {
    // Metadata that waits ahead of the mark is captured and thrown away, so a test that wants to
    // see a text has to take it before calling this.
    link.send("<mark/>");
    while (with.metadata()->data != std::string_view("<mark/>")) continue;
}

TEST(receive_functions, do_nothing_without_a_handle_or_a_source) {
    // Starting from ones shows that the call writes zeros even without a handle.
    QELlib_recv_queue_t waiting{1, 1, 1};
    QELlib_recv_get_queue(nullptr, &waiting);
    EXPECT_THAT(waiting, FieldsAre(0, 0, 0));
    EXPECT_EQ(QELlib_recv_capture(nullptr, nullptr, nullptr, nullptr, 0), QELlib_frame_type_error);
    for (const std::int32_t color_format : {-1, 4, 306}) {
        const QELlib_recv_create_t settings{{}, color_format};
        EXPECT_EQ(QELlib_recv_create(&settings), nullptr);
    }
    // An address that can't be used still gives a receiver, which stays idle. Its capture has to
    // last the full 20 ms, or a host that polls in a loop would spin.
    for (const char* url : {"", "qel://[::1]:5961", "qel://%", "other://127.0.0.1:5961"}) {
        const receiver idle({.url = url});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(QELlib_recv_capture_v3(idle, nullptr, nullptr, nullptr, 20), QELlib_frame_type_none);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
        EXPECT_FALSE(idle.is_connected() || idle.send("<a/>") || set_tally(idle, true));
    }
}

TEST(connection_start, has_its_order_and_comes_again_after_the_sender_restarts) {
    const receiver camera({.bandwidth = QELlib_recv_bandwidth_lowest, .name = "Desk"});
    // Set before there is a connection, so the receiver has to remember it and send it with the
    // greeting.
    set_tally(camera, true);
    std::vector<std::string> expected{R"(<qel_version text="3" video="6" audio="4" sdk="6.1.1" platform="LINUX"/>)",
                                      R"(<qel_identify name=")" + lib::host_name_upper() + R"x( (Desk)"/>)x",
                                      R"(<qel_video quality="low" quality_timestamp="0"/>)", all_streams,
                                      R"(<qel_tally on_program="true" on_preview="false"/>)"};
    // Neither this text nor the stream request added after the clearing is in `expected`: the
    // first is removed again, and the second is a request that the receiver makes itself and does
    // not take from the host.
    add_connection_metadata(camera, "<forgotten/>");
    QELlib_recv_clear_connection_metadata(camera);
    add_connection_metadata(camera, R"(<qel_enabled_streams video="false"/>)");
    // A hundred numbered texts show that the host's metadata is kept in order and follows the
    // receiver's own greeting.
    for (int i = 0; i < 100; ++i)
        add_connection_metadata(camera, expected.emplace_back("<n" + std::to_string(i) + "/>"));
    camera.connect("qel://127.0.0.5:5961");

    for (int life = 0; life < 2; ++life) {
        {
            // The temporary sender stops listening as soon as it has accepted. The next life opens
            // the port anew, as a restarted sender would.
            const raw_link link = raw_sender().accept();
            EXPECT_EQ(link.peer_port() % 3, 0);
            for (const std::string& text : expected) {
                const wire::message_ptr message = link.read();
                // Before the sender has named its version, texts go out as version 1 with eight
                // zero bytes of info, and the terminator counts as part of the payload.
                EXPECT_EQ(std::pair(message->type(), int{message->version()}),
                          std::pair(wire::message_type::metadata, 1));
                EXPECT_THAT(message->info(), testing::ElementsAreArray(bytes(8)));
                ASSERT_THAT(message->payload(), testing::ElementsAreArray(bytes_of(text + '\0'))) << text;
            }
            // From here on the receiver knows that version 3 is understood, and the timecode of 42
            // travels in the info block. As the next life expects version 1 again, the agreement
            // must not outlast the link.
            link.send(R"(<qel_version text="3"/>)");
            synchronise(link, camera);
            EXPECT_TRUE(camera.is_connected() && camera.send("<now/>", 42));
            const wire::message_ptr reply = link.read();
            EXPECT_EQ(reply->version(), 3);
            EXPECT_EQ(wire::metadata_info::read(*reply)->timecode, 42);
        }
        // The next life starts only after the receiver has noticed the loss.
        ASSERT_TRUE(eventually([&] { return !camera.is_connected(); }));
    }
}

TEST(connection_start, asks_for_what_the_bandwidth_and_the_colour_format_allow) {
    const raw_sender sender;
    const std::tuple<std::int32_t, const char*, const char*> cases[] = {
        {10, " A)", R"(<qel_enabled_streams video="false" audio="true" text="true"/>)"},
        {-10, " M)", R"(<qel_enabled_streams video="false" audio="false" text="true"/>)"}};
    // The four texts expected hold no request for a picture quality, as these receivers take no
    // video. Each round ends by disconnecting and accepting callers that are still queued, so that
    // the next `accept` gets the next receiver.
    for (const auto& [bandwidth, name_ending, request] : cases) {
        const receiver narrow({.url = sender.url(), .color_format = 300, .bandwidth = bandwidth});
        EXPECT_THAT(sender.accept().read_until("<qel_tally"),
                    ElementsAre(StartsWith("<qel_version"), testing::HasSubstr(name_ending), request, testing::_));
        // A receiver created without video can't be switched to a video bandwidth later.
        EXPECT_FALSE(QELlib_recv_set_bandwidth(narrow, QELlib_recv_bandwidth_lowest));
        while (narrow.connect(""), sender.has_caller()) sender.accept();
    }
}

// Puts sender and receiver on different hosts, where the receiver offers transports that it leaves
// out on the loopback address. `hosts` is declared first because the sender is started on host b,
// and it is also destroyed last.
class sender_on_another_host : public testing::Test {
protected:
    std::unique_ptr<receiver> connect(receiver_settings settings) const {
        settings.url = two_hosts::address_b() + ":5961";
        // Created through host a, so that its sockets belong to that host's network.
        return hosts.a.run([&] { return std::make_unique<receiver>(settings); });
    }

    const two_hosts hosts{2};
    const raw_sender sender = hosts.b.run([] { return raw_sender(); });
};

TEST_F(sender_on_another_host, is_offered_every_transport_on_the_same_ports_each_time) {
    // Expands one pattern for both streams: a capital S becomes the stream's name and a capital P
    // its port. Other capital S or P letters in the pattern would be replaced too.
    const auto offers = [](const std::string& stream, const std::string& port) {
        std::string filled;
        for (const char c : std::string_view(R"( S_multicast_v2="true" S_unicast_port_v2="P" S_unicast_id_v2="[0-9]+")"
                                             R"( S_tcp_port_v1="P" S_quic_port_v1="[0-9]+" S_quic_id_v1="[0-9]+")"))
            filled += c == 'S' ? stream : c == 'P' ? port : std::string(1, c);
        return filled;
    };
    const auto remote = connect({.color_format = QELlib_recv_color_format_passthrough_300});
    // Each link is dropped at the end of its round, so the second greeting comes from a new
    // connection. The TCP and UDP port is the same number both times; the other port and the ids
    // may be any number.
    for (int life = 0; life < 2; ++life)
        EXPECT_THAT(sender.accept().read_greeting(),
                    MatchesRegex(R"(<qel_enabled_streams video="true" audio="true" text="true")" +
                                 offers("video", "6960") + offers("audio", "6961") + "/>"));
}

TEST_F(sender_on_another_host, is_called_from_an_allowed_adapter) {
    // With reverse path filtering on, the kernel may drop packets that arrive through another
    // adapter than the one it would answer by. The test needs such a path, so the filter is off on
    // both hosts.
    hosts.b.shell("for filter in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 0 >$filter; done");
    hosts.a.shell("for filter in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 0 >$filter; done");
    const auto remote = connect({.config_json = R"({"qel": {"adapters": {"allowed": ["10.77.1.1"]}}})"});
    // Held in a variable because the socket listing below has to find the connection open.
    const raw_link link = sender.accept();
    EXPECT_THAT(hosts.b.shell("ss -Htn sport = :5961"), testing::HasSubstr("10.77.1.1:"));
}

TEST_F(sender_on_another_host, has_its_group_joined_again_after_a_disconnect) {
    const auto is_member = [&] { return hosts.a.shell("ip maddress").find("239.255.1.2") != std::string::npos; };
    const auto remote = connect({.bandwidth = QELlib_recv_bandwidth_audio_only});
    for (int life = 0; life < 2; ++life) {
        const raw_link link = sender.accept();
        // In the second round this shows that the membership ended with the first link, and that
        // the receiver doesn't join again until the new link announces the group.
        EXPECT_FALSE(is_member());
        link.send(R"(<qel_multicast_v2><stream type="amc" address="239.255.1.2:2000" id="7"/></qel_multicast_v2>)");
        synchronise(link, *remote);
        EXPECT_TRUE(is_member());
    }
}

TEST_F(sender_on_another_host, joins_no_group_of_the_local_network_and_binds_no_unicast_address) {
    const auto remote = connect({.bandwidth = QELlib_recv_bandwidth_audio_only});
    const raw_link link = sender.accept();
    // The first is multicast but belongs to the local network's control block, the second isn't
    // multicast at all. The last is joined, which shows that the listing would have revealed the
    // others.
    const std::tuple<const char*, const char*, bool> cases[] = {{"224.0.0.251:5353", "224.0.0.251", false},
                                                                {"10.77.0.1:5353", ":5353", false},
                                                                {"239.255.1.2:2000", "239.255.1.2", true}};
    for (const auto& [address, seen, joined] : cases) {
        link.send(std::string(R"(<qel_multicast_v2><stream type="amc" address=")") + address +
                  R"(" id="7"/></qel_multicast_v2>)");
        synchronise(link, *remote);
        const std::string state = hosts.a.shell("ip maddress; ss -Hunl");
        EXPECT_EQ(state.find(seen) != std::string::npos, joined) << address << "\n" << state;
    }
}

TEST_F(sender_on_another_host, asks_again_without_multicast_for_a_stream_whose_group_it_cannot_join) {
    // A route for the default groups alone, so that the receiver still asks for multicast.
    hosts.a.shell("ip route del 224.0.0.0/4; ip route add 239.255.0.0/16 dev eth0");
    const auto remote = connect({.color_format = QELlib_recv_color_format_passthrough_300});
    const raw_link link = sender.accept();
    ASSERT_THAT(link.read_greeting(), testing::HasSubstr(R"(audio_multicast_v2="true")"));
    // Sent over the link itself, and captured before the groups are announced, so that the
    // receiver already has a way for video when they come.
    link.send(vorq_message(1));
    EXPECT_EQ(remote->video()->timecode, 1);

    // Video has come another way already, and needs no new request.
    link.send(R"(<qel_multicast_v2><stream type="vmclq" address="239.254.1.1:2000" id="5"/>)"
              R"(<stream type="vmchq" address="239.254.1.2:2001" id="6"/>)"
              R"(<stream type="amc" address="239.254.1.3:2002" id="7"/></qel_multicast_v2>)");
    // The groups are outside the only route left, so joining fails. The receiver first withdraws
    // audio and then asks for it again, this time without the multicast attribute but with its
    // other transports. Video stays requested in both texts and offers no transports any more.
    EXPECT_EQ(link.read_until("<qel_enabled_streams").back(),
              R"(<qel_enabled_streams video="true" audio="false" text="true"/>)");
    EXPECT_THAT(
        link.read_until("<qel_enabled_streams").back(),
        MatchesRegex(R"(<qel_enabled_streams video="true" audio="true" text="true" audio_unicast_port_v2="[0-9]+")"
                     R"( audio_unicast_id_v2="[0-9]+" audio_tcp_port_v1="[0-9]+" audio_quic_port_v1="[0-9]+")"
                     R"( audio_quic_id_v1="[0-9]+"/>)"));
}

TEST(multicast_group, is_joined_only_outside_the_local_network_control_block) {
    const std::pair<const char*, bool> cases[] = {
        {"239.255.1.2", true},  {"224.0.1.1", true},  {"239.255.255.250", true}, {"ff15::1", true},
        {"224.0.0.251", false}, {"224.0.0.0", false}, {"224.0.0.255", false},    {"10.77.0.1", false},
        {"0.0.0.0", false},     {"::1", false},       {"fe80::1", false}};
    for (const auto& [address, joinable] : cases)
        EXPECT_EQ(qel::reference::recv::is_joinable_group(asio::ip::make_address(address)), joinable) << address;
}

// The port is what follows the last colon, so `ff15::1:6000` splits into ff15::1 and 6000. A
// blank, a plus sign and leading zeros are tolerated. 70889 is 65536 + 5353 and would turn into
// 5353 if it were cut to 16 bits; it has to be refused instead. A 0 in the table means that no
// group is joined.
TEST(multicast_group, is_joined_on_the_port_announced_or_not_at_all) {
    const std::pair<const char*, int> cases[] = {{"239.255.1.2:5000", 5000}, {"239.255.1.2: +05000", 5000},
                                                 {"ff15::1:6000", 6000},     {"239.255.1.2:65535", 65535},
                                                 {"239.255.1.2:70889", 0},   {"239.255.1.2:65536", 0},
                                                 {"239.255.1.2:0", 0},       {"239.255.1.2:-1", 0},
                                                 {"239.255.1.2", 0},         {"nowhere:5000", 0}};
    for (const auto& [announced, port] : cases) {
        const std::optional<qel::reference::recv::group_endpoint> joined =
            qel::reference::recv::group_to_join(announced);
        EXPECT_EQ(joined ? joined->port : 0, port) << announced;
    }
}

// Starts each test with a receiver that is connected and has sent its greeting. The members depend
// on their order: the sender has to listen before the camera gets its address, the camera has to
// call before `accept`, and the greeting is read last, so that the next read finds only what the
// test caused.
class connected : public testing::Test {
protected:
    explicit connected(receiver_settings settings = {}) : camera((settings.url = sender.url(), settings)) {}

    raw_sender sender;
    receiver camera;
    raw_link link = sender.accept();
    std::string request = link.read_greeting();
};

TEST_F(connected, receiver_sends_only_changes_and_keeps_its_own_requests_to_itself) {
    // Both calls succeed, but the repeated one changes nothing, and a single tally shows up in the
    // list below.
    EXPECT_TRUE(set_tally(camera, true) && set_tally(camera, true));
    // Neither 100 nor 50 leads to a change, and both calls report false. The change to 0 is what
    // sends the request for low quality.
    EXPECT_FALSE(QELlib_recv_set_bandwidth(camera, 100) || QELlib_recv_set_bandwidth(camera, 50));
    EXPECT_TRUE(QELlib_recv_set_bandwidth(camera, 0));
    // The sender sees this as a request with audio switched off. Repeating the same three choices
    // reports false and sends nothing.
    EXPECT_TRUE(QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(camera, true, false, true));
    EXPECT_FALSE(QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(camera, true, false, true));
    // These calls return true, yet neither text reaches the sender: they are requests that the
    // receiver makes itself.
    EXPECT_TRUE(camera.send(R"(<qel_video quality="high"/>)") && camera.send(R"(<qel_video_codec type="software"/>)"));
    // Refused before sending: an element left open, an empty text and one of more than 16 MiB.
    EXPECT_FALSE(camera.send("<open>") || camera.send("") || camera.send("<a>" + std::string(16 << 20, 'x') + "</a>"));
    QELlib_recv_request_keyframe(camera);
    // Marks the end of the list, so that a text sent without need would be found in front of it.
    add_connection_metadata(camera, "<last/>");
    EXPECT_THAT(link.read_until("<last"), ElementsAre(R"(<qel_tally on_program="true" on_preview="false"/>)",
                                                      R"(<qel_video quality="low" quality_timestamp="1"/>)",
                                                      StartsWith(R"(<qel_enabled_streams video="true" audio="false")"),
                                                      keyframe_request, "<last/>"));
}

TEST_F(connected, receiver_serves_the_older_records_whose_frames_outlive_the_connection) {
    // The change of status has to be taken first, or the capture of video below would return it.
    EXPECT_EQ(QELlib_recv_capture(camera, nullptr, nullptr, nullptr, 0), QELlib_frame_type_status_change);
    wire::video_info info = picture_info(fourcc::VRQ2, 5);
    info.metadata = "<frame/>";
    link.send_bytes(wire_bytes(vorq_message(4), true));
    link.send(video_message(info, vorq_frame({})));
    link.send(fowt_message(6));

    QELlib_video_frame_t video;
    QELlib_audio_frame_t audio;
    ASSERT_EQ(QELlib_recv_capture(camera, &video, nullptr, nullptr, QELlib_timeout_infinite), QELlib_frame_type_video);
    ASSERT_EQ(QELlib_recv_capture(camera, nullptr, &audio, nullptr, QELlib_timeout_infinite), QELlib_frame_type_audio);
    // Disconnects while both frames are still held. Their buffers belong to the host until it
    // frees them, so reading them after the link has closed must work.
    QELlib_recv_connect(camera, nullptr);
    link.wait_until_closed();
    EXPECT_FALSE(camera.is_connected());
    // 64 pixels of two bytes each make the stride of 128.
    EXPECT_EQ(std::tuple(video.timecode, video.width, video.line_stride), std::tuple(5, 64, 128));
    EXPECT_FLOAT_EQ(audio.data[1], -0.5);
    QELlib_recv_free_video(camera, &video);
    QELlib_recv_free_audio(camera, &audio);
}

TEST_F(connected, host_that_does_not_capture_keeps_the_newest_frames_until_the_link_ends) {
    for (int i = 0; i < 70; ++i) {
        if (i < 15) link.send(vorq_message(i));
        link.send(fowt_message(i));
        link.send(text_message("<a/>", i));
        const auto handled = [&](auto queued, auto dropped, int sent) { return queued + dropped == sent; };
        // Waits until each message sent so far is either queued or dropped before sending more, so
        // that the totals below are exact.
        ASSERT_TRUE(eventually([&] {
            const QELlib_recv_performance_t dropped = camera.dropped();
            const QELlib_recv_queue_t waiting = camera.waiting();
            return handled(waiting.video_frames, dropped.video_frames, std::min(i + 1, 15)) &&
                   handled(waiting.audio_frames, dropped.audio_frames, i + 1) &&
                   handled(waiting.metadata_frames, dropped.metadata_frames, i + 1);
        }));
    }
    EXPECT_THAT(camera.received(), FieldsAre(15, 70, 70));
    // Of 15 pictures ten stay, and of 70 sounds and texts 65 each. Five are dropped from every
    // queue, which is why the oldest timecode is 5 in all three.
    EXPECT_THAT(camera.waiting(), FieldsAre(10, 65, 65));
    EXPECT_THAT((std::array{camera.video()->timecode, camera.audio()->timecode, camera.metadata()->timecode}),
                testing::Each(5));

    // Ends the connection. By the time the new one has sent its greeting, what the old stream left
    // in the queues is gone.
    link = raw_link({});
    sender.accept().read_greeting();
    EXPECT_THAT(camera.waiting(), FieldsAre(0, 0, 0));
}

// The sender leaves with its port: a receiver that connected again at once would discard what the ended stream left.
TEST(ended_stream, host_gets_the_pictures_held_back_for_reordering_when_the_sender_leaves) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    constexpr int pictures = 8;
    const std::vector<wire::message_ptr> stream = reordered_h264_messages(pictures);
    // Decodes the stream without a receiver first, to learn how many pictures come out while the
    // decoder is still waiting for more input. The rest can only appear once the stream ends.
    int decoded_before_the_end = 0;
    {
        namespace recv = qel::reference::recv;
        recv::recv_frame_allocator<recv::video_record> allocator;
        recv::recv_video_path alone(
            allocator, recv::receiver_options::for_color_format(QELlib_recv_color_format_native, true).value(),
            [&](recv::video_frame) { ++decoded_before_the_end; });
        for (const wire::message_ptr& message : stream) alone.decode(*message);
    }
    ASSERT_LT(decoded_before_the_end, pictures);

    // Optional, so that the listener can be destroyed in the middle of the test.
    std::optional<raw_sender> sender(std::in_place);
    const receiver camera({.url = sender->url()});
    raw_link link = sender->accept();
    link.read_greeting();
    for (const wire::message_ptr& message : stream) link.send(message);
    for (int shown = 0; shown < pictures; ++shown) {
        // The pictures that were ready have all been captured, and the next is still held by the
        // decoder. Ending the stream at this point is what has to release it; the capture would
        // otherwise wait on.
        if (shown == decoded_before_the_end) {
            sender.reset();
            link = raw_link({});
        }
        EXPECT_EQ(camera.video()->timecode, shown);
    }
}

TEST(ended_stream, waits_for_the_host_whole_and_in_order_and_goes_when_it_is_left) {
    if (is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    constexpr int pictures = 8;
    const std::vector<wire::message_ptr> stream = reordered_h264_messages(pictures);
    std::optional<raw_sender> sender(std::in_place);
    const receiver camera({.url = sender->url()});
    for (const bool captures : {true, false}) {
        SCOPED_TRACE(captures ? "a host that captures" : "a host that leaves them");
        // The second round opens the same port again, and the receiver finds it without a new call
        // to connect.
        if (!sender) sender.emplace();
        raw_link link = sender->accept();
        link.read_greeting();
        // The count goes on across connections, so the round measures from here.
        const std::int64_t before = camera.received().video_frames;
        for (const wire::message_ptr& message : stream) link.send(message);
        // Leaving earlier could cut off messages that are still on their way.
        ASSERT_TRUE(eventually([&] { return camera.received().video_frames == before + pictures; }));
        sender.reset();  // the sender leaves, and takes its port with it
        link = raw_link({});
        ASSERT_TRUE(eventually([&] { return !camera.is_connected(); }));
        // Eight pictures fit the queue of ten, so a host that captures gets them all in order
        // after the sender has gone. One that doesn't capture finds the queue emptied after a
        // while.
        if (captures)
            for (int shown = 0; shown < pictures; ++shown) EXPECT_EQ(camera.video()->timecode, shown);
        else
            EXPECT_TRUE(eventually([&] { return camera.waiting().video_frames == 0; }));
    }
    // Pictures that are discarded with an abandoned stream don't count as dropped.
    EXPECT_EQ(camera.dropped().video_frames, 0);
}

// The colour format makes the receiver hand H.264 on as it came, so payloads that couldn't be
// decoded will do.
struct passing_h264 : connected {
    passing_h264() : connected({.color_format = QELlib_recv_color_format_passthrough_302}) {}
};

TEST_F(connected, host_that_captures_only_video_keeps_no_more_than_its_share_of_silence_and_texts) {
    link.send(vorq_message(1));
    EXPECT_EQ(camera.video()->timecode, 1);
    const std::string text(8 << 20, 'x');
    for (int i = 0; i < 20; ++i) {
        // 256 bytes on the wire become 16,384 * 64 samples of four bytes.
        link.send(audio_message({fourcc::fowt, 16'384, 64, 48000, i}, bytes(256)));  // 4 MiB of silence each
        if (i < 5) link.send(text_message(text, i));
    }
    ASSERT_TRUE(eventually([&] {
        const QELlib_recv_performance_t dropped = camera.dropped();
        const QELlib_recv_queue_t waiting = camera.waiting();
        return waiting.audio_frames + dropped.audio_frames == 20 &&
               waiting.metadata_frames + dropped.metadata_frames == 5;
    }));
    // Twelve sounds of 4 MiB make 48 MiB, so size and not number limits the queue here. The eight
    // oldest are dropped, which leaves timecode 8 in front. Two texts stay, as in the test of the
    // output alone.
    EXPECT_THAT(camera.waiting(), FieldsAre(0, 12, 2));
    EXPECT_EQ(camera.audio()->timecode, 8);
}

TEST_F(passing_h264, resumes_at_a_key_frame_after_the_queue_was_full) {
    for (std::uint16_t i = 0; i < 10; ++i) link.send(h264_message(i, i == 0));
    ASSERT_TRUE(eventually([&] { return camera.waiting().video_frames == 10; }));
    // The queue is full, so this frame is lost. Those that follow can't be decoded without it, and
    // the receiver asks for a key frame at once.
    link.send(h264_message(10, false));
    EXPECT_EQ(link.read_text(), keyframe_request);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(camera.video()->timecode, i);

    // There is room again, but frame 11 builds on the lost one and is dropped too. Only the key
    // frame 12 resumes the stream, which makes two dropped in all.
    link.send(h264_message(11, false));
    link.send(h264_message(12, true));
    EXPECT_EQ(camera.video()->timecode, 12);
    EXPECT_EQ(camera.dropped().video_frames, 2);
}

// On the loopback address the receiver offers these transports only when told to, so the
// configuration turns them on.
struct offering_tcp : connected {
    offering_tcp()
        : connected({.config_json = R"({"qel": {"tcp": {"recv": {"loopback": true}},
                                                          "unicast": {"recv": {"loopback": true}}}})"}) {}

    static bool is_open(const char* protocol, const std::string& port) {
        // The listing has no heading, so an empty answer means that nothing listens on the port.
        return !shell(std::string("ss -Hln ") + protocol + " sport = :" + port).empty();
    }
};

TEST_F(offering_tcp, keeps_only_the_first_transport_that_delivers_each_stream) {
    const std::string video_tcp = attribute(request, "video_tcp_port_v1");
    const std::string video_udp = attribute(request, "video_unicast_port_v2");
    const std::string audio_tcp = attribute(request, "audio_tcp_port_v1");
    const std::string audio_udp = attribute(request, "audio_unicast_port_v2");
    ASSERT_TRUE(is_open("-u", video_udp));

    const bytes frame = wire_bytes(vorq_message(1));
    // Stays in scope to the end of the test, so the stream's connection isn't closed before the
    // last check.
    const auto transport =
        QEL_tcp::open_send({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(video_tcp))});
    ASSERT_TRUE(transport && transport->send_message({{frame}}, {}));
    EXPECT_EQ(camera.video()->timecode, 1);
    // Video arrived by TCP, so its UDP socket is given up. The audio offers are untouched, because
    // the choice is made for each stream apart.
    EXPECT_TRUE(eventually([&] { return !is_open("-u", video_udp); }));
    EXPECT_TRUE(is_open("-t", video_tcp) && is_open("-t", audio_tcp) && is_open("-u", audio_udp));

    // Audio comes over the link itself, which makes both of its other offers needless. The TCP
    // transport of video remains.
    link.send(fowt_message());
    EXPECT_TRUE(eventually([&] { return !is_open("-t", audio_tcp) && !is_open("-u", audio_udp); }));
    EXPECT_TRUE(is_open("-t", video_tcp));
}

TEST_F(connected, receiver_follows_routes_and_comes_back) {
    const raw_sender a(5971), b(5972);
    set_tally(camera, true);
    // Starts waiting before the route changes, to show that a capture in progress carries on with
    // the new sender.
    auto waiting_capture = std::async(std::launch::async, [&] { return camera.video()->timecode; });
    link.send(pointing_to("qel_routing", a.url()));
    // The first sender is told to send nothing, but its link stays open, as only it can change or
    // end the route.
    EXPECT_THAT(link.read_until("<qel_enabled").back(),
                StartsWith(R"(<qel_enabled_streams video="false" audio="false" text="false")"));
    const raw_link to_a = a.accept();
    EXPECT_EQ(attribute(to_a.read_until("<qel_tally").back(), "on_program"), "true");
    // A picture from the sender that was left must not reach the host; the waiting capture gets
    // the 2 from the new one.
    link.send(vorq_message(1));
    to_a.send(vorq_message(2));
    EXPECT_EQ(waiting_capture.get(), 2);

    link.send(pointing_to("qel_routing", b.url()));
    to_a.wait_until_closed();
    const raw_link to_b = b.accept();
    to_b.read_greeting();
    synchronise(to_b, camera);
    EXPECT_TRUE(set_tally(camera, false) && camera.send("<up/>"));
    EXPECT_THAT(to_b.read_until("<up"), ElementsAre(StartsWith("<qel_tally"), "<up/>"));

    // An element without an address ends the route. The first sender is asked for its streams
    // again, and gets the tally in its present state, which was changed while the receiver was
    // elsewhere.
    link.send("<qel_routing/>");
    to_b.wait_until_closed();
    EXPECT_THAT(link.read_until("<qel_tally"),
                ElementsAre(all_streams, R"(<qel_tally on_program="false" on_preview="false"/>)"));
    link.send(vorq_message(3));
    EXPECT_EQ(camera.video()->timecode, 3);
}

TEST_F(connected, receiver_follows_a_routing_loop_eight_times_leaving_each_hop) {
    const raw_sender other(5971);
    std::vector<raw_link> hops;
    for (int depth = 0; depth < 8; ++depth) {
        // The two senders take turns, so every hop leads to one that was visited before. Each hop
        // is closed once the next is reached, while the first link stays open throughout.
        const raw_sender& next = depth % 2 == 0 ? other : sender;
        (hops.empty() ? link : hops.back()).send(pointing_to("qel_routing", next.url()));
        hops.push_back(next.accept());
        if (hops.size() > 1) hops[hops.size() - 2].wait_until_closed();
    }
    // This would be the ninth hop, and it is ignored. The mark that follows proves that the
    // receiver has read it, so a missing caller means refusal and not delay.
    hops.back().send(pointing_to("qel_routing", other.url()));
    synchronise(hops.back(), camera);
    EXPECT_FALSE(sender.has_caller() || other.has_caller());

    // The route's first sender can still end it.
    link.send("<qel_routing/>");
    hops.back().wait_until_closed();
    link.read_until("<qel_enabled");
    link.send(vorq_message(3));
    EXPECT_EQ(camera.video()->timecode, 3);
}

TEST_F(connected, receiver_stays_with_a_sender_that_routes_it_to_itself) {
    link.send(pointing_to("qel_routing", sender.url()));
    // Follows the route on the same link, so once this picture arrives the route has been dealt
    // with and the check for a caller is conclusive.
    link.send(vorq_message(1));
    EXPECT_EQ(camera.video()->timecode, 1);
    EXPECT_FALSE(sender.has_caller());
}

TEST(failover, serves_the_host_while_the_sender_is_down) {
    const raw_sender spare(5971);
    const receiver camera({.url = "127.0.0.1:5961"});
    {
        // The sender is gone at the end of this block, listener and link alike. The mark makes
        // sure that the receiver knows the spare by then.
        const raw_link link = raw_sender().accept();
        link.send(pointing_to("qel_failover", spare.url()));
        synchronise(link, camera);
    }
    const raw_link to_spare = spare.accept();
    EXPECT_EQ(to_spare.read_greeting(), all_streams);
    to_spare.send(vorq_message(1));
    EXPECT_EQ(camera.video()->timecode, 1);
    EXPECT_TRUE(camera.is_connected());

    // The receiver has kept trying its own sender. When that one listens again, the receiver goes
    // back to it and leaves the spare.
    const raw_link link = raw_sender().accept();
    to_spare.wait_until_closed();
    EXPECT_EQ(link.read_greeting(), all_streams);
    link.send(vorq_message(2));
    EXPECT_EQ(camera.video()->timecode, 2);
}

// Malformed or misleading messages: info blocks that are missing or too short, cut-off text, an
// unknown type, sides of 65536, payloads that don't decode and addresses that lead nowhere.
// Exactly five are metadata, a number the test below counts on. The empty route has to stay last,
// because it takes back the route before it and leaves the receiver with its sender.
std::vector<bytes> hostile_messages() {
    using enum wire::message_type;
    wire::video_info huge = picture_info(), no_rate = picture_info();
    huge.width = huge.height = 65536;
    // Used for two messages with the same timestamp, so that a repeated time meets a rate of zero.
    no_rate.frame_rate_num = 0;
    std::vector<bytes> all;
    for (const wire::message_ptr& message :
         {odd_message(video, 0, {}), odd_message(video, 56, bytes(9)), odd_message(audio, 32, bytes(9)),
          odd_message(metadata, 7, bytes_of("<a/>")), odd_message(metadata, 8, bytes_of("<qel_routing name=\"")),
          odd_message(wire::message_type{77}, 3, bytes(3)), video_message(huge, vorq_frame({})),
          video_message(no_rate, vorq_frame({})), video_message(no_rate, vorq_frame({})),
          video_message(picture_info(), patterned_bytes(300)), video_message(picture_info(fourcc::HEVC), bytes(5)),
          audio_message({fourcc::fowt, 2, 2, 0}, bytes(8)), audio_message({fourcc::fowt, 65536, 65536, 1}, bytes(8)),
          text_message(R"(<qel_failover name="" ip="qel://["/>)"),
          text_message(R"(<qel_routing name="" ip="127.0.0.1:1"/>)"), text_message("<qel_routing/>")})
        all.push_back(wire_bytes(message));
    return all;
}

TEST(hostile_sender, loses_its_link_for_sizes_beyond_the_limits) {
    const raw_sender sender;
    const receiver camera({.url = sender.url()});
    // Only the header is sent in each case. The receiver has to close the link on the sizes it
    // announces, without waiting for the data, and then call again for the next round.
    for (const char* header :
         {"0680 0000 ffffffff 00000000", "0680 0000 39000000 ffffffff", "0380 0200 08000000 01000001"}) {
        const raw_link link = sender.accept();
        link.send_bytes(from_hex(header));
        link.wait_until_closed();
    }
}

TEST(hostile_sender, does_no_harm_while_connect_and_capture_race_and_a_good_stream_follows) {
    const std::vector<bytes> attack = hostile_messages();
    const raw_sender hostile, good(5971);
    { const receiver starts_what_the_process_keeps; }
    // Counted after one receiver has come and gone, so that what the process keeps open for good
    // is included. The two listeners are open already and stay so until the final count.
    const std::size_t descriptors = descriptor_count();
    {
        const receiver camera({.color_format = QELlib_recv_color_format_BGRX_BGRA});
        {
            const auto repeat = [](auto step) {
                // Repeats `step` until the thread object is destroyed, which asks it to stop and
                // joins it. Both loops therefore end with the enclosing block, before the good
                // stream starts.
                return std::jthread([step](const std::stop_token& stop) {
                    while (!stop.stop_requested()) step();
                });
            };
            const std::jthread capturing =
                repeat([&] { camera.try_video(1ms), camera.try_audio(), camera.try_metadata(); });
            // The flag is behind a pointer because the lambda is copied into the thread and can't
            // change its own members.
            const std::jthread choosing = repeat([&, flip = std::make_shared<bool>()] {
                set_tally(camera, *flip = !*flip);
                camera.try_video(1ms);
            });
            for (int round = 0; round < 20; ++round) {
                // Two threads connect the same receiver at the same time, while the other two
                // capture from it and set its tally.
                std::jthread rival([&] { camera.connect(hostile.url()); });
                camera.connect(hostile.url());
                rival.join();
                std::vector<raw_link> links;
                // The race may leave more than one caller, so each that turns up gets the
                // messages, until the five metadata frames of one connection are counted. The
                // links are kept so that none closes before that.
                ASSERT_TRUE(eventually([&] {
                    for (; hostile.has_caller();) {
                        const raw_link& link = links.emplace_back(hostile.accept());
                        for (const bytes& message : attack) link.send_bytes(message);
                    }
                    return camera.received().metadata_frames == 5;
                }));
                camera.connect("");
            }
        }
        camera.connect(good.url());
        const raw_link link = good.accept();
        // The same messages precede the good stream on its own link, and the mark shows that the
        // receiver has worked through them.
        for (const bytes& message : attack) link.send_bytes(message);
        synchronise(link, camera);
        link.send(fowt_message(9));
        // The first sound captured is already the good one, so neither of the malformed audio
        // messages became a frame. Pictures are read until the good one comes.
        EXPECT_EQ(camera.audio()->timecode, 9);
        link.send(vorq_message(9));
        while (camera.video()->timecode != 9) continue;
    }
    // The receiver and its links are destroyed by now, so a difference would mean that a
    // descriptor was left open.
    EXPECT_EQ(descriptor_count(), descriptors);
}

}  // namespace
