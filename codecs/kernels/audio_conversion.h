#pragma once

#include <cstddef>
#include <cstdint>

// Audio samples to and from planar float. Any thread may call these. Strides are the bytes from one channel to the
// next; `samples` counts those of one channel; counts of 0 or less convert nothing. Nothing needs to be aligned.
namespace Processing::QEL::Codecs::details::audio_conversion {

/// May work in place. A gain of 1 copies the bits.
void planar_float_copy_scaled(const float* from, std::ptrdiff_t from_stride, float* to, std::ptrdiff_t to_stride,
                              int samples, int channels, float gain);

// Full scale is 32767 for 16 bits and 2^31 for 32 bits; it becomes `gain`. A gain of 1 copies the bits of floats.
void int16_interleaved_to_planar_float(const std::int16_t* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain);
void int32_interleaved_to_planar_float(const std::int32_t* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain);
void float_interleaved_to_planar_float(const float* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain);

// `peak` becomes full scale. Samples are truncated towards zero and clipped; a NaN gives the largest value.
void planar_float_to_int16_interleaved(const float* from, std::ptrdiff_t from_stride, std::int16_t* to, int samples,
                                       int channels, float peak);
void planar_float_to_int32_interleaved(const float* from, std::ptrdiff_t from_stride, std::int32_t* to, int samples,
                                       int channels, float peak);

/// Copies the bits.
void planar_float_to_float_interleaved(const float* from, std::ptrdiff_t from_stride, float* to, int samples,
                                       int channels);

}  // namespace Processing::QEL::Codecs::details::audio_conversion

namespace audio_conversion = Processing::QEL::Codecs::details::audio_conversion;
