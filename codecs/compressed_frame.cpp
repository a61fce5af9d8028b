/*
 * Splits a compressed frame into payload and extradata, as views into the caller's buffer without
 * a copy. The descriptor's format code decides whether a header is expected. Where one is, the
 * lookup goes through `read_checked`, so the sizes in the header are compared with the real length
 * of the frame before a part is cut out.
 */
#include "codecs/compressed_frame.h"

#include "core/byte_order.h"

namespace Processing::QEL::Codecs {
namespace {

constexpr std::size_t payload_size_offset = 36;
constexpr std::size_t extradata_size_offset = 40;
constexpr std::uint8_t keyframe_flag = 1;

buffer_view payload_behind_header(buffer_view frame) {
    const auto header = compressed_frame_header::read_checked(frame);
    // With a header of 44 bytes, a payload of 1000 and extradata of 30, the payload covers bytes
    // 44 to 1043, the extradata starts at 1044, and the frame must have at least 1074 bytes.
    return header ? frame.subspan(header->header_size, header->payload_size) : buffer_view();
}

buffer_view extradata_behind_header(buffer_view frame) {
    const auto header = compressed_frame_header::read_checked(frame);
    return header ? frame.subspan(header->header_size + header->payload_size, header->extradata_size) : buffer_view();
}

}  // namespace

std::optional<compressed_frame_header> compressed_frame_header::read(buffer_view start) {
    // The last field starts at byte 40 and takes four, so this one test covers each read below.
    if (start.size() < size) return std::nullopt;
    return compressed_frame_header{
        .header_size = lib::load_le<std::uint32_t>(start.data()),
        .fourcc = lib::load_le<std::uint32_t>(&start[fourcc_offset]),
        .sequence = lib::load_le<std::uint16_t>(&start[sequence_offset]),
        .keyframe = (start[flags_offset] & keyframe_flag) != 0,
        .payload_size = lib::load_le<std::uint32_t>(&start[payload_size_offset]),
        .extradata_size = lib::load_le<std::uint32_t>(&start[extradata_size_offset]),
    };
}

std::optional<compressed_frame_header> compressed_frame_header::read_checked(buffer_view frame) {
    const auto header = read(frame);
    // The sum is made in 64 bits. In 32 bits, a header size of 44 and a payload size of 0xFFFFFFF0
    // would wrap to 28 and pass for a short frame.
    if (header && std::uint64_t{header->header_size} + header->payload_size + header->extradata_size > frame.size())
        return std::nullopt;
    return header;
}

bool is_inter_coded(std::uint32_t code) {
    using namespace fourcc;
    return is_one_of(code, {H264, HEVC, A264, AEVC, VP90, M2V1});
}

bool is_keyframe(const video_frame_descriptor& descriptor, buffer_view frame) {
    // Formats without the header are answered before the frame's bytes are looked at, so even an
    // empty buffer counts as a key frame there.
    if (!is_inter_coded(descriptor.fourcc)) return true;
    const auto header = compressed_frame_header::read_checked(frame);
    return header && header->keyframe;
}

buffer_view compressed_video_payload(const video_frame_descriptor& descriptor, buffer_view frame) {
    using namespace fourcc;
    if (is_one_of(descriptor.fourcc, {VRQ0, VRQ2, VRQ3, VRQ7})) return frame;
    return is_inter_coded(descriptor.fourcc) ? payload_behind_header(frame) : buffer_view();
}

buffer_view compressed_video_extradata(const video_frame_descriptor& descriptor, buffer_view frame) {
    return is_inter_coded(descriptor.fourcc) ? extradata_behind_header(frame) : buffer_view();
}

buffer_view compressed_audio_payload(const audio_frame_descriptor& descriptor, buffer_view frame) {
    using namespace fourcc;
    // These formats have no header to skip, and so no extradata either:
    // `compressed_audio_extradata` returns an empty view for them.
    if (is_one_of(descriptor.fourcc, {fowt, sowt, Opus, PCMp, FLTp})) return frame;
    return descriptor.fourcc == AAC ? payload_behind_header(frame) : buffer_view();
}

buffer_view compressed_audio_extradata(const audio_frame_descriptor& descriptor, buffer_view frame) {
    return descriptor.fourcc == fourcc::AAC ? extradata_behind_header(frame) : buffer_view();
}

}  // namespace Processing::QEL::Codecs
