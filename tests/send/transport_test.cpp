/*
 * Runs senders against receivers that ask for their streams over QUIC, multi-TCP or UDP, and
 * checks what happens when such a transport works, cannot be reached, breaks or stalls. A
 * raw_receiver holds the control connection and names the ports and ids of endpoint objects in its
 * request; the payloads then have to arrive at the endpoints while the control connection stays
 * empty. A transport that cannot be reached gives its stream back to the control connection,
 * whereas one that breaks or stalls later ends that connection.
 */
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fourcc.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "send/context/send_status.h"
#include "send/server/multicast_senders.h"
#include "send/server/server.h"
#include "tests/send/raw_receiver.h"
#include "tests/support/hosts.h"
#include "tests/support/wait.h"
#include "wire/message_assembler.h"
#include "wire/quic/transport.h"
#include "wire/tcp/packet.h"
#include "wire/tcp/transport.h"
#include "wire/udp/transport.h"

namespace {

using namespace qel::reference::send;
using enum wire::transport_kind;
using test::eventually;
using test::raw_receiver;

const std::string with_unicast = R"("unicast": {"send": {"enable": true}})";

/// The receiving end of one stream's transport.
class endpoint {
public:
    // Opens the transport at once, so that its port is known when request() is called. The group
    // is used only for udp_multicast.
    explicit endpoint(wire::transport_kind via, const network::endpoint_entry& group = {}) : via_(via) {
        if (via == quic) transport_ = QEL_quic::open_receive({QEL_quic::make_identifier(id_)}, assembler_);
        if (via == multi_tcp) transport_ = QEL_tcp::open_receive({}, assembler_);
        if (via == udp_unicast) transport_ = QEL_multicast::open_receive({.stream_id = id_}, assembler_);
        if (via == udp_multicast)
            transport_ = QEL_multicast::open_receive({group.address, std::uint16_t(group.port), group.id}, assembler_);
    }

    /// The attributes that ask for "video" or "audio" here.
    std::string request(const char* stream) const {
        const char* const name = via_ == quic ? "quic" : via_ == multi_tcp ? "tcp" : "unicast";
        const int version = via_ == udp_unicast ? 2 : 1;
        // A UDP unicast endpoint with id 3 on port 5000 gives "video='true'
        // video_unicast_port_v2='5000' video_unicast_id_v2='3' ". The blank at the end lets two
        // requests be joined into one.
        return strings::string_format("%s='true' %s_%s_port_v%d='%d' %s_%s_id_v%d='%u' ", stream, stream, name, version,
                                      transport_->port(), stream, name, version, id_);
    }

    // Waits for a message and takes it. Only the newest is kept, so one that is overtaken before
    // the read is lost. On a timeout the expectation fails and the result is null.
    wire::message_ptr read() {
        wire::message_ptr next;
        EXPECT_TRUE(eventually([&] {
            const std::scoped_lock lock(mutex_);
            return next = std::exchange(latest_, nullptr);
        }));
        return next;
    }

private:
    // Counts up from 1 over all endpoints of the process, so that two open at once differ. It is
    // not atomic: endpoints must not be created on several threads at the same time.
    static inline std::uint32_t last_id_ = 0;

    const wire::transport_kind via_;
    const std::uint32_t id_ = ++last_id_;
    // The order of the members from here on matters. They are destroyed last to first: the
    // transport, then the assembler it feeds, then the message and mutex that the assembler's
    // callback uses.
    std::mutex mutex_;
    wire::message_ptr latest_;
    wire::message_assembler assembler_{via_, [this](wire::message_ptr message) {
                                           const std::scoped_lock lock(mutex_);
                                           latest_ = std::move(message);
                                       }};
    std::unique_ptr<wire::receive_transport> transport_;
};

// The 200 bytes are only a pattern. The sender is expected to pass the packet on unchanged, so the
// returned copy is what a receiver must get. 960 samples at 48 kHz last 20 ms.
test::bytes send_opus(const test::sender& source) {
    test::bytes packet = test::patterned_bytes(200);
    const QELlib_audio_frame_v3_t frame{48000, 2, 960, 0, fourcc::Opus, packet.data(), {200}, nullptr, 0};
    QELlib_send_send_audio_v3(source, &frame);
    return packet;
}

// Calls with the same size are expected to yield the same bytes; the test below relies on it when
// it compares its second picture with the first one's data.
test::bytes send_h264(const test::sender& source, std::size_t size = 30'000) {
    test::bytes data = test::inter_coded_frame(true, size);
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 64, 64, data);
    QELlib_send_send_video_v2(source, &frame);
    return data;
}

struct send_transport : testing::TestWithParam<wire::transport_kind> {
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (GetParam() == quic && !config::rudp_available("qel.rudp.send.enable"))
            GTEST_SKIP() << "QUIC is offered only with UDP segmentation";
    }
};

TEST_P(send_transport, carries_each_stream_to_each_receiver_and_can_be_left) {
    const test::two_hosts hosts;
    hosts.a.run([&] {
        // Created before the sender, the endpoints are open when it connects to them and are
        // destroyed only after it.
        endpoint video(GetParam()), audio(GetParam()), second_video(GetParam());
        const test::sender source(with_unicast);
        const raw_receiver receiver(source, video.request("video") + audio.request("audio"));
        const raw_receiver second(source, second_video.request("video"));
        // Only the second receiver sets a timestamp. Both get the same payload, so the 5 found
        // below shows that a receiver's own settings go into its copy of the info.
        second.tell(source, "<qel_video quality_timestamp='5'/>");

        const test::bytes picture = send_h264(source), sound = send_opus(source);
        EXPECT_EQ(test::payload_of(video.read()), picture);
        EXPECT_EQ(test::payload_of(audio.read()), sound);
        const wire::message_ptr copy = second_video.read();
        EXPECT_EQ(test::payload_of(copy), picture);
        EXPECT_EQ(test::video_info_of(copy).quality_timestamp, 5);
        // A stream that has its own transport must not be sent over the control connection as
        // well.
        EXPECT_TRUE(receiver.has_nothing_from(source));

        receiver.send_text("<qel_enabled_streams video='false'/>");
        // Video comes back without a port this time, so it has to leave the transport and arrive
        // on the control connection, which is what receiver.read() looks at.
        receiver.tell(source, "<qel_enabled_streams video='true'/>");
        send_h264(source);
        EXPECT_EQ(test::payload_of(receiver.read()), picture);
    });
}

// The lambda gives each run a readable name. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(, send_transport, testing::Values(multi_tcp, udp_unicast, quic), [](const auto& tested) {
    return tested.param == quic ? "quic" : tested.param == multi_tcp ? "multi_tcp" : "udp_unicast";
});

TEST(send_fallback, an_unreachable_transport_gives_way_to_the_control_connection) {
    const test::sender source;
    const raw_receiver receiver(source, "video='false'");
    receiver.send_text("<qel_enabled_streams video='true' video_tcp_port_v1='9'/>");

    // Far more frames than the queue holds come while the transport is tried.
    ASSERT_TRUE(eventually([&] {
        test::bytes data = test::inter_coded_frame(false);
        const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 64, 64, data);
        QELlib_send_send_video_v2(source, &frame);
        // Inter-coded frames build on earlier ones, so after a loss the sender must ask for a key
        // frame. That ends the loop, and the picture sent next is the one the receiver has to
        // read.
        return QELlib_send_is_keyframe_required(source, nullptr);
    }));
    const test::bytes picture = send_h264(source);
    EXPECT_EQ(test::payload_of(receiver.read()), picture);
}

TEST(send_fallback, a_broken_transport_ends_its_connection_even_when_no_frame_follows) {
    struct broken final : wire::send_transport {
        bool send_message(wire::outgoing_message, wire::completion done) override {
            // The failure is reported from within send_message, before it returns, so the server
            // must cope with its completion being called that early.
            done(false);
            return false;
        }
    };
    // Stands in for the encoders that a server calls back; with none here, the calls do nothing
    // and the pack is empty.
    struct no_encoders final : server::callbacks {
        void set_encoder_flags(vorq_features) override {}
        void trim_pools() override {}
        qel::reference::buffer_pack in_standard_layout(const qel::reference::buffer_pack&) override { return {}; }
    } encoders;
    // The log, the status and the encoders above are handed to the server, so they are declared
    // before it and destroyed after it.
    const auto log = config::logger::get("test");
    send_status status;
    server served("s", {.offered{.multi_tcp = true}, .open = [](auto&&...) { return std::make_unique<broken>(); }},
                  nullptr, *log, status, encoders);

    const raw_receiver receiver("127.0.0.1", served.port());
    receiver.send_text(test::current_versions);
    receiver.send_text("<qel_enabled_streams audio='true' audio_tcp_port_v1='9'/>");
    // Sent after the request on the same connection, so its capture is the sign that the request
    // has arrived too.
    receiver.send_text("<told/>");
    ASSERT_TRUE(status.capture(60'000));
    constexpr auto audio = wire::message_type::audio;
    // The only message of the test. No later one can bring the failure to light, so done(false)
    // alone has to lead to the closing.
    served.send({audio, {wire::stream_message::construct_inline(audio, 0, 0, 0)}});
    EXPECT_TRUE(receiver.is_closed_eventually());
}

TEST(transport_slot, a_failure_counts_only_while_its_transport_is_wanted) {
    struct idle final : wire::send_transport {
        bool send_message(wire::outgoing_message, wire::completion) override { return true; }
    };
    // Held to the end of the test. If it were freed when the slot is set again, the new transport
    // could get the same address, and the late failure could not be told from one of its own.
    const auto first = std::make_shared<idle>();
    transport_slot slot;
    slot.set(quic, first);
    for (const int seconds : {1, 2}) slot.note_failure(first.get(), std::chrono::seconds(seconds));
    // Of repeated failures the first one counts, so the time stays at 1 s and does not move to 2
    // s.
    EXPECT_EQ(slot.failed_at(), std::chrono::seconds(1));

    slot.set(quic, std::make_shared<idle>());
    // The slot holds another transport by now, so this late report must leave no trace.
    slot.note_failure(first.get(), std::chrono::seconds(3));
    EXPECT_FALSE(slot.failed_at());
}

/// The receiving end of a multi-TCP stream that greets the sender's connections and then reads nothing, so that they
/// fill up whatever the pace. A real receiver reads ahead into memory, and stalls only a sender that outpaces it.
class unread_endpoint {
public:
    unread_endpoint() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Port 0 lets the system choose a free port, which getsockname reads back. The thread
        // starts last, when the socket is listening and port_ is set.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero{}};
        socklen_t length = sizeof address;
        auto* const as_generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_.get(), as_generic, length) != 0 || ::listen(listener_.get(), SOMAXCONN) != 0 ||
            ::getsockname(listener_.get(), as_generic, &length) != 0)
            throw std::system_error(errno, std::generic_category(), "listen");
        port_ = ntohs(address.sin_port);
        accepting_ = std::jthread([this] { accept_all(); });
    }
    // The thread holds a pointer to this object, which therefore must not be copied.
    unread_endpoint(const unread_endpoint&) = delete;
    unread_endpoint& operator=(const unread_endpoint&) = delete;
    ~unread_endpoint() { ::shutdown(listener_.get(), SHUT_RDWR); }  // ends the accepting

    std::uint16_t port() const { return port_; }

private:
    void accept_all() {
        const QEL_tcp::packet_header::bytes greeting = QEL_tcp::marker_header.write();
        // Ends at the first accept that fails, which is what the shutdown in the destructor brings
        // about.
        for (lib::descriptor accepted;
             (accepted = lib::descriptor(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));) {
            ::send(accepted.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
            // Keeping the connection open and unread is what makes it stall; closing it would make
            // it a broken one.
            accepted_.push_back(std::move(accepted));
        }
    }

    lib::descriptor listener_;
    std::uint16_t port_ = 0;
    std::vector<lib::descriptor> accepted_;  // the accepting thread's alone
    // Declared last, so that it joins the thread before the descriptors used by the thread are
    // destroyed. The shutdown has to come before that, or the join could wait in accept4 without
    // end.
    std::jthread accepting_;
};

TEST(send_fallback, a_stalled_transport_ends_its_connection_and_gives_every_frame_back) {
    const unread_endpoint stalled;
    test::sender source;
    const raw_receiver receiver(source, "video='true' video_tcp_port_v1='" + std::to_string(stalled.port()) + "'");

    std::atomic<int> held = 0;
    QELlib_send_set_video_async_completion(
        source, &held, [](void* count, const QELlib_video_frame_v2_t*) { --*static_cast<std::atomic<int>*>(count); });
    // Frames of 1 MiB fill the socket buffers quickly.
    test::bytes data = test::inter_coded_frame(true, 1 << 20);
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 64, 64, data);
    EXPECT_TRUE(eventually([&] {
        // Counted before the call, because the completion may run before the call returns; counted
        // afterwards, held could drop below zero.
        ++held;
        QELlib_send_send_video_async_v2(source, &frame);
        return QELlib_send_get_no_connections(source, 0) == 0;
    }));
    // Frames still queued when the connection ended must be handed back too. The wait also has to
    // finish before held and data go out of scope, since the callback writes to the one and the
    // frames point into the other.
    EXPECT_TRUE(eventually([&] { return held == 0; }));
}

TEST(send_multicast, the_announced_groups_carry_the_streams) {
    const test::two_hosts hosts;
    hosts.a.run([&] {
        const test::sender source(R"("multicast": {"send": {"enable": true}})");
        const raw_receiver receiver(source, "video='true' audio='true' video_multicast_v2='1' audio_multicast_v2='1'");
        receiver.tell(source, "<qel_video quality='low'/>");
        const lib::xml_document announcement(receiver.read_text());
        ASSERT_EQ(lib::xml_name(*announcement.root()), "qel_multicast_v2");

        // These views point into the announcement, which has to outlive them.
        std::vector<std::string_view> types;
        std::vector<network::endpoint_entry> groups;
        for (const lib::xml_node* stream : lib::xml_children(*announcement.root())) {
            types.push_back(*lib::xml_attribute(*stream, "type"));
            groups.push_back(
                network::text_to_address(*lib::xml_attribute(*stream, "address"),
                                         *strings::parse_integer<std::uint32_t>(*lib::xml_attribute(*stream, "id"))));
        }
        // The indexes below depend on this order: 0 is low-quality video and 2 is audio. If the
        // assertion fails it leaves the lambda, so groups is not read past its end.
        ASSERT_THAT(types, testing::ElementsAre("vmclq", "vmchq", "amc"));

        // The endpoints are opened on the second host while the sender stays on the first.
        hosts.b.run([&] {
            endpoint low(udp_multicast, groups[0]), audio(udp_multicast, groups[2]);
            test::bytes grey(2 * 32 * 32, 128);
            const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 32, 32, grey);
            QELlib_send_send_video_v2(source, &frame);
            const test::bytes sound = send_opus(source);

            const wire::video_info info = test::video_info_of(low.read());
            EXPECT_EQ(std::pair(info.width, info.quality), std::pair(32, wire::video_quality::low));
            EXPECT_EQ(test::payload_of(audio.read()), sound);
        });
        EXPECT_TRUE(receiver.has_nothing_from(source));
    });
}

TEST(send_multicast, an_unusable_subnet_gives_way_to_the_default) {
    struct row {
        const char *prefix, *mask, *groups;
    };
    for (const row each : {row{"225.1.2.7", "255.255.255.252", "225.1.2."},
                           {"225.1.2.0", "255.255.255.254", "239.255."},
                           {"225.1.2.0", "255.0.255.0", "239.255."},
                           {"225.1.2.0", "224.0.0.0", "239.255."},
                           {"10.0.0.0", "255.255.0.0", "239.255."},
                           {"ff02::1", "255.255.0.0", "239.255."},
                           {"225.1.2.0", "ffff::", "239.255."}}) {
        const std::string json = strings::string_format(
            R"({"qel": {"multicast": {"send": {"netprefix": "%s", "netmask": "%s"}}}})", each.prefix, each.mask);
        const auto chosen = multicast_groups::choose(config::configuration::from_json(json.c_str()), "M", "s");
        for (const auto& group : chosen.streams) EXPECT_THAT(group.text, testing::StartsWith(each.groups)) << json;
    }
}

}  // namespace
