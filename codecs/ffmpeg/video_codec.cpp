/*
 * Decodes one stream's packets through FFmpeg and holds every picture to a pixel limit derived
 * from the first frame. `admits`, FFmpeg's `max_pixels` and `receive` each apply that limit at a
 * different stage. `submit` sends a packet and describes the picture that is ready; `fetch`
 * converts that pending picture and then describes the next one, so a caller repeats `fetch` until
 * the description comes back empty. `drain` starts the same loop for pictures still held back at
 * the end.
 */
#include "codecs/ffmpeg/video_codec.h"

#include "codecs/codec_factory.h"
#include "codecs/compressed_frame.h"
#include "codecs/ffmpeg/color_conversion.h"
#include "codecs/picture_limit.h"
#include "codecs/vorq/frame_header.h"
#include "core/text/strings.h"

namespace Processing::QEL::Codecs::details::video_codec_impl {
namespace {

// `codec_id_of` gives `AV_CODEC_ID_NONE` for these, so `create` needs this test to tell them from
// unsupported formats and to look their decoder up by name.
bool is_vorq(std::uint32_t code) {
    return fourcc::is_one_of(code, {fourcc::VRQ0, fourcc::VRQ2, fourcc::VRQ3, fourcc::VRQ7});
}

AVCodecID codec_id_of(std::uint32_t code) {
    switch (code) {
        case fourcc::H264: return AV_CODEC_ID_H264;
        case fourcc::HEVC: return AV_CODEC_ID_HEVC;
        case fourcc::VP90: return AV_CODEC_ID_VP9;
        default: return AV_CODEC_ID_NONE;
    }
}

// Without a reader, as for VP9 and Vorq, `admits` lets every packet through, and the limit rests
// on `max_pixels` and `receive`.
std::optional<parameter_set_reader> parameter_set_reader_for(std::uint32_t code) {
    using enum parameter_set_reader::coding;
    if (code == fourcc::H264) return parameter_set_reader(h264);
    if (code == fourcc::HEVC) return parameter_set_reader(hevc);
    return std::nullopt;
}

/// A stream codes its pictures in whole blocks of up to 64 pixels, so a little larger than its messages say, and a
/// sender may announce the size that it shows rather than the one that it codes. Twice each side leaves room for both,
/// while a peer that announces a small picture can't make FFmpeg hold a huge one.
std::int64_t most_pixels_for(const video_frame_descriptor& first) {
    // For 1920 x 1080 the sides round up to 1920 and 1088 and double to 3840 and 2176, which
    // allows 8355840 pixels. A size of zero or less counts as 1 and gives a side of 128.
    const auto side = [](std::int32_t announced) {
        return 2 * ((std::int64_t{std::max(announced, 1)} + 63) / 64 * 64);
    };
    return std::min(largest_picture_pixels, side(first.width) * side(first.height));
}

// Only a suggestion to the caller, since `fetch` converts to the format that is requested. The
// 10-bit formats map to a 16-bit layout so that their extra bits aren't lost.
std::uint32_t native_layout(const AVFrame& picture) {
    switch (picture.format) {
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_P010LE: return fourcc::P216;
        case AV_PIX_FMT_YUVA422P: return fourcc::UYVA;
        default: return fourcc::UYVY;
    }
}

}  // namespace

std::unique_ptr<codec_interface::video> ffmpeg::create(const video_frame_descriptor& first, std::uint64_t flags) {
    const AVCodecID id = codec_id_of(first.fourcc);
    // Tested before the libraries are loaded, so a host that doesn't allow FFmpeg never causes it
    // to load from here.
    if (!(flags & allow_ffmpeg) || (id == AV_CODEC_ID_NONE && !is_vorq(first.fourcc))) return nullptr;
    const ffmpeg_dynamic_loading* av = ffmpeg_dynamic_loading::ensure_loaded();
    if (!av) return nullptr;

    const AVCodec* codec =
        is_vorq(first.fourcc) ? av->avcodec_find_decoder_by_name("vorq") : av->avcodec_find_decoder(id);
    return std::unique_ptr<video>(codec ? new ffmpeg(*av, *codec, first) : nullptr);
}

// Members are initialised in the order of their declaration: the limit exists before the lambda
// copies it, and the room before the decoder gets its address. Destruction runs the other way, so
// the decoder goes before the room that it draws on.
ffmpeg::ffmpeg(const ffmpeg_dynamic_loading& av, const AVCodec& codec, const video_frame_descriptor& first)
    : most_pixels_(most_pixels_for(first)),
      parameter_sets_(parameter_set_reader_for(first.fourcc)),
      pictures_(av, first.width, first.height),
      decoder_(
          av, codec,
          [first, most = most_pixels_](AVCodecContext& context) {
              context.codec_tag = first.fourcc;
              context.width = first.width;
              context.height = first.height;
              context.max_pixels = most;
              // Tells FFmpeg that a packet may end elsewhere than at a frame boundary.
              context.flags2 |= AV_CODEC_FLAG2_CHUNKS;
          },
          &pictures_) {}

bool ffmpeg::submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) {
    out = {};
    last_submitted_ = in;
    // The copy is kept for a later `drain`, when the caller's metadata text may be gone.
    last_submitted_.metadata = nullptr;
    ffmpeg_decoder::packet input{compressed_video_payload(in, frame), compressed_video_extradata(in, frame),
                                 is_keyframe(in, frame)};
    if (is_vorq(in.fourcc) && is_single_field(in)) input.payload = as_single_picture(input.payload);
    // Read before sending, as either decoder call may ask for a picture buffer. If the count goes
    // from 4 to 5 and `out.width` is still 0, the result is false; if it stays at 4, an empty
    // `out` means that more input is needed, which is a success.
    const std::int64_t refused_before = pictures_.refused();
    const bool taken = admits(input) &&
                       decoder_.send(input, {in.timecode, in.timestamp, in.aspect_ratio,
                                             std::string(strings::view_of(in.metadata))}) &&
                       receive(out, in);
    // FFmpeg goes on past a picture that found no room, and nothing comes out for it: that picture is lost, not held
    // back.
    return taken && (out.width > 0 || pictures_.refused() == refused_before);
}

bool ffmpeg::fetch(video_frame_descriptor& out, const video_frame_descriptor& requested, std::uint8_t* destination,
                   std::ptrdiff_t stride) {
    out = {};
    const AVFrame& pending = decoder_.frame();
    if (requested.width != pending.width || requested.height != pending.height) return false;
    // The conversion has to come first, because `receive` moves the decoder on to its next frame.
    // When the size differs or the conversion fails, the picture stays pending and can be
    // requested again.
    return color_conversion::convert(pending, requested.fourcc, {destination, stride}) && receive(out, requested);
}

bool ffmpeg::drain(video_frame_descriptor& out) {
    out = {};
    decoder_.drain();
    return receive(out, last_submitted_);
}

bool ffmpeg::admits(const ffmpeg_decoder::packet& input) {
    if (!parameter_sets_) return true;
    // The configuration is adopted only once it is within the limit, and before the payload is
    // read, so that the payload is judged with the parameter sets that apply to it.
    if (input.keyframe && !input.extradata.empty()) {
        const auto configuration = parameter_sets_->read_configuration(input.extradata);
        if (!configuration || configuration->most_pixels > most_pixels_) return false;
        parameter_sets_->adopt(*configuration);
    }
    const std::optional<std::int64_t> described = parameter_sets_->most_pixels_in(input.payload);
    // A payload that the reader can't make out is refused like one that is too large.
    return described && *described <= most_pixels_;
}

buffer_view ffmpeg::as_single_picture(buffer_view field) {
    const auto header = ::vorq::frame_header::read(field);
    if (!header) return {};
    if (header->extended) return field;

    constexpr std::uint8_t one_picture[] = {::vorq::frame_header::one_picture, 0, 0};
    // The caller's bytes are read-only, so the change goes into a copy: byte 0 stays, and bytes 1
    // to 3 become `one_picture`, 0, 0. The returned view is valid until the next field is copied.
    field_copy_.assign(field.begin(), field.end());
    std::ranges::copy(one_picture, field_copy_.begin() + 1);
    return field_copy_;
}

bool ffmpeg::receive(video_frame_descriptor& out, const video_frame_descriptor& given) {
    const ffmpeg_decoder::outcome outcome = decoder_.receive();
    // Needing input is a success that leaves `out` as the caller cleared it; any other outcome
    // without a frame is a failure.
    if (outcome != ffmpeg_decoder::outcome::frame) return outcome == ffmpeg_decoder::outcome::needs_input;

    const AVFrame& picture = decoder_.frame();
    // Checks the decoded size itself, which also covers formats without a parameter set reader.
    if (std::int64_t{picture.width} * picture.height > most_pixels_) return false;
    out = given;
    out.width = picture.width;
    out.height = picture.height;
    out.fourcc = native_layout(picture);
    out.has_alpha = out.fourcc == fourcc::UYVA;
    // The picture may stem from an earlier packet than `given`, so its own times replace those.
    // The metadata pointer borrows the decoder's string and doesn't pass ownership.
    if (const auto* times = decoder_.frame_times()) {
        out.timecode = times->timecode;
        out.timestamp = times->timestamp;
        out.aspect_ratio = times->aspect_ratio;
        out.metadata = times->metadata.empty() ? nullptr : times->metadata.c_str();
    }
    return true;
}

}  // namespace Processing::QEL::Codecs::details::video_codec_impl
