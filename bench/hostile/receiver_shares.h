#pragma once

#include <chrono>

#include "bench/hostile/arena.h"

// Attacks from one address of the sending host's, beside the good sender's, on what a receiving process holds of the
// senders that its receivers read: the messages being read and those that wait to be decoded.
namespace hostile {

/// Posing senders on many ports of one address of their own, each of which writes half of a large picture to every
/// receiver of the victim's that comes.
void hold_halves_of_pictures(arena& field);

/// How soon the good receiver, whose sender is at the other address, must get a picture while attackers are there, and
/// how soon the victim must hold no more than before once they have gone.
inline constexpr std::chrono::seconds serving_time{2}, returning_time{2};

/// Checks that the good receiver gets a picture within `serving_time` of now, and loses none meanwhile. A new receiver
/// would do, but its own threads would count as the attackers'. The pictures that it counts are not in the case's row.
void expect_pictures_in_time(arena& field);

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
