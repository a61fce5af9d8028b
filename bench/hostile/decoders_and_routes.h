#pragma once

#include "bench/hostile/arena.h"

// Attacks on what a receiver does with a posing sender's word: decode its frames with FFmpeg, and follow its routes.
namespace hostile {

/// Video messages of 640x360 whose H.264 key frames describe 15360x15360, two a second.
void send_huge_h264_parameter_sets(arena& field);

/// Noise behind an H.264 parameter set of 8192x8192, ten frames a second.
void send_noise_behind_h264_parameter_sets(arena& field);

/// Video messages of 640x360 whose HEVC key frames of 8192x4320 take a few hundred bytes, thirty a second.
void send_small_hevc_of_8k(arena& field);

/// Routes each connection back to the sender itself, and sends half of a 40 MiB video message.
void route_back_to_itself(arena& field);

}  // namespace hostile
