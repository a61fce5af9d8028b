/*
 * Turns Opus packets into planar float samples by way of libopus. `create` derives the stream
 * layout from the channel count and gives null if libopus refuses it. `submit` decodes a packet
 * into one interleaved buffer and records how many samples each channel got. `fetch` spreads that
 * buffer over the caller's rows and resets the count, which is what lets the next `submit`
 * through.
 */
#include "codecs/audio/opus.h"

#include <opus_multistream.h>

#include <array>
#include <numeric>
#include <utility>

#include "codecs/kernels/audio_conversion.h"

namespace Processing::QEL::Codecs::details::audio_codec_impl {
namespace {

constexpr int max_channels = 255;
constexpr int max_samples = 5760;  // 120 ms at 48 kHz

}  // namespace

std::unique_ptr<codec_interface::audio> opus::create(const audio_frame_descriptor& first) {
    if (first.fourcc != fourcc::Opus || first.channels < 1 || first.channels > max_channels) return nullptr;

    std::array<unsigned char, max_channels> mapping;
    std::iota(mapping.begin(), mapping.end(), 0);
    // Stereo streams come first in libopus, so the identity mapping keeps the channels in order.
    // Five channels make 3 streams, 2 of them stereo: 2 x 2 + 1 = 5.
    const int streams = (first.channels + 1) / 2;
    const int stereo_streams = first.channels / 2;
    decoder_ptr decoder(opus_multistream_decoder_create(first.sample_rate, first.channels, streams, stereo_streams,
                                                        mapping.data(), nullptr),
                        opus_multistream_decoder_destroy);
    // The constructor is private, so `std::make_unique` can't reach it.
    return std::unique_ptr<audio>(decoder ? new opus(std::move(decoder), first) : nullptr);
}

// Room for the longest packet in every channel, 11,520 floats for stereo. `submit` passes the same
// `max_samples` as its limit, so a decode can't run past the end.
opus::opus(decoder_ptr decoder, const audio_frame_descriptor& format)
    : decoder_(std::move(decoder)), format_(format), decoded_(max_samples * format.channels) {}

bool opus::submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) {
    out = {};
    if (!same_format(format_, in) || pending_samples_ > 0) return false;
    // libopus would take an empty packet for a lost one, and invent samples.
    if (frame.empty() || !std::in_range<opus_int32>(frame.size())) return false;

    const int samples = opus_multistream_decode_float(
        decoder_.get(), frame.data(), static_cast<opus_int32>(frame.size()), decoded_.data(), max_samples, 0);
    // libopus reports errors as negative numbers. Nothing becomes pending then, and the next
    // packet can be submitted.
    if (samples <= 0) return false;

    pending_samples_ = samples;
    out = in;
    out.fourcc = fourcc::FLTp;
    out.samples = samples;
    // The size covers all channels: 960 samples in stereo give 960 x 2 x 4 = 7,680 bytes.
    out.data_size = samples * in.channels * sizeof(float);
    return true;
}

bool opus::fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
                 std::ptrdiff_t channel_stride) {
    out = {};
    // A request that doesn't match leaves the samples pending, so the caller can ask again with
    // the right format.
    if (pending_samples_ == 0 || requested.fourcc != fourcc::FLTp || requested.samples != pending_samples_ ||
        requested.channels != format_.channels || requested.sample_rate != format_.sample_rate)
        return false;

    audio_conversion::float_interleaved_to_planar_float(decoded_.data(), destination, channel_stride, pending_samples_,
                                                        format_.channels, 1);
    pending_samples_ = 0;
    return true;
}

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
