/*
 * Converts audio samples by describing source and target as grids of byte steps, so that one loop
 * serves planar and interleaved layouts alike. The public functions choose the two grids and a
 * factor, `transform` visits the samples, and the helpers between them supply the arithmetic.
 * Samples are loaded and stored as little-endian values. Only a planar copy at a gain of 1 leaves
 * this path and moves whole channels.
 */
#include "codecs/kernels/audio_conversion.h"

#include <cstring>
#include <functional>
#include <limits>

#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::audio_conversion {

namespace {

// The scale is symmetric: at a gain of 1, 32767 becomes 1.0, and -32768 lands just below -1.0.
constexpr float int16_full_scale = 32767.0F;
// A float can't hold 2^31 - 1, whereas 2^31 is exact.
constexpr float int32_full_scale = 2147483648.0F;

/// Where the samples of a block lie; the steps are in bytes.
template <class Byte>
struct sample_grid {
    Byte* data;
    std::ptrdiff_t channel_step;
    std::ptrdiff_t sample_step;

    // In interleaved 16-bit stereo the steps are 2 and 4, so sample 3 of channel 1 lies at byte 2
    // + 12 = 14. In planar float with a stride of 4096 it lies at 4096 + 12 = 4108.
    Byte* at(int channel, int sample) const { return data + channel * channel_step + sample * sample_step; }
};

// The bytes are const when the samples are, so a source can't be passed as a target by mistake.
template <class Sample>
auto grid_of(Sample* data, std::ptrdiff_t channel_step, std::ptrdiff_t sample_step) {
    using byte = std::conditional_t<std::is_const_v<Sample>, const std::byte, std::byte>;
    return sample_grid<byte>{reinterpret_cast<byte*>(data), channel_step, sample_step};
}

template <class Sample>
auto planar(Sample* data, std::ptrdiff_t stride) {
    return grid_of(data, stride, sizeof(Sample));
}

template <class Sample>
auto interleaved(Sample* data, int channels) {
    return grid_of(data, sizeof(Sample),
                   static_cast<std::ptrdiff_t>(static_cast<std::size_t>(channels) * sizeof(Sample)));
}

// Each sample is loaded before its target is written, so source and target may be the same memory
// if both grids are the same. Between different layouts, shared memory would lose samples that are
// not read yet.
template <class From, class To, class Convert>
void transform(sample_grid<const std::byte> from, sample_grid<std::byte> to, int samples, int channels,
               Convert convert) {
    if (samples <= 0) return;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < samples; ++i)
            lib::store_le<To>(to.at(channel, i), convert(lib::load_le<From>(from.at(channel, i))));
}

// Moving the samples as integers keeps every bit pattern, NaNs included.
void copy_bits(sample_grid<const std::byte> from, sample_grid<std::byte> to, int samples, int channels) {
    transform<std::uint32_t, std::uint32_t>(from, to, samples, channels, std::identity());
}

template <class From>
void scale_to_float(sample_grid<const std::byte> from, sample_grid<std::byte> to, int samples, int channels,
                    float factor) {
    // Large 32-bit integers are rounded in the cast, as a float holds 24 significant bits.
    transform<From, float>(from, to, samples, channels,
                           [factor](From sample) { return static_cast<float>(sample) * factor; });
}

template <class To>
void scale_to_integer(sample_grid<const std::byte> from, sample_grid<std::byte> to, int samples, int channels,
                      float factor) {
    transform<float, To>(from, to, samples, channels, [factor](float sample) {
        // Processors disagree on what a cast makes of a NaN or of a value out of range, so none reaches it.
        using limits = std::numeric_limits<To>;
        const float scaled = sample * factor;
        // The negated comparison also catches a NaN, for which `<` is false. For 32 bits the
        // maximum rounds up to 2^31 as a float, so a value of 2^31, which the cast couldn't hold,
        // is clipped too.
        if (!(scaled < static_cast<float>(limits::max()))) return limits::max();
        return scaled > static_cast<float>(limits::min()) ? static_cast<To>(scaled) : limits::min();
    });
}

}  // namespace

void planar_float_copy_scaled(const float* from, std::ptrdiff_t from_stride, float* to, std::ptrdiff_t to_stride,
                              int samples, int channels, float gain) {
    // Any other gain goes sample by sample; the bitwise path below is only for a gain of exactly
    // 1.
    if (gain != 1.0F)
        return scale_to_float<float>(planar(from, from_stride), planar(to, to_stride), samples, channels, gain);
    // Needed before the cast to `size_t` below, which would turn a negative count into a huge one.
    if (samples <= 0) return;
    for (int channel = 0; channel < channels; ++channel) {
        const std::byte* const source = planar(from, from_stride).at(channel, 0);
        std::byte* const target = planar(to, to_stride).at(channel, 0);
        // `memmove` allows a channel's source and target to overlap, and a channel that is already
        // in place is skipped.
        if (source != target) std::memmove(target, source, static_cast<std::size_t>(samples) * sizeof(float));
    }
}

void int16_interleaved_to_planar_float(const std::int16_t* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain) {
    scale_to_float<std::int16_t>(interleaved(from, channels), planar(to, to_stride), samples, channels,
                                 gain / int16_full_scale);
}

void int32_interleaved_to_planar_float(const std::int32_t* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain) {
    scale_to_float<std::int32_t>(interleaved(from, channels), planar(to, to_stride), samples, channels,
                                 gain / int32_full_scale);
}

void float_interleaved_to_planar_float(const float* from, float* to, std::ptrdiff_t to_stride, int samples,
                                       int channels, float gain) {
    if (gain == 1.0F)
        copy_bits(interleaved(from, channels), planar(to, to_stride), samples, channels);
    else
        scale_to_float<float>(interleaved(from, channels), planar(to, to_stride), samples, channels, gain);
}

// With a peak of 10, a sample of 5.0 scales to about 16383.5 and is stored as 16383, while 12.0 is
// clipped to 32767.
void planar_float_to_int16_interleaved(const float* from, std::ptrdiff_t from_stride, std::int16_t* to, int samples,
                                       int channels, float peak) {
    scale_to_integer<std::int16_t>(planar(from, from_stride), interleaved(to, channels), samples, channels,
                                   int16_full_scale / peak);
}

// With a peak of 1, a sample of 1.0 scales to 2^31 and is clipped to 2147483647, while -1.0 gives
// exactly -2^31.
void planar_float_to_int32_interleaved(const float* from, std::ptrdiff_t from_stride, std::int32_t* to, int samples,
                                       int channels, float peak) {
    scale_to_integer<std::int32_t>(planar(from, from_stride), interleaved(to, channels), samples, channels,
                                   int32_full_scale / peak);
}

void planar_float_to_float_interleaved(const float* from, std::ptrdiff_t from_stride, float* to, int samples,
                                       int channels) {
    copy_bits(planar(from, from_stride), interleaved(to, channels), samples, channels);
}

}  // namespace Processing::QEL::Codecs::details::audio_conversion
