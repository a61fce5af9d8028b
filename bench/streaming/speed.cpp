/*
 * Times live streams and prints the results as rows beside their targets. `measure_speed` picks
 * the cases by name, and all but the idle one go through `run`, which starts both ends, lets them
 * settle, empties their counters, waits out the measured time and works out the figures. The
 * noisier case also times a JPEG codec on the same machine as a yardstick. `measure_idle` makes
 * its own processes and compares their processor time before and after a wait.
 */
#include <ctime>
#include <functional>
#include <limits>

#include "bench/jpeg_peer.h"
#include "bench/streaming/application.h"
#include "bench/streaming/modes.h"
#include "bench/streaming/transport.h"
#include "bench/table.h"
#include "tests/support/avahi_daemon.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using test::two_hosts;

constexpr std::chrono::seconds warm_up{2}, usual_length{20}, idle_length{10};

// A case names only what differs from these defaults: one 1080p60 stream to one receiver on the
// same host, for 20 seconds.
struct load {
    video_mode mode = mode_1080p60;
    const transport* between_hosts = nullptr;  // null puts both ends on one host
    int sources = 1;
    int receivers_each = 1;
    std::int32_t color_format = QELlib_recv_color_format_native;
    std::chrono::seconds length = usual_length;
};

struct figures {
    double dropped;  // frames that were due and did not arrive intact
    latency delay;
    usage sender, receiver;
    double cpu_ms_per_frame;  // of both ends, for each frame that arrived
};

figures run(const std::string& name, const load& wanted) {
    // Declared before the applications, so that it is destroyed after them.
    const two_hosts hosts;
    application sending(hosts.a, wanted.mode), receiving(wanted.between_hosts ? hosts.b : hosts.a, wanted.mode);
    for (int source = 0; source < wanted.sources; ++source) {
        sending.send(std::to_string(source), wanted.between_hosts ? wanted.between_hosts->sender_configuration : "");
        // The port is asked for right after each `send`, so that the receivers made next belong to
        // this source.
        const std::string url = two_hosts::address_a() + ':' + sending.port();
        for (int i = 0; i < wanted.receivers_each; ++i) receiving.receive(url, {}, wanted.color_format);
    }
    std::this_thread::sleep_for(warm_up);
    const usage sender_before = sending.used(), receiver_before = receiving.used();
    // The results are thrown away. Taking them empties the counters, so frames lost while the
    // streams were starting do not count.
    sending.take_tally();
    receiving.take_tally();
    receiving.take_latency();

    std::this_thread::sleep_for(wanted.length);
    const tally sent = sending.take_tally(), got = receiving.take_tally();
    const std::int64_t streams = wanted.sources * wanted.receivers_each;
    // A stream that stalls leaves no gap in its numbers. A few frames are always on their way.
    const std::int64_t never_came = streams * (wanted.mode.frame_rate * wanted.length.count() - 3) - got.frames;
    // A gap can show in both counts, so the larger is taken and not the sum. One 1080p60 stream
    // over 20 s should bring at least 60 * 20 - 3 = 1197 frames; if 1190 came without a gap, 7 are
    // missing. A skipped picture reaches none of its source's receivers, so it counts once for
    // each of them.
    const std::int64_t missing = std::max(got.lost + sent.skipped * wanted.receivers_each, never_came);
    const usage sender_after = sending.used(), receiver_after = receiving.used();
    const double cpu_seconds =
        sender_after.cpu_seconds - sender_before.cpu_seconds + receiver_after.cpu_seconds - receiver_before.cpu_seconds;
    // The usage is stored as read at the end, so its `cpu_seconds` has meaning only as a
    // difference from the reading before. If both ends together took 2.4 s for 1200 frames, a
    // frame cost 2 ms.
    const figures result{static_cast<double>(missing + got.corrupt + got.reordered), receiving.take_latency(),
                         sender_after, receiver_after,
                         got.frames == 0 ? 0 : 1000 * cpu_seconds / static_cast<double>(got.frames)};

    const double seconds = static_cast<double>(wanted.length.count());
    std::printf(
        "%s: %jd frames, %jd lost, %jd skipped by the source, %jd corrupt; median %.2f ms, 99th percentile "
        "%.2f ms; sender %.2f cores, %.0f MiB; receiver %.2f cores, %.0f MiB\n",
        name.c_str(), std::intmax_t{got.frames}, std::intmax_t{got.lost}, std::intmax_t{sent.skipped},
        std::intmax_t{got.corrupt}, result.delay.median, result.delay.percentile_99,
        (result.sender.cpu_seconds - sender_before.cpu_seconds) / seconds, result.sender.peak_resident_mib,
        (result.receiver.cpu_seconds - receiver_before.cpu_seconds) / seconds, result.receiver.peak_resident_mib);
    // Thrown only after the line above is printed, so the counts are there to look at. Without
    // frames the latencies would mean nothing.
    if (got.frames == 0) throw std::runtime_error(name + ": no frame came");
    return result;
}

void measure_same_host(const std::string& name) {
    const figures result = run(name, {});
    print_row(name + ", median latency", result.delay.median, bound::at_most, 3, "ms");
    print_row(name + ", 99th percentile", result.delay.percentile_99, bound::at_most, 8, "ms");
}

/// What libjpeg-turbo at quality 80 takes to code the picture of `mode` both ways, at best, in milliseconds of
/// processor time: a frame sent and received should cost no more.
double jpeg_both_ways_ms(const video_mode& mode) {
    constexpr int quality = 80, rounds = 30;
    const std::vector<std::uint8_t> planes = planar_422(noisy_photograph(1, mode.picture_noise));
    std::vector<std::uint8_t> frame(planes.size()), decoded(planes.size());
    jpeg_peer peer;
    // The best round counts, as it is the one least disturbed by cold caches and other processes.
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        // The clock of the thread leaves out the time in which it was not running.
        timespec start, end;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        // `encode` returns how many bytes it wrote, and only those are handed on to be decoded.
        peer.decode(std::span(frame).first(peer.encode(planes, quality, frame)), decoded);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        // The difference in nanoseconds may be negative, and the sum is still right: from 1.9 s to
        // 2.1 s it is 1000 - 800 = 200 ms.
        best = std::min(best, 1e3 * static_cast<double>(end.tv_sec - start.tv_sec) +
                                  static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6);
    }
    return best;
}

void measure_noisier_picture(const std::string& name) {
    const figures result = run(name, {.mode = mode_1080p60_noisier});
    const double jpeg_ms = jpeg_both_ways_ms(mode_1080p60_noisier);
    std::printf("%s: %.2f ms of processor time a frame, libjpeg-turbo both ways %.2f ms\n", name.c_str(),
                result.cpu_ms_per_frame, jpeg_ms);
    // The limit is a ratio to work done on the same machine, so it depends less on the speed of
    // the processor than one in milliseconds would.
    print_row(name + ", CPU of a frame sent and received", result.cpu_ms_per_frame / jpeg_ms, bound::at_most, 1,
              "x libjpeg-turbo both ways");
}

void measure_two_hosts(const std::string& name) {
    const figures result = run(name, {.between_hosts = &quic});
    print_row(name + ", median latency", result.delay.median, bound::at_most, 6, "ms");
    print_row(name + ", peak resident, sender", result.sender.peak_resident_mib, bound::at_most, 64, "MiB");
    print_row(name + ", peak resident, receiver", result.receiver.peak_resident_mib, bound::at_most, 96, "MiB");
}

// Makes a case out of a load. The load is captured by value, because the returned function is
// called after this one has ended.
auto drops_under(load wanted) {
    return
        [wanted](const std::string& name) { print_row(name, run(name, wanted).dropped, bound::at_most, 0, "dropped"); };
}

/// The receiver is connected to the sender, and the finder lists it.
void measure_idle(const std::string& name) {
    const test::two_avahi_hosts hosts;
    application sender(hosts.a, mode_360p30), receiver(hosts.b, mode_360p30), finder(hosts.a, mode_360p30);
    application abandoned(hosts.b, mode_360p30);
    sender.hold_sender("idle");
    receiver.hold_receiver(two_hosts::address_a() + ":5961");
    finder.hold_finder();
    // No sender is started for this port, so the receiver goes on without one.
    abandoned.hold_receiver(two_hosts::address_a() + ":5999");
    std::this_thread::sleep_for(warm_up);

    struct row {
        const char* what;
        application& process;
        double target_percent;
        // Read when the row is made, so the rows must be built after the warm-up and right before
        // the wait.
        double cpu_before = process.used().cpu_seconds;
    };
    const row rows[] = {{"sender", sender, 1},
                        {"receiver", receiver, 1},
                        {"finder", finder, 1},
                        {"receiver whose sender is down", abandoned, 3}};
    std::this_thread::sleep_for(idle_length);
    // Processor time of 0.2 s over the 10 s is 2 %: within the limit of the abandoned receiver,
    // but too much for the others.
    for (const row& each : rows)
        print_row(name + ' ' + each.what,
                  100 * (each.process.used().cpu_seconds - each.cpu_before) / idle_length.count(), bound::at_most,
                  each.target_percent, "% of a core");
}

}  // namespace

void measure_speed(std::string_view filter) {
    const std::pair<std::string, std::function<void(const std::string&)>> cases[] = {
        {"1080p60 on one host", measure_same_host},
        {"1080p60 of a noisier picture on one host", measure_noisier_picture},
        {"1080p60 over QUIC", measure_two_hosts},
        {"2160p60 over QUIC, 60 s", drops_under({.mode = mode_2160p60, .between_hosts = &quic, .length = 60s})},
        {"2160p60 over multi-TCP, 60 s",
         drops_under({.mode = mode_2160p60, .between_hosts = &multi_tcp, .length = 60s})},
        {"8 streams of 1080p60 over QUIC", drops_under({.between_hosts = &quic, .sources = 8})},
        {"32 pass-through receivers of 1080p60 over QUIC",
         drops_under(
             {.between_hosts = &quic, .receivers_each = 32, .color_format = QELlib_recv_color_format_passthrough_300})},
        {"idle", measure_idle},
    };
    // An empty filter is found in every name, so it selects all cases. Nothing is started for a
    // case until it is called here.
    for (const auto& [name, measure] : cases)
        if (name.find(filter) != std::string::npos) measure(name);
}

}  // namespace bench
