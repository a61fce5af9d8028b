#pragma once

#include <chrono>

#include "bench/hostile/arena.h"

// Attacks from one address of the sending host's, beside the good sender's, on what a receiving process holds of the
// senders that its receivers read: the messages being read and those that wait to be decoded.
namespace hostile {

/// Posing senders on many ports of one address of their own, each of which writes half of a large picture to every
/// receiver of the victim's that comes.
void hold_halves_of_pictures(arena& field);

/// How soon a receiver of the good sender, at the other address, must get a picture while attackers are there, and how
/// soon the victim must hold no more than before once they have gone.
inline constexpr std::chrono::seconds serving_time{2}, returning_time{2};

/// Checks that a receiver of the good sender that starts now gets a picture within `serving_time`.
void expect_newcomer_in_time(arena& field);

/// What the victim held before the attack, to check that it comes back within `returning_time` of the attackers'
/// leaving.
class return_watch {
public:
    explicit return_watch(arena& field);

    /// Call once the attackers have closed their sockets, before `arena::attackers_left`.
    void expect_back(arena& field) const;

private:
    footprint before_;
};

}  // namespace hostile
