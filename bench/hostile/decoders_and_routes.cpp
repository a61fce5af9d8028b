#include "bench/hostile/decoders_and_routes.h"

#include <random>

#include "bench/hostile/ffmpeg_pool.h"
#include "bench/hostile/peers.h"
#include "bench/hostile/receiver_shares.h"
#include "core/fourcc.h"
#include "tests/support/coded_pictures.h"
#include "tests/support/hosts.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
namespace coded = test::coded_pictures;

/// A stranger on host a, where the good sender is, that poses as a sender: the victim holds a receiver of it, which may
/// connect more than once. It listens at the good sender's address unless given one of host a's own.
class posing_source {
public:
    posing_source(arena& field, std::uint16_t port, const std::string& address = test::two_hosts::address_a())
        : url_(address + ':' + std::to_string(port)),
          listener_(field.hosts.a.run([&] { return listening_socket(address, port); })) {
        field.receiving->hold_receiver(url_);
    }

    const std::string& url() const { return url_; }

    /// The next connection of the victim's, or nothing when none comes within `limit`.
    std::optional<connection> accept(std::chrono::milliseconds limit) const { return listener_->accept(limit); }

    /// Stops listening, so that the receiver cannot come back.
    void leave() { listener_.reset(); }

private:
    std::string url_;
    std::optional<listening_socket> listener_;
};

std::chrono::seconds attack_time(const arena& field) { return field.size.is_short ? 2s : 10s; }

/// Sends `frame` as the key frames of a stream that announces 640x360, `rate` a second, for the attack's time.
void send_key_frames(arena& field, std::uint16_t port, std::uint32_t code, const bytes& frame, int rate) {
    // Without FFmpeg such a stream gets the placeholder picture, as any that no codec takes, and FFmpeg is not
    // installed for the emulated processor.
    if (!field.size.build.emulator.empty()) {
        field.remark("skipped: the emulated victim has no FFmpeg");
        field.attack_begins();
        field.attackers_left();
        return;
    }
    posing_source fake(field, port);
    std::optional<connection> link = fake.accept(30s);
    if (!link) throw std::runtime_error("the victim's receiver did not connect");
    wire::video_info info{code, 640, 360, 30, 1, 16.0F / 9, wire::frame_format::progressive, wire::video_quality::high,
                          0,    0,   0};
    // A key frame of the announced size first: the process loads FFmpeg for the first such stream, whoever sends it.
    const bytes honest = code == fourcc::H264 ? coded::h264_key_frame(640, 360) : coded::hevc_key_frame(640, 360);
    if (!link->write(video_message(info, coded::compressed_frame(honest, code))))
        throw std::runtime_error("the victim's receiver stopped reading");
    std::this_thread::sleep_for(1s);

    const std::optional<footprint> before = field.target().holds();
    if (!before) throw std::runtime_error("the victim died before the attack");
    field.attack_begins();
    const steady::time_point end = steady::now() + attack_time(field);
    for (int i = 1; steady::now() < end; ++i) {
        info.timecode = i;
        if (!link->write(video_message(info, coded::compressed_frame(frame, code, true, {}, i))))
            throw std::runtime_error("the victim's receiver stopped reading");
        std::this_thread::sleep_for(1000ms / rate);
    }
    field.remark("frames of " + std::to_string(frame.size()) + " bytes");
    link.reset();
    fake.leave();
    expect_memory_back_soon(field, *before);
    field.attackers_left();
}

}  // namespace

void send_huge_h264_parameter_sets(arena& field) {
    send_key_frames(field, 6120, fourcc::H264, coded::h264_key_frame(15360, 15360), 2);
}

void send_noise_behind_h264_parameter_sets(arena& field) {
    bytes frame = coded::h264_key_frame(8192, 8192, 0, 1);
    std::minstd_rand noise(1);
    for (int unit = 0; unit < 64; ++unit) {
        frame.insert(frame.end(), {0, 0, 1, static_cast<std::uint8_t>(unit % 2 ? 0x65 : 0x41)});
        for (int i = 0; i < 1024; ++i) frame.push_back(static_cast<std::uint8_t>(noise() % 255 + 1));
    }
    send_key_frames(field, 6121, fourcc::H264, frame, 10);
}

void send_small_hevc_of_8k(arena& field) {
    send_key_frames(field, 6122, fourcc::HEVC, coded::hevc_key_frame(8192, 4320), 30);
}

void route_back_to_itself(arena& field) {
    // At an address of its own, so that what it makes the victim hold is charged to it alone.
    const std::string address = "10.77.0.8";
    field.hosts.a.shell("ip address add " + address + "/24 dev eth0");
    posing_source fake(field, 6123, address);
    std::optional<connection> first = fake.accept(30s);
    if (!first) throw std::runtime_error("the victim's receiver did not connect");
    const return_watch watch(field);
    field.attack_begins();

    const std::string route = R"x(<qel_routing name="HOST (Hop1)" ip=")x" + fake.url() + R"(" version="embedded_v4"/>)";
    const wire::video_info info{
        fourcc::VRQ2, 640, 360, 30, 1, 16.0F / 9, wire::frame_format::progressive, wire::video_quality::high, 0, 0, 0};
    const bytes large = video_message(info, bytes(40 << 20, 0));
    const std::span half(large.data(), large.size() / 2);

    // Every connection that comes is told the same, until the attack's time is over.
    std::vector<connection> links;
    const steady::time_point end = steady::now() + attack_time(field);
    for (std::optional<connection> link = std::move(first); steady::now() < end; link = fake.accept(100ms)) {
        if (!link) continue;
        if (!link->write(text_message(route)) || !link->write(half)) continue;
        links.push_back(std::move(*link));
        if (links.size() == 1) expect_pictures_in_time(field);
    }
    field.remark(std::to_string(links.size()) + " connections");
    field.expect(links.size() <= 2, "followed the route back to itself");
    links.clear();
    fake.leave();
    watch.expect_back(field);
    field.attackers_left();
}

}  // namespace hostile
