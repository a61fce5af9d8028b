#include "bench/hostile/receiver_shares.h"

#include "bench/hostile/peers.h"
#include "core/fourcc.h"
#include "tests/support/hosts.h"
#include "tests/support/wait.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// The attacker's address, on the sending host beside the good sender's.
constexpr const char* attacker_address = "10.77.0.7";

/// Posing senders whose halves of pictures, held each in a share of its own, would make the process hold more than one
/// attacker may.
constexpr int posing_senders = 6;
constexpr std::uint16_t first_port = 6140;

/// A picture of 24 MiB, for half of which a receiver holds 16 MiB of room.
constexpr std::size_t picture_bytes = std::size_t{24} << 20;

std::chrono::seconds attack_time(const arena& field) { return field.size.is_short ? 3s : 10s; }

/// A stranger's resident memory counts as back when it is within this much of where it began, as the arena's rule has
/// it once the attackers have gone.
bool is_back(const footprint& now, const footprint& before) {
    return now.resident_mib <= before.resident_mib + std::max(before.resident_mib * 0.05, 4.0) &&
           now.threads <= before.threads;
}

long long milliseconds_since(steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
}

}  // namespace

void expect_pictures_in_time(arena& field) {
    std::int64_t lost = field.receiving->take_tally().lost;
    const steady::time_point started = steady::now();
    const bool came = test::eventually(
        [&] {
            const stream_tally now = field.receiving->take_tally();
            lost += now.lost;
            return now.frames > 0;
        },
        serving_time * 5);
    const long long taken = milliseconds_since(started);
    field.remark("a picture " + (came ? "after " + std::to_string(taken) + " ms" : "never"));
    field.expect(came, "the good receiver got no picture");
    field.expect(lost == 0 || field.size.is_short, "lost frames");
    // A busy machine may be slow of its own accord; the short form only tells.
    field.expect(taken <= std::chrono::milliseconds(serving_time).count() || field.size.is_short,
                 "the good receiver's picture came late");
}

return_watch::return_watch(arena& field) {
    const std::optional<footprint> now = field.target().holds();
    if (!now) throw std::runtime_error("the victim died before the attack");
    before_ = *now;
}

void return_watch::expect_back(arena& field) const {
    const steady::time_point left = steady::now();
    const bool came_back = test::eventually(
        [&] {
            const std::optional<footprint> now = field.target().holds();
            return !now || is_back(*now, before_);
        },
        returning_time * 5);
    const long long taken = milliseconds_since(left);
    field.remark(came_back ? "back after " + std::to_string(taken) + " ms" : "not back after 10 s");
    field.expect(taken <= std::chrono::milliseconds(returning_time).count() || field.size.is_short, "came back late");
}

void hold_halves_of_pictures(arena& field) {
    field.hosts.a.shell(std::string("ip address add ") + attacker_address + "/24 dev eth0");
    std::vector<listening_socket> listeners;
    field.hosts.a.run([&] {
        for (int i = 0; i < posing_senders; ++i) listeners.emplace_back(attacker_address, first_port + i);
    });
    for (int i = 0; i < posing_senders; ++i)
        field.receiving->hold_receiver(std::string(attacker_address) + ':' + std::to_string(first_port + i));

    const wire::video_info info{
        fourcc::VRQ2, 640, 360, 30, 1, 16.0F / 9, wire::frame_format::progressive, wire::video_quality::high, 0, 0, 0};
    const bytes whole = video_message(info, bytes(picture_bytes, 0));
    const std::span half(whole.data(), whole.size() / 2);

    field.await_steady_threads();
    const return_watch watch(field);
    field.attack_begins();
    // Every receiver that comes, and comes again once its link has ended, gets the same.
    std::vector<connection> links;
    int written = 0;
    bool pictures_checked = false;
    for (const steady::time_point end = steady::now() + attack_time(field); steady::now() < end;) {
        for (const listening_socket& each : listeners)
            if (std::optional<connection> link = each.accept(10ms); link && link->write(half, 2s)) {
                links.push_back(std::move(*link));
                ++written;
            }
        if (!std::exchange(pictures_checked, true)) expect_pictures_in_time(field);
    }
    field.remark(std::to_string(written) + " halves written");
    links.clear();
    listeners.clear();
    watch.expect_back(field);
    field.attackers_left();
}

}  // namespace hostile
