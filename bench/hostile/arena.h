#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/hostile/victim.h"

namespace hostile {

/// How big and how long the cases are, and which build the victims come from.
struct form {
    victim_build build;
    bool is_short = false;
};

enum class aimed_at { sender, receiver };

/// A good stream of numbered pictures from host a to host b, both ends in processes of their own. One end is the
/// victim: the attackers aim at it, and the checks watch it. The case calls `attack_begins` once it has set up
/// whatever the attack needs, and `attackers_left` once its attackers have closed their sockets.
class arena {
public:
    /// The bounds of the process that an attack may reach.
    static constexpr double max_growth_one_mib = 64, max_growth_many_mib = 256;
    static constexpr std::int64_t max_extra_threads = 16;

    /// `sender_json` is the good sender's configuration.
    arena(aimed_at target, const form& size, int attackers, const std::string& sender_json = {},
          const test::environment& victim_variables = {});
    arena(const arena&) = delete;
    arena& operator=(const arena&) = delete;
    ~arena();

    victim& target() { return target_ == aimed_at::sender ? *sending : *receiving; }
    const test::host& target_host() const { return target_ == aimed_at::sender ? hosts.a : hosts.b; }
    /// Where the attackers of a receiver pose as senders, and those of a sender connect.
    std::string url_of_good_sender() const { return test::two_hosts::address_a() + ':' + std::to_string(port); }

    /// Until the victim's threads have stayed one count for a while: receivers that a case made still start theirs, and
    /// under an emulator that takes long enough for "before" to miss some.
    void await_steady_threads();

    void attack_begins();
    /// With `heals`, the attackers wrote into the good stream itself: it may lose frames while they are there, and
    /// must be whole again soon after they left: half a second of frames in a row, all sent after they left. From then
    /// on every frame counts. The short form checks neither loss nor time, which a busy machine could fail, only that
    /// the stream comes back.
    void attackers_left(bool heals = false);

    void expect(bool holds, const std::string& otherwise);
    void remark(const std::string& text) { remarks_ += (remarks_.empty() ? "" : "; ") + text; }

    /// Prints the case's row and ends the processes. Whether every check held.
    bool finish(std::string_view name);

    test::two_hosts hosts{1};
    std::optional<victim> sending, receiving;
    std::uint16_t port = 0;
    const form size;

private:
    void await_frames(int count, std::chrono::seconds limit);
    void watch(const std::stop_token& stop);
    void settle();

    const aimed_at target_;
    const int attackers_;

    std::optional<footprint> before_, after_;
    std::mutex mutex_;  // guards the peak
    footprint peak_;
    std::atomic<bool> died_ = false;
    std::jthread watcher_;

    stream_tally tally_;
    std::string remarks_;
    bool passed_ = true;
};

}  // namespace hostile
