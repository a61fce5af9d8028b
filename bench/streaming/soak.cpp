/*
 * Inflicts one fault at a time on a live stream and judges whether the stream comes through.
 * `soak` looks up the transport and hands each selected entry of the table to `survives`, which
 * builds a fresh trial, lets the fault act on it and prints a row. Faults report through the
 * trial: a failed `expect` is noted and the fault goes on, while an exception, such as a recovery
 * that does not come, ends it early and counts as a failure too. A `form` scales the same faults
 * to a long or a short run.
 */
#include <functional>
#include <iostream>

#include "bench/streaming/modes.h"
#include "bench/streaming/trial.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using std::this_thread::sleep_for;

struct form {
    video_mode mode;
    std::chrono::seconds fault_length;
    int rounds;
    bool needs_idle_machine;  // a busy one loses frames and connections of its own accord
};

constexpr form full_form{mode_1080p60, 20s, 1000, true}, short_form{mode_360p30, 1s, 10, false};
constexpr std::chrono::minutes steady_length{10};

// In the short form any number of lost frames passes, since a busy machine may lose some by
// itself.
void expect_no_loss(trial& stream, const form& size) {
    const std::int64_t lost = stream.count().lost;
    stream.expect(lost == 0 || !size.needs_idle_machine, "lost frames");
}

/// Both hosts drop the incoming packets that the nftables expression matches.
void drop_packets(trial& stream, const std::string& which, std::chrono::seconds length) {
    // Both sides get the rule, so replies suffer as much as pictures do. With an empty `which` the
    // rule has no condition beyond the interface and drops everything that comes in on eth0, which
    // is how the partitions are made.
    for (const test::host* side : {&stream.hosts.a, &stream.hosts.b})
        side->shell(
            "nft 'add table ip faults; add chain ip faults in { type filter hook input priority 0; };"
            "add rule ip faults in iifname eth0 " +
            which + " drop'");
    sleep_for(length);
    // Deleting the table takes its chain and rule along, so the next fault can add them anew.
    for (const test::host* side : {&stream.hosts.a, &stream.hosts.b}) side->shell("nft delete table ip faults");
    stream.await_recovery();
}

/// A reliable transport loses nothing, unless an overload rule dropped the frames: a retransmission that is lost in
/// turn can stall a connection for longer than the sender's queue lasts. The rule shows among the remarks.
void lose_1_percent(trial& stream, const form& size) {
    // The generator yields 0 to 99, so "< 1" matches one packet in a hundred.
    drop_packets(stream, "numgen random mod 100 < 1", size.fault_length);
    // Over plain UDP lost packets may cost frames, so there only the recovery is asked for.
    if (!stream.via.is_reliable) return;
    if (stream.count().lost != 0 && stream.overload_rule_lines() != 0)
        stream.remark("lost frames by an overload rule");
    else
        expect_no_loss(stream, size);
}

void lose_5_percent(trial& stream, const form& size) {
    drop_packets(stream, "numgen random mod 100 < 5", size.fault_length);
}

void partition_briefly(trial& stream, const form&) { drop_packets(stream, "", 1s); }

/// Longer than the sender waits for an acknowledgement.
void partition_for_long(trial& stream, const form& size) { drop_packets(stream, "", size.fault_length); }

/// The stream takes about one bit a pixel, and the link has a third of that.
void slow_the_link(trial& stream, const form& size) {
    // 1080p60 gives 1920 * 1080 * 60 / 3 = 41,472,000, which tc reads as bits a second. Only what
    // host A sends is slowed.
    const int bits = stream.mode.width * stream.mode.height * stream.mode.frame_rate / 3;
    stream.hosts.a.shell("tc qdisc add dev eth0 root tbf burst 16kb latency 50ms rate " + std::to_string(bits));
    sleep_for(size.fault_length);
    stream.hosts.a.shell("tc qdisc del dev eth0 root");
    stream.await_recovery();
}

void kill_the_sender(trial& stream, const form&) {
    // What the old process has counted goes with it, so it is collected first.
    stream.count();
    stream.respawn_sender();
    stream.start_sender();
    stream.await_recovery();
}

void kill_the_receiver(trial& stream, const form&) {
    // As above, the old receiver's counts must be fetched before it is replaced.
    stream.count();
    stream.respawn_receiver();
    stream.start_receiver();
    stream.await_recovery();
}

// A receiver that freezes must not disturb the main one. The signal halts the process without
// closing its connections. Its counts go to `seen` and not to the trial, so the frames it misses
// while halted are not held against the stream.
void stop_another_receiver(trial& stream, const form& size) {
    application other(stream.hosts.b, stream.mode);
    tally seen;
    const auto await_other = [&] {
        // One more second of pictures than so far, which is 60 at 1080p60. Taking a tally empties
        // it, so `seen` has to add them up.
        const std::int64_t wanted = seen.frames + stream.mode.frame_rate;
        stream.expect(test::eventually([&] { return seen += other.take_tally(), seen.frames >= wanted; }),
                      "the other receiver gets nothing");
    };
    stream.connect(other);
    await_other();
    other.process().signal(SIGSTOP);
    sleep_for(size.fault_length);
    other.process().signal(SIGCONT);
    await_other();
    stream.expect(seen.corrupt == 0 && seen.reordered == 0, "the other receiver got bad frames");
    expect_no_loss(stream, size);
}

/// Every round connects a new receiver. Every other one does so to a new sender, after the old one went first.
void create_and_destroy(trial& stream, const form& size) {
    // The receivers here connect by address, so the port must be read again whenever the sender is
    // a new one.
    std::string port = stream.sender->port();
    for (int round = 0; round < size.rounds; ++round) {
        if (round % 2 == 1) {
            stream.sender->clear();
            stream.receiver->clear();
            stream.start_sender();
            port = stream.sender->port();
        }
        stream.receiver->clear();
        stream.receiver->receive(test::two_hosts::address_a() + ':' + port);
        stream.await_frames(1);
    }
    // The later comparison with the baseline needs a stream set up as the baseline's was, by
    // `start_receiver`, and not one made by address.
    stream.receiver->clear();
    stream.start_receiver();
    stream.await_frames(1);
}

void stream_steadily(trial& stream, const form& size) {
    constexpr double max_growth_mib = 48;  // the pictures of a queue that was full once
    const auto resident = [&] { return stream.sender->used().resident_mib + stream.receiver->used().resident_mib; };
    sleep_for(1min);
    // What the first minute adds is taken as settling; growth is measured over the nine that
    // follow.
    const double settled = resident();
    sleep_for(steady_length - 1min);
    const double growth = resident() - settled;
    stream.remark("resident memory grew by " + std::to_string(std::lround(growth)) + " MiB");
    stream.expect(growth <= max_growth_mib, "memory grows");
    stream.await_frames(1);
    expect_no_loss(stream, size);
}

struct fault {
    std::string_view name;
    void (*inflict)(trial&, const form&);
    // False where the short form has no use for the fault: with a fault length of 1 s the long
    // partition would be the same as the brief one, and the steady run takes ten minutes in any
    // form.
    bool is_in_short_form = true;
};

constexpr fault faults[] = {
    {"fault: 1 % loss", lose_1_percent},
    {"fault: 5 % loss", lose_5_percent},
    {"fault: slow link", slow_the_link},
    {"fault: brief partition", partition_briefly},
    {"fault: long partition", partition_for_long, false},
    {"fault: sender killed", kill_the_sender},
    {"fault: receiver killed", kill_the_receiver},
    {"fault: another receiver stopped", stop_another_receiver},
    {"rounds of create and destroy", create_and_destroy},
    {"steady for ten minutes", stream_steadily, false},
};

bool survives(const fault& inflicted, const transport& via, const form& size) {
    trial stream(via, size.mode);
    try {
        inflicted.inflict(stream, size);
        // This must come before `finish`, which clears both streams.
        if (size.needs_idle_machine) stream.expect_streaming_as_before();
        stream.finish();
    } catch (const std::exception& error) {
        // The rest of the trial is skipped, but the row is still printed with what was counted
        // until then.
        stream.expect(false, error.what());
    }
    const tally& total = stream.total();
    std::cout << "| " << inflicted.name << " | " << via.logged_as << " | " << total.frames << " | " << total.lost
              << " | " << (stream.has_passed() ? "passed" : "**failed**") << " | " << stream.remarks() << " |"
              << std::endl;
    return stream.has_passed();
}

}  // namespace

bool soak(std::string_view transport_label, std::string_view filter, bool is_short) {
    const auto via = std::ranges::find(all_transports, transport_label, &transport::label);
    if (via == all_transports.end()) throw std::invalid_argument("no such transport");
    bool passed = true;
    // The result is gathered without short-circuiting, so a failed fault does not keep the later
    // ones from running.
    for (const fault& each : faults)
        if (each.name.find(filter) != std::string_view::npos && (each.is_in_short_form || !is_short))
            passed &= survives(each, *via, is_short ? short_form : full_form);
    return passed;
}

}  // namespace bench
