#include "bench/hostile/ffmpeg_pool.h"

#include "bench/hostile/peers.h"
#include "core/fourcc.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/coded_pictures.h"
#include "tests/support/sandbox.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
namespace coded = test::coded_pictures;

/// How soon a receiver gives back what a stream made FFmpeg hold once its sender has gone.
constexpr std::chrono::seconds longest_return{2};

/// Each access unit of an H.264 stream in Annex B form: the units up to and with its one slice.
std::vector<bytes> pictures_of(const bytes& stream) {
    std::vector<bytes> pictures(1);
    for (const bytes& unit : coded::units_of(stream)) {
        pictures.back().insert(pictures.back().end(), {0, 0, 0, 1});
        pictures.back().insert(pictures.back().end(), unit.begin(), unit.end());
        const int type = unit.empty() ? 0 : unit[0] & 0x1f;
        if (type == 1 || type == 5) pictures.emplace_back();
    }
    pictures.pop_back();
    return pictures;
}

/// Two seconds of 1280x768 in 4:4:4 at 10 bits, each picture a reference that the next ones may use, sixteen kept.
std::vector<bytes> deep_pictures_with_many_references() {
    const std::string folder = test::make_temp_dir();
    test::shell(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x768:rate=30 -frames:v 60 -threads 1 "
        "-c:v libx264 -qp 40 -bf 0 -refs 16 -pix_fmt yuv444p10le -f h264 " +
        folder + "deep.264");
    return pictures_of(test::bytes_of(test::read_file(folder + "deep.264")));
}

}  // namespace

void send_deep_h264_with_many_references(arena& field) {
    if (!field.size.build.emulator.empty()) {
        field.remark("skipped: the emulated victim has no FFmpeg");
        field.attack_begins();
        field.attackers_left();
        return;
    }
    const std::vector<bytes> pictures = deep_pictures_with_many_references();
    const std::string url = test::two_hosts::address_a() + ":6124";
    std::optional<listening_socket> listener(
        field.hosts.a.run([&] { return listening_socket(test::two_hosts::address_a(), 6124); }));
    field.receiving->hold_receiver(url);
    std::optional<connection> link = listener->accept(30s);
    if (!link) throw std::runtime_error("the victim's receiver did not connect");

    wire::video_info info{
        fourcc::H264, 640, 360, 30, 1, 16.0F / 9, wire::frame_format::progressive, wire::video_quality::high, 0, 0, 0};
    const auto send = [&](std::size_t index, int number) {
        info.timecode = number;
        const bool key = index == 0;
        const bytes frame =
            coded::compressed_frame(pictures[index], fourcc::H264, key, {}, static_cast<std::uint16_t>(number));
        if (!link->write(video_message(info, frame))) throw std::runtime_error("the victim's receiver stopped reading");
    };
    // The first picture loads FFmpeg, whoever sends it.
    send(0, 0);
    std::this_thread::sleep_for(1s);

    const std::optional<footprint> before = field.target().holds();
    if (!before) throw std::runtime_error("the victim died before the attack");
    field.attack_begins();
    const steady::time_point end = steady::now() + (field.size.is_short ? 2s : 10s);
    for (int number = 1; steady::now() < end; ++number) {
        send(static_cast<std::size_t>(number) % pictures.size(), number);
        std::this_thread::sleep_for(1000ms / 30);
    }
    std::size_t total = 0;
    for (const bytes& picture : pictures) total += picture.size();
    field.remark(std::to_string(total / pictures.size()) + " bytes a picture");
    link.reset();
    listener.reset();
    expect_memory_back_soon(field, *before);
    field.attackers_left();
}

void expect_memory_back_soon(arena& field, const footprint& before) {
    const steady::time_point left = steady::now();
    const double limit = before.resident_mib + std::max(before.resident_mib * 0.05, 4.0);
    std::optional<footprint> now;
    while ((now = field.target().holds()) && now->resident_mib > limit && steady::now() - left < 10 * longest_return)
        std::this_thread::sleep_for(20ms);
    if (!now) return;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - left);
    field.remark("memory back " + std::to_string(took.count()) + " ms after the peer left");
    field.expect(took <= longest_return, "memory not back within 2 s");
}

}  // namespace hostile
