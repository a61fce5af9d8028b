#pragma once

#include "bench/hostile/arena.h"

// Attacks on the pictures that FFmpeg keeps of a posing sender's stream, and how soon they go back.
namespace hostile {

/// Video messages of 640x360 that carry H.264 of 1280x768 in 4:4:4 at 10 bits, which keeps sixteen references, thirty
/// a second.
void send_deep_h264_with_many_references(arena& field);

/// Once the attackers have gone: waits until the victim holds no more than before the attack, as the arena judges it,
/// and tells how long that took. Fails beyond 2 s.
void expect_memory_back_soon(arena& field, const footprint& before);

}  // namespace hostile
