#include "bench/hostile/arena.h"

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <utility>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// How close to where it began a process must come once the attackers have gone: a few per cent, and never less than
/// what the allocator may keep of freed memory for itself.
constexpr double back_within = 0.05, back_within_mib = 4;

/// How long a process may take to give back what an attack made it hold.
constexpr std::chrono::seconds settling_time{30};

/// How soon a stream that attackers wrote into must be whole again once they have gone.
constexpr std::chrono::seconds healing_time{5};

constexpr auto sampling_period = 20ms;

std::string mib(double value) { return std::to_string(std::lround(value)); }

/// The peer of the victim runs natively and without limits: only the victim is measured.
victim_build native_build() {
    victim_build build;
    build.program = std::filesystem::read_symlink("/proc/self/exe");
    return build;
}

}  // namespace

arena::arena(aimed_at target, const form& chosen, int attackers, const std::string& sender_json,
             const test::environment& victim_variables)
    : size(chosen), target_(target), attackers_(attackers) {
    const bool sends = target == aimed_at::sender;
    sending.emplace(hosts.a, sends ? size.build : native_build(), sends ? victim_variables : test::environment{});
    receiving.emplace(hosts.b, sends ? native_build() : size.build, sends ? test::environment{} : victim_variables);
    port = sending->send("good", sender_json);
    receiving->receive(url_of_good_sender());
    await_frames(15, 60s);
}

arena::~arena() { watcher_ = {}; }

void arena::await_frames(int count, std::chrono::seconds limit) {
    std::int64_t seen = 0;
    const bool came = test::eventually(
        [&] {
            const stream_tally now = receiving->take_tally();
            tally_.lost += now.lost + now.lost_healing;  // a stream that never healed loses them all
            tally_.frames += now.frames;
            seen += now.frames;
            return seen >= count;
        },
        limit);
    if (!came) throw std::runtime_error("the good stream did not come");
}

void arena::await_steady_threads() {
    constexpr int samples_alike = 5;  // a sampling period apart
    const steady::time_point deadline = steady::now() + std::chrono::seconds(10);
    std::int64_t last = -1;
    for (int alike = 0; alike < samples_alike && steady::now() < deadline;
         std::this_thread::sleep_for(sampling_period)) {
        const std::optional<footprint> now = target().holds();
        if (!now) return;
        alike = now->threads == std::exchange(last, now->threads) ? alike + 1 : 0;
    }
}

void arena::attack_begins() {
    receiving->take_tally();
    tally_ = {};
    before_ = target().holds();
    if (!before_) throw std::runtime_error("the victim died before the attack");
    peak_ = *before_;
    watcher_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
}

void arena::watch(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        const std::optional<footprint> now = target().holds();
        if (!now) {
            died_ = true;
            return;
        }
        {
            const std::scoped_lock lock(mutex_);
            peak_.resident_mib = std::max(peak_.resident_mib, now->resident_mib);
            peak_.host_resident_mib = std::max(peak_.host_resident_mib, now->host_resident_mib);
            peak_.threads = std::max(peak_.threads, now->threads);
        }
        std::this_thread::sleep_for(sampling_period);
    }
}

void arena::attackers_left(bool heals) {
    if (died_) return;
    if (heals) {
        const steady::time_point left = steady::now();
        receiving->heal_after(sending->newest_sent());
        std::int64_t lost_before = 0;
        stream_tally now;
        const bool came_back = test::eventually(
            [&] {
                now = receiving->take_tally();
                lost_before += now.lost_healing;
                return now.is_whole;
            },
            healing_time);
        if (came_back)
            remark("whole again after " + std::to_string((steady::now() - left) / 1ms) + " ms");
        else if (size.is_short)
            remark("not whole again after " + std::to_string(healing_time.count()) + " s");
        expect(came_back || size.is_short, "the stream did not come back");
        if (lost_before != 0) remark(std::to_string(lost_before) + " lost while attacked or healing");
        // What it lost once whole again counts.
        tally_ = {.frames = now.frames, .lost = now.lost};
    }
    settle();
    if (died_) return;
    try {
        await_frames(15, 30s);
    } catch (const std::exception& error) {
        expect(false, error.what());
    }
}

void arena::settle() {
    const double limit = before_->resident_mib + std::max(before_->resident_mib * back_within, back_within_mib);
    (void)test::eventually(
        [&] {
            after_ = target().holds();
            return !after_ || (after_->resident_mib <= limit && after_->threads <= before_->threads);
        },
        settling_time);
    if (!after_) return;
    expect(after_->resident_mib <= limit, "memory stays");
    expect(after_->threads <= before_->threads, "threads stay");
}

void arena::expect(bool holds, const std::string& otherwise) {
    if (holds) return;
    passed_ = false;
    remark("**" + otherwise + "**");
}

bool arena::finish(std::string_view name) {
    watcher_ = {};
    const bool alive = !died_ && target().holds();
    if (!alive) expect(false, "killed");
    if (before_) {
        const double bound = attackers_ > 1 ? max_growth_many_mib : max_growth_one_mib;
        expect(peak_.resident_mib - before_->resident_mib <= bound, "more than " + mib(bound) + " MiB");
        expect(peak_.threads - before_->threads <= max_extra_threads, "too many threads");
    }
    if (alive) {
        try {
            const stream_tally rest = receiving->take_tally();
            tally_.frames += rest.frames;
            tally_.lost += rest.lost + rest.lost_healing;
        } catch (const std::exception& error) {
            expect(false, error.what());
        }
    }
    // A busy machine loses frames of its own accord; the short form only tells of them.
    if (tally_.lost != 0 && size.is_short) remark(std::to_string(tally_.lost) + " frames lost");
    expect(tally_.lost == 0 || size.is_short, "lost frames");

    // Under an emulator the bounds hold for the process's own memory; the emulator's is shown beside it.
    if (before_ && after_ && !size.build.emulator.empty())
        remark("with the emulator " + mib(before_->host_resident_mib) + " / " + mib(peak_.host_resident_mib) + " / " +
               mib(after_->host_resident_mib) + " MiB");
    const auto shown = [](const std::optional<footprint>& at) {
        if (!at) return std::pair<std::string, std::string>("-", "-");
        return std::pair(mib(at->resident_mib), std::to_string(at->threads));
    };
    const auto [memory_before, threads_before] = shown(before_);
    const auto [memory_peak, threads_peak] = shown(before_ ? std::optional(peak_) : std::nullopt);
    const auto [memory_after, threads_after] = shown(after_);
    std::cout << "| " << name << " | " << attackers_ << " | " << memory_before << " | " << memory_peak << " | "
              << memory_after << " | " << threads_before << " / " << threads_peak << " / " << threads_after << " | "
              << tally_.frames << " | " << tally_.lost << " | " << (passed_ ? "passed" : "**failed**") << " | "
              << remarks_ << " |" << std::endl;
    return passed_;
}

}  // namespace hostile
