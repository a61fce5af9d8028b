#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <random>

#include "codecs/vorq/encoder.h"
#include "core/byte_order.h"
#include "core/descriptor.h"
#include "core/fourcc.h"
#include "core/memory/peer_budget.h"
#include "tests/recv/raw_sender.h"
#include "tests/support/hosts.h"
#include "tests/support/receiver.h"
#include "wire/tcp/packet.h"
#include "wire/tcp/transport.h"
#include "wire/udp/datagram.h"
#include "wire/udp/transport.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr std::uint16_t posing_port = 5961, honest_port = 5970;

sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    return to;
}

/// Writes the first packets of a message that never ends to a receiver's multi-TCP port, and keeps the connection.
lib::descriptor send_unfinished_tcp_message(std::uint16_t port, std::size_t bytes) {
    lib::descriptor link(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval patience{5, 0};
    ::setsockopt(link.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const sockaddr_in to = address_of(two_hosts::address_a(), port);
    if (::connect(link.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return link;
    std::vector<std::uint8_t> packet(QEL_tcp::max_sent_packet_size, 0x5a);
    for (std::size_t sent = 0, sequence = 0; sent < bytes; sent += packet.size() - QEL_tcp::packet_header::size) {
        const QEL_tcp::packet_header header{static_cast<std::uint16_t>(packet.size()),
                                            static_cast<std::uint16_t>(sequence++),
                                            static_cast<std::uint8_t>(sent == 0 ? QEL_tcp::packet_header::first : 0)};
        std::ranges::copy(header.write(), packet.begin());
        if (::send(link.get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
            break;
    }
    return link;
}

/// Sends all but two datagrams of each of `parts` parts to a receiver's UDP port, so that none of them completes.
void send_unfinished_udp_parts(std::uint16_t port, std::uint32_t stream_id, std::size_t parts) {
    const lib::descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = address_of(two_hosts::address_a(), port);
    std::vector<std::uint8_t> datagram(QEL_multicast::datagram_header::size + QEL_multicast::max_piece_size, 0x33);
    for (std::size_t part = 0; part < parts; ++part)
        for (std::size_t position = 0; position + 2 < QEL_multicast::datagrams_per_part; ++position) {
            const auto sequence = static_cast<std::uint16_t>(part * QEL_multicast::datagrams_per_part + position);
            std::ranges::copy(QEL_multicast::datagram_header{sequence, 0, stream_id}.write(), datagram.begin());
            ::sendto(socket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
}

/// Receivers on host a of several streams of one posing sender at one address of host b, and of an honest sender at
/// the other.
class streams_of_one_address : public testing::Test {
protected:
    std::unique_ptr<receiver> receive(const std::string& ip, std::uint16_t port) const {
        const std::string url = ip + ':' + std::to_string(port);
        return hosts.a.run([&] { return std::make_unique<receiver>(receiver_settings{.url = url}); });
    }

    const two_hosts hosts{2};
    const raw_sender posing = hosts.b.run([] { return raw_sender(posing_port); });
    const raw_sender honest = hosts.b.run([] { return raw_sender(honest_port); });
    const std::shared_ptr<memory::budget_share> share =
        memory::address_shares::process().of(asio::ip::make_address(two_hosts::address_b()));
};

TEST_F(streams_of_one_address, hold_at_most_its_share_over_udp_and_multi_tcp_while_another_is_served) {
    constexpr int receivers = 4;
    const std::size_t held_before = memory::peer_budget::process().held();
    std::list<std::unique_ptr<receiver>> cameras;
    std::list<raw_link> links;
    std::vector<std::string> requests;
    for (int i = 0; i < receivers; ++i) {
        cameras.push_back(receive(two_hosts::address_b(), posing_port));
        links.push_back(posing.accept());
        requests.push_back(links.back().read_greeting());
    }

    // The UDP windows of the streams hold what has come of their unfinished parts in the address's share.
    for (const std::string& request : requests) {
        const auto port = static_cast<std::uint16_t>(std::stoul(attribute(request, "video_unicast_port_v2")));
        const auto id = static_cast<std::uint32_t>(std::stoul(attribute(request, "video_unicast_id_v2")));
        hosts.b.run([&] { send_unfinished_udp_parts(port, id, 100); });
    }
    EXPECT_TRUE(eventually([&] { return share->held() >= 2 * 100 * (16 * 1458); }))
        << "held " << share->held() << " of the parts of the UDP streams";

    // Each multi-TCP stream would take 20 MiB of an unfinished message; together they find no more than the share.
    std::vector<lib::descriptor> unfinished;
    for (const std::string& request : requests) {
        const auto port = static_cast<std::uint16_t>(std::stoul(attribute(request, "video_tcp_port_v1")));
        unfinished.push_back(hosts.b.run([&] { return send_unfinished_tcp_message(port, 20 << 20); }));
    }
    EXPECT_TRUE(eventually([&] { return share->held() + 2 * QEL_tcp::max_sent_packet_size > share->most() / 2; }));
    EXPECT_LE(share->held(), share->most());
    EXPECT_LE(memory::peer_budget::process().held() - held_before, memory::address_share_bytes);

    // A sender at another address is served meanwhile.
    const std::unique_ptr<receiver> camera = receive(two_hosts::address_b(1), honest_port);
    const raw_link elsewhere = honest.accept();
    elsewhere.read_greeting();
    const std::string long_text = "<long>" + std::string(1 << 20, 'y') + "</long>";
    elsewhere.send(long_text);
    EXPECT_EQ(camera->metadata()->data, long_text);

    unfinished.clear();
    links.clear();
    cameras.clear();
    EXPECT_TRUE(eventually([&] { return share->held() == 0; }));
}

/// A 4320p picture of noise that Vorq codes into about as many bytes as a stream of 5 to 10 Gbit/s brings: the noise
/// spans `levels` steps around grey.
bytes picture_of_4320p(int levels, int quality) {
    namespace vorq = Processing::QEL::Codecs::details::vorq;
    constexpr int width = 7680, height = 4320;
    const auto encoder = vorq::encoder::create({.width = width, .height = height, .quality = quality});
    std::vector<std::uint8_t> source(std::size_t{2} * width * height);
    std::minstd_rand noise(31);
    for (std::uint8_t& sample : source) sample = static_cast<std::uint8_t>(128 - levels / 2 + noise() % levels);
    const vorq::picture picture{{vorq::source_plane{source.data(), 2 * width}}};
    bytes frame(vorq::output_capacity(width, height, false));
    frame.resize(encoder->encode_progressive(picture, frame));
    return frame;
}

wire::message_ptr picture_message(const bytes& frame, std::int64_t number) {
    wire::video_info info = picture_info(fourcc::VRQ2, number);
    info.width = 7680;
    info.height = 4320;
    return video_message(info, frame);
}

/// A machine at another address that sends a 4320p stream over a transport that its receiver offers, and keeps three
/// pictures on their way while the receiver's host captures each as it comes.
struct large_pictures {
    const char* via;
    int levels, quality;
    std::size_t least_bytes;  // of a picture: 17.5 MB, and for UDP, whose window carries at most about 11 MB, 9.4 MB
    int ahead;                // pictures on their way while the host captures
    /// UDP loses what its receiver can't read in time, as a slow build's may under load: a picture that has not come
    /// within a few seconds is sent again. A reliable transport must lose nothing.
    bool sends_lost_again;
    std::function<std::unique_ptr<wire::send_transport>(const std::string& request)> open;
};

TEST_F(streams_of_one_address, bring_every_picture_of_a_4320p_stream_from_another_host_to_a_prompt_host) {
    const std::string to = two_hosts::address_a();
    const large_pictures cases[] = {
        {"multi-TCP", 24, 95, 15'000'000, 3, false,
         [&](const std::string& request) {
             const auto port = static_cast<std::uint16_t>(std::stoul(attribute(request, "video_tcp_port_v1")));
             return QEL_tcp::open_send({asio::ip::make_address(to), port});
         }},
        {"UDP", 24, 90, 8'000'000, 0, true,
         [&](const std::string& request) {
             const auto port = static_cast<std::uint16_t>(std::stoul(attribute(request, "video_unicast_port_v2")));
             const auto id = static_cast<std::uint32_t>(std::stoul(attribute(request, "video_unicast_id_v2")));
             return QEL_multicast::open_send({asio::ip::make_address(to), port, id});
         }},
    };
    constexpr int pictures = 12;
    for (const large_pictures& each : cases) {
        SCOPED_TRACE(each.via);
        const bytes frame = picture_of_4320p(each.levels, each.quality);
        ASSERT_GT(frame.size(), each.least_bytes) << "not the pictures of such a stream";
        const std::unique_ptr<receiver> camera = receive(two_hosts::address_b(1), honest_port);
        const raw_link link = honest.accept();
        // They outlive the transport, which has done with every copy sent once it is destroyed.
        std::vector<test::bytes> sent;
        for (int number = 0; number < pictures; ++number) sent.push_back(wire_bytes(picture_message(frame, number)));
        const std::unique_ptr<wire::send_transport> transport =
            hosts.b.run([&] { return each.open(link.read_greeting()); });
        ASSERT_TRUE(transport);
        const auto send = [&](int number) {
            transport->send_message({.ranges = {wire::byte_range(sent[number])}, .pacing = {1, 30}}, {});
        };
        // UDP loses what comes before the sender has found its path: picture 0 comes again until one has arrived, and
        // its other copies are passed over.
        std::chrono::steady_clock::time_point sent_at{};
        ASSERT_TRUE(eventually([&] {
            if (camera->received().video_frames == 0 && std::chrono::steady_clock::now() - sent_at > 2s) {
                send(0);
                sent_at = std::chrono::steady_clock::now();
            }
            return camera->try_video(std::chrono::milliseconds(200)) != nullptr;
        }));
        // Copies of a picture that has come already are passed over.
        const auto picture_from = [&](int number) {
            captured<QELlib_video_frame_v2_t> picture;
            auto last_sent = std::chrono::steady_clock::now();
            (void)eventually([&] {
                picture = camera->try_video(std::chrono::milliseconds(200));
                while (picture && picture->timecode < number) picture = camera->try_video();
                if (!picture && each.sends_lost_again && std::chrono::steady_clock::now() - last_sent > 5s) {
                    send(number);
                    last_sent = std::chrono::steady_clock::now();
                }
                return picture != nullptr;
            });
            return picture;
        };
        for (int number = 1; number <= each.ahead; ++number) send(number);
        for (int number = 1; number < pictures; ++number) {
            if (each.ahead == 0) send(number);
            captured<QELlib_video_frame_v2_t> picture = picture_from(number);
            ASSERT_TRUE(picture) << "picture " << number;
            EXPECT_EQ(std::tuple(picture->timecode, picture->width, picture->height), std::tuple(number, 7680, 4320));
            if (each.ahead > 0 && number + each.ahead < pictures) send(number + each.ahead);
        }
        EXPECT_EQ(camera->dropped().video_frames, 0);
    }
}

}  // namespace
