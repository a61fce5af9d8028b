/*
 * Expands scaled 16-bit samples to planar float. `submit` only checks that the frame is long
 * enough for what its descriptor promises, and keeps it; `fetch` does the conversion straight into
 * the caller's rows. Both work out the sample layout from the scales at the start of the frame, so
 * they agree on which channels are present.
 */
#include "codecs/audio/qel_audio.h"

#include <cstring>

#include "core/byte_order.h"

namespace Processing::QEL::Codecs::details::audio_codec_impl {
namespace {

constexpr float full_scale = 32767;

float scale_of(buffer_view frame, int channel) { return lib::load_le<float>(&frame[channel * sizeof(float)]); }

/// The bytes from one sample of a channel to the next.
std::size_t sample_step(buffer_view frame, int channels) {
    // Silent channels take no room. Six channels of which two are silent give a step of 8 bytes;
    // if all are silent the step is 0, and the frame need hold only its scales.
    std::size_t step = 0;
    for (int channel = 0; channel < channels; ++channel)
        if (scale_of(frame, channel) != 0) step += sizeof(std::int16_t);
    return step;
}

bool is_complete(const audio_frame_descriptor& descriptor, buffer_view frame) {
    if (descriptor.channels < 1 || descriptor.samples < 1) return false;
    // The scales must be known to fit before `sample_step` reads them and before their size is
    // subtracted, which would otherwise wrap around. With 1,000 samples, two sounding channels
    // need 8 + 4,000 bytes, and one sounding beside one silent needs 8 + 2,000.
    const std::uint64_t scales_size = std::uint64_t(descriptor.channels) * sizeof(float);
    if (frame.size() < scales_size) return false;
    return frame.size() - scales_size >= std::uint64_t(descriptor.samples) * sample_step(frame, descriptor.channels);
}

void decode_channel(const std::uint8_t* from, std::size_t step, float scale, std::uint8_t* to, std::size_t samples) {
    // With a scale of 0.5, a sample of 32767 becomes 0.5, and -32768 lands just beyond -0.5.
    const float factor = scale / full_scale;
    for (std::size_t i = 0; i < samples; ++i)
        lib::store_le<float>(to + i * sizeof(float), lib::load_le<std::int16_t>(from + i * step) * factor);
}

}  // namespace

std::unique_ptr<codec_interface::audio> qel_audio::create(const audio_frame_descriptor& first) {
    return first.fourcc == fourcc::fowt ? std::make_unique<qel_audio>() : nullptr;
}

bool qel_audio::submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) {
    out = {};
    // Cleared before the check, so a refused frame also drops the one that was pending.
    frame_ = {};
    if (!is_complete(in, frame)) return false;

    frame_ = frame;
    pending_ = in;
    pending_.fourcc = fourcc::FLTp;
    out = pending_;
    return true;
}

bool qel_audio::fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
                      std::ptrdiff_t channel_stride) {
    out = {};
    if (frame_.empty()) return true;
    if (requested.fourcc != fourcc::FLTp || requested.samples != pending_.samples ||
        requested.channels != pending_.channels)
        return false;

    const std::size_t step = sample_step(frame_, pending_.channels);
    const std::uint8_t* first_sample = frame_.data() + pending_.channels * sizeof(float);
    for (int channel = 0; channel < pending_.channels; ++channel) {
        // The stride is in bytes, hence the cast before it is added.
        std::uint8_t* row = reinterpret_cast<std::uint8_t*>(destination) + channel * channel_stride;
        const float scale = scale_of(frame_, channel);
        // This must be the same test as in `sample_step`, or the channels would be read from the
        // wrong offsets.
        if (scale == 0) {
            std::memset(row, 0, pending_.samples * sizeof(float));
        } else {
            decode_channel(first_sample, step, scale, row, pending_.samples);
            // Only a channel with samples moves the start on, since a silent one has no place in
            // the interleaving.
            first_sample += sizeof(std::int16_t);
        }
    }
    frame_ = {};
    return true;
}

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
