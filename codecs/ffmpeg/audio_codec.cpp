/*
 * Decodes AAC frames and delivers planar float. `submit` sends a frame to the decoder and at once
 * receives the first result, because `out` has to describe it. That result stays in the decoder's
 * single `AVFrame` until `fetch` converts it and receives the next one into the same place.
 */
#include "codecs/ffmpeg/audio_codec.h"

#include "codecs/compressed_frame.h"
#include "codecs/kernels/audio_conversion.h"

namespace Processing::QEL::Codecs::details::audio_codec_impl {
namespace {

constexpr int aac_frame_samples = 1024;

bool write_planar_float(const AVFrame& frame, float* to, std::ptrdiff_t stride) {
    using namespace audio_conversion;
    const int samples = frame.nb_samples;
    const int channels = frame.ch_layout.nb_channels;
    switch (frame.format) {
        case AV_SAMPLE_FMT_FLTP:
            for (int channel = 0; channel < channels; ++channel) {
                // The stride counts bytes, so the step is made on a byte pointer: with a stride of
                // 4096, channel 1 starts at float 1024.
                auto* row = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(to) + channel * stride);
                // `extended_data` reaches each channel, while `data` has room for just eight plane
                // pointers.
                planar_float_copy_scaled(reinterpret_cast<const float*>(frame.extended_data[channel]), 0, row, 0,
                                         samples, 1, 1);
            }
            return true;
        case AV_SAMPLE_FMT_FLT:
            float_interleaved_to_planar_float(reinterpret_cast<const float*>(frame.data[0]), to, stride, samples,
                                              channels, 1);
            return true;
        case AV_SAMPLE_FMT_S16:
            int16_interleaved_to_planar_float(reinterpret_cast<const std::int16_t*>(frame.data[0]), to, stride, samples,
                                              channels, 1);
            return true;
        default: return false;
    }
}

}  // namespace

std::unique_ptr<codec_interface::audio> ffmpeg::create(const audio_frame_descriptor& first) {
    if (first.fourcc != fourcc::AAC) return nullptr;
    const ffmpeg_dynamic_loading* av = ffmpeg_dynamic_loading::ensure_loaded();
    const AVCodec* codec = av ? av->avcodec_find_decoder_by_name("aac") : nullptr;
    // The constructor is private, which rules out `std::make_unique`.
    return std::unique_ptr<audio>(codec ? new ffmpeg(*av, *codec, first) : nullptr);
}

// The decoder keeps this function and calls it for every context that it opens, also long after
// `create` has returned. The descriptor is therefore captured by value.
ffmpeg::ffmpeg(const ffmpeg_dynamic_loading& av, const AVCodec& codec, const audio_frame_descriptor& first)
    : decoder_(av, codec, [&av, first](AVCodecContext& context) {
          context.codec_tag = first.fourcc;
          context.sample_rate = first.sample_rate;
          context.frame_size = aac_frame_samples;
          av.av_channel_layout_default(&context.ch_layout, first.channels);
      }) {}

bool ffmpeg::submit(audio_frame_descriptor& out, const audio_frame_descriptor& in, buffer_view frame) {
    out = {};
    const auto header = compressed_frame_header::read_checked(frame);
    if (!header) return false;
    const ffmpeg_decoder::packet input{compressed_audio_payload(in, frame), compressed_audio_extradata(in, frame),
                                       header->keyframe};
    // The times travel with the packet and come back with the frame that it yields, which may be a
    // later one. Success with a zero `out` means that the decoder wants more input first.
    return decoder_.send(input, {in.timecode, in.timestamp}) && receive(out, in);
}

bool ffmpeg::fetch(audio_frame_descriptor& out, const audio_frame_descriptor& requested, float* destination,
                   std::ptrdiff_t channel_stride) {
    out = {};
    const AVFrame& pending = decoder_.frame();
    // A mismatch returns before the next `receive`, so the pending frame is still there for a
    // corrected request.
    if (requested.fourcc != fourcc::FLTp || requested.samples != pending.nb_samples ||
        requested.channels != pending.ch_layout.nb_channels)
        return false;
    // The conversion has to come first, since `receive` overwrites the pending frame.
    return write_planar_float(pending, destination, channel_stride) && receive(out, requested);
}

bool ffmpeg::receive(audio_frame_descriptor& out, const audio_frame_descriptor& given) {
    const ffmpeg_decoder::outcome outcome = decoder_.receive();
    // Needing input is no error: the caller has already zeroed `out`, which then says that nothing
    // is pending.
    if (outcome != ffmpeg_decoder::outcome::frame) return outcome == ffmpeg_decoder::outcome::needs_input;

    out = given;
    out.fourcc = fourcc::FLTp;
    // The counts come from the decoded frame, as `fetch` compares the request with these same
    // values.
    out.samples = decoder_.frame().nb_samples;
    out.channels = decoder_.frame().ch_layout.nb_channels;
    // Without times from the decoder, those of `given` stay in place.
    if (const auto* times = decoder_.frame_times()) {
        out.timecode = times->timecode;
        out.timestamp = times->timestamp;
    }
    return true;
}

}  // namespace Processing::QEL::Codecs::details::audio_codec_impl
