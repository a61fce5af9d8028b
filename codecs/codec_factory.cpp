/*
 * Finds a codec for a new stream by offering its first descriptor to one implementation after
 * another. The first that answers with an object wins, so the order of the calls decides whenever
 * two could serve the same format. The last one's answer is returned as it stands, null included.
 */
#include "codecs/codec_factory.h"

#include "codecs/audio/opus.h"
#include "codecs/audio/qel_audio.h"
#include "codecs/ffmpeg/audio_codec.h"
#include "codecs/ffmpeg/video_codec.h"
#include "codecs/video/codec_h264_hevc_alpha.h"
#include "codecs/video/compress_port.h"
#include "codecs/video/decompress_port.h"

namespace Processing::QEL::Codecs {

std::unique_ptr<codec_interface::audio> create_audio_codec(const audio_frame_descriptor& first) {
    namespace impl = details::audio_codec_impl;
    if (auto codec = impl::qel_audio::create(first)) return codec;
    if (auto codec = impl::opus::create(first)) return codec;
    return impl::ffmpeg::create(first);
}

std::unique_ptr<codec_interface::video> create_video_codec(const video_frame_descriptor& first, std::uint64_t flags,
                                                           compression compressing) {
    namespace impl = details::video_codec_impl;
    if (auto codec = impl::vorq::decompress_port::create(first)) return codec;
    // When compression is forbidden, the search goes on with the decoders below instead of ending
    // here.
    if (compressing == compression::allowed) {
        if (auto codec = impl::vorq::compress_port::create(first)) return codec;
    }
    if (auto codec = impl::ffmpeg::create(first, flags)) return codec;
    return impl::codec_h264_hevc_alpha::create(first, flags);
}

}  // namespace Processing::QEL::Codecs
