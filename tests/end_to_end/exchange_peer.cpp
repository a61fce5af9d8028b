// One end of check-exchange. Two receivers tell the sender a digest of each frame as they decoded it, and the sender
// compares them.
//
// usage: exchange_peer send|receive NAME
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <random>
#include <span>
#include <sstream>

#include "tests/end_to_end/fixtures.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

void require(bool holds, const std::string& failure) {
    if (!holds) throw std::runtime_error(failure);
}

/// Every other picture is noise, which reaches all of the codec.
bool is_noise(std::int64_t number) { return number % 2 == 1; }

std::string numbered_text(std::int64_t number) { return "<frame number=\"" + std::to_string(number) + "\"/>"; }

void send_frames(const sender& source, std::int64_t number) {
    numbered_picture picture(number, 328, 180);
    const QELlib_video_frame_v2_t& video = picture.record();
    if (is_noise(number)) std::generate_n(video.data, video.line_stride * video.height, std::minstd_rand(number));
    source.send(video);
    source.send(numbered_sound(number).record());
    source.send(numbered_text(number), number);
}

void send_and_compare(const std::string& name) {
    constexpr int reports_per_round = 6, enough = 3;
    const sender source(name);
    std::map<std::pair<std::string, std::int64_t>, std::string> digests;
    std::map<std::string, int> agreed{{"picture", 0}, {"noise", 0}, {"sound", 0}, {"text", 0}};
    std::int64_t next = 0;

    const bool done = eventually([&] {
        send_frames(source, next++);
        for (int i = 0; i < reports_per_round; ++i) {
            const auto report = source.metadata(200ms);
            if (!report) break;
            std::string tag, kind, digest;
            std::int64_t number = 0;
            if (!(std::istringstream(*report) >> tag >> kind >> number >> digest)) continue;
            const auto [known, is_first] = digests.try_emplace({kind, number}, digest);
            require(known->second == digest, "the receivers differ: " + *report);
            if (!is_first) ++agreed.at(kind);
        }
        return std::ranges::all_of(agreed, [](const auto& kind) { return kind.second >= enough; });
    });
    require(done, "too few frames reached both receivers");
    require(eventually([&] {
                source.send("<end/>");
                source.metadata(100ms);
                return QELlib_send_get_no_connections(source, 0) == 0;
            }),
            "the receivers did not leave");
}

void report(const receiver& monitor, const std::string& kind, std::int64_t number,
            std::span<const std::uint8_t> bytes = {}) {
    std::uint64_t digest = 0;
    for (const std::uint8_t byte : bytes) digest = digest * 1099511628211 + byte;
    monitor.send("<got> " + kind + ' ' + std::to_string(number) + ' ' + std::to_string(digest) + " </got>");
}

void receive_and_report(const std::string& name) {
    const receiver monitor({.source_name = "EXCHANGE (" + name + ')'});
    const bool ended = eventually([&] {
        while (const auto frame = monitor.try_video()) {
            const bool noise = is_noise(frame->timecode);
            require(noise || numbered_picture::is_shown_by(*frame), "a wrong picture");
            report(monitor, noise ? "noise" : "picture", frame->timecode,
                   {frame->data, static_cast<std::size_t>(frame->line_stride * frame->height)});
        }
        while (const auto frame = monitor.try_audio()) {
            require(numbered_sound::is_held_by(*frame), "a wrong sound");
            report(monitor, "sound", frame->timecode, {frame->data, frame->sample_count * sizeof(float)});
        }
        while (const auto frame = monitor.try_metadata()) {
            if (frame->data == numbered_text(frame->timecode)) report(monitor, "text", frame->timecode);
            if (frame->data == std::string_view("<end/>")) return true;
        }
        return false;
    });
    require(ended, "the sender did not finish");
}

}  // namespace

// The library leaves QUIC off where the kernel does not know UDP_SEGMENT, and qemu does not pass that question on.
extern "C" [[gnu::visibility("default")]] int getsockopt(int socket, int level, int option, void* value,
                                                         socklen_t* size) noexcept {
    if (level == IPPROTO_UDP && option == UDP_SEGMENT) return 0;
    return static_cast<int>(::syscall(SYS_getsockopt, socket, level, option, value, size));
}

int main(int argc, char** argv) try {
    require(argc == 3, "usage: exchange_peer send|receive NAME");
    (argv[1] == std::string_view("send") ? send_and_compare : receive_and_report)(argv[2]);
} catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
}
