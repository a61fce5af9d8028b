#include "recv/frames/frame_formats.h"

#include <algorithm>
#include <array>

#include "codecs/compressed_frame.h"
#include "wire/info_blocks.h"

namespace qel::reference::recv {
namespace {

struct stream_codes {
    std::uint32_t high, low;
};

constexpr std::array<stream_codes, 7> compressed_codes{{{fourcc::VRQ0, fourcc::vrq0},
                                                        {fourcc::VRQ2, fourcc::vrq2},
                                                        {fourcc::VRQ7, fourcc::vrq7},
                                                        {fourcc::H264, fourcc::h264},
                                                        {fourcc::HEVC, fourcc::hevc},
                                                        {fourcc::A264, fourcc::a264},
                                                        {fourcc::AEVC, fourcc::aevc}}};

QELlib_frame_format_type_e host_format(wire::frame_format format) {
    switch (format) {
        case wire::frame_format::field_0: return QELlib_frame_format_type_field_0;
        case wire::frame_format::field_1: return QELlib_frame_format_type_field_1;
        case wire::frame_format::interleaved: return QELlib_frame_format_type_interleaved;
        default: return QELlib_frame_format_type_progressive;
    }
}

}  // namespace

std::uint32_t high_quality_code(std::uint32_t code) {
    const auto found = std::ranges::find(compressed_codes, code, &stream_codes::low);
    return found == compressed_codes.end() ? code : found->high;
}

std::uint32_t low_quality_code(std::uint32_t code) {
    const auto found = std::ranges::find(compressed_codes, code, &stream_codes::high);
    return found == compressed_codes.end() ? code : found->low;
}

bool is_h264_or_hevc(std::uint32_t code) {
    return fourcc::is_one_of(code, {fourcc::H264, fourcc::HEVC, fourcc::A264, fourcc::AEVC});
}

bool is_marked_keyframe(const QELlib_video_frame_v2_t& frame) {
    const auto header = codecs::compressed_frame_header::read({frame.data, static_cast<std::size_t>(frame.data_size)});
    return header && header->keyframe;
}

QELlib_video_frame_v2_t record_of(const codecs::video_frame_descriptor& picture) {
    QELlib_video_frame_v2_t record{};
    record.width = picture.width;
    record.height = picture.height;
    record.fourcc = picture.fourcc;
    record.frame_rate_num = picture.frame_rate_n;
    record.frame_rate_den = picture.frame_rate_d;
    record.aspect_ratio = picture.aspect_ratio;
    record.format_type = host_format(wire::frame_format{picture.frame_format});
    record.timecode = picture.timecode;
    record.timestamp = picture.timestamp;
    return record;
}

QELlib_video_frame_v2_t compressed_record_of(const codecs::video_frame_descriptor& picture, std::int32_t size) {
    QELlib_video_frame_v2_t record = record_of(picture);
    if (picture.stream_index != static_cast<std::uint32_t>(wire::video_quality::high))
        record.fourcc = low_quality_code(picture.fourcc);
    record.data_size = size;
    return record;
}

QELlib_audio_frame_v3_t record_of(const codecs::audio_frame_descriptor& audio) {
    QELlib_audio_frame_v3_t record{};
    record.sample_rate = audio.sample_rate;
    record.channel_count = audio.channels;
    record.sample_count = audio.samples;
    record.fourcc = audio.fourcc;
    record.timecode = audio.timecode;
    record.timestamp = audio.timestamp;
    return record;
}

}  // namespace qel::reference::recv
