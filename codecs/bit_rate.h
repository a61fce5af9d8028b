#pragma once

#include <cstdint>

namespace Processing::QEL::Codecs {

/// A frame rate as the nearest whole number; 0 unless both terms are positive.
int frames_per_second(std::int32_t numerator, std::int32_t denominator);

/// The bits a second to aim at for "VRQ0", "VRQ2", "VRQ7", "H264" and "HEVC" in either case; 0 for any other format.
/// `coded_height` counts the lines of both fields.
int target_bit_rate(std::uint32_t code, int width, std::int64_t coded_height, int frames_per_second);

}  // namespace Processing::QEL::Codecs
