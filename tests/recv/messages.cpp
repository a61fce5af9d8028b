/*
 * Builds complete wire messages for the receiver tests, from hand-made headers up to real encoded
 * pictures. Audio and video share one path: `odd_message` sizes the message and copies the
 * payload, then `media_message` writes the info block over the zeros. Real pictures come from the
 * codec holder or, for H.264, from the ffmpeg program run in a shell; these helpers throw when the
 * result isn't what was asked for. `picture_of` goes the other way and brings a received frame
 * into a form that tests can compare.
 */
#include "tests/recv/messages.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "codecs/codec_holder.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

// The info block gets its room from `info.size()` before anything is written, so `write` must not
// fill more than that.
template <class Info>
wire::message_ptr media_message(wire::message_type type, const Info& info, const bytes& payload) {
    wire::message_ptr message = odd_message(type, info.size(), payload);
    info.write(message->info());
    return message;
}

}  // namespace

wire::message_ptr odd_message(wire::message_type type, std::uint32_t info_size, const bytes& payload) {
    wire::message_header header(type, current_version(type), info_size);
    // The header needs the payload size before the message is made from it, since the copy below
    // doesn't check for room.
    header.set_payload_size(payload.size());
    wire::message_ptr message = wire::stream_message::construct_from_header(header);
    std::ranges::copy(payload, message->payload().begin());
    return message;
}

wire::message_ptr video_message(const wire::video_info& info, const bytes& payload, std::uint16_t version) {
    wire::message_ptr message = media_message(wire::message_type::video, info, payload);
    // A version of 0 keeps the current one. Any other is applied last, to a message whose info and
    // payload are already in place.
    if (version != 0) message->downgrade(version);
    return message;
}

wire::message_ptr audio_message(const wire::audio_info& info, const bytes& payload) {
    return media_message(wire::message_type::audio, info, payload);
}

wire::message_ptr text_message(std::string_view text, std::int64_t timecode) {
    return wire::metadata_info{timecode, text}.to_message();
}

wire::video_info picture_info(std::uint32_t code, std::int64_t timecode) {
    return {code, 64,       48,  30000, 1001, 4.0F / 3, wire::frame_format::progressive, wire::video_quality::high,
            0,    timecode, 1000};
}

bytes vorq_frame(const scene& shown, wire::frame_format format) {
    // Kept in a local, because the descriptor only holds a pointer to this text and needs it while
    // the encoder runs.
    const std::string order =
        std::string("<compress><FourCC>") + (shown.has_alpha ? "VRQ7" : "VRQ2") + "</FourCC><Q>99</Q></compress>";
    const picture source(shown.has_alpha ? fourcc::UYVA : fourcc::UYVY, shown);
    codecs::video_codec_holder compressor(0, {}, codecs::compression::allowed);
    codecs::video_frame_descriptor frame{.fourcc = source.layout,
                                         .width = shown.width,
                                         .height = shown.height,
                                         .has_alpha = shown.has_alpha,
                                         .frame_format = static_cast<std::int32_t>(format),
                                         .metadata = order.c_str()};
    // One descriptor serves as input and output: after `submit` it holds the compressed size,
    // which sizes the buffer that `fetch` fills.
    if (!compressor.submit(frame, frame, {source.data.data(), source.stride})) throw std::runtime_error("not encoded");
    bytes compressed(frame.data_size);
    compressor.fetch(frame, frame, compressed.data(), compressed.size());
    return compressed;
}

wire::message_ptr vorq_message(std::int64_t timecode) {
    // Encoded once per process and then shared; the timecode is part of the info and not of the
    // payload.
    static const bytes frame = vorq_frame({});
    return video_message(picture_info(fourcc::VRQ2, timecode), frame);
}

// The payload is a byte pattern and no picture, so this suits receivers that pass H.264 through
// undecoded. The sequence number doubles as the timecode.
wire::message_ptr h264_message(std::uint16_t sequence, bool keyframe) {
    return video_message(picture_info(fourcc::H264, sequence),
                         with_header(patterned_bytes(50), {.sequence = sequence, .keyframe = keyframe}));
}

std::vector<wire::message_ptr> h264_messages(const std::string& source, const std::string& x264, int pictures,
                                             const wire::video_info& announced) {
    const std::string folder = make_temp_dir(), ffmpeg = "ffmpeg -nostdin -v error ";
    // The first run encodes into a file. The second copies from that file without coding again:
    // the codec's extradata into one file, the packet payloads end to end into another, and a
    // listing of the packets to standard output, which is what `listing` reads.
    std::istringstream listing(shell("cd " + folder + " && " + ffmpeg + "-f lavfi -i " + source + " -frames:v " +
                                     std::to_string(pictures) + " -threads 1 -c:v libx264 " + x264 + " coded.nut && " +
                                     ffmpeg +
                                     "-dump_attachment:0 extradata -i coded.nut -map 0 -c copy -f data packets "
                                     "-c copy -f framecrc -"));
    const std::string data = read_file(folder + "packets");
    const bytes extradata = bytes_of(read_file(folder + "extradata"));

    struct coded {
        int time;
        bool keyframe;
        bytes payload;
    };
    std::vector<coded> packets;
    std::size_t offset = 0;
    for (std::string line; std::getline(listing, line);) {
        int time = 0, size = 0;
        // Takes the presentation time and the size, and skips the decoding time and the duration.
        // The listing's heading lines start with `#`, don't match and are passed over.
        if (std::sscanf(line.c_str(), "0, %*d, %d, %*d, %d", &time, &size) != 2) continue;
        // The listing shows `F=0x0` for packets that are not key frames. The sizes add up in
        // `offset`, which cuts the joined payloads apart again.
        packets.push_back({time, line.find("F=0x0") == std::string::npos, bytes_of(data.substr(offset, size))});
        offset += size;
    }

    std::vector<wire::message_ptr> messages;
    for (const coded& each : packets) {
        // The display position is the number of packets shown earlier, so neither the time base
        // nor the first time matters: times 2, 5, 3, 4 in decoding order give 0, 3, 1, 2.
        const int shown_at = std::ranges::count_if(packets, [&](const coded& other) { return other.time < each.time; });
        wire::video_info info = announced;
        info.timecode = shown_at;
        info.timestamp = shown_at * picture_time;
        const header_fields fields{.sequence = static_cast<std::uint16_t>(messages.size()),
                                   .keyframe = each.keyframe,
                                   .extradata = each.keyframe ? extradata : bytes()};
        messages.push_back(video_message(info, with_header(each.payload, fields)));
    }
    // Lines that didn't parse were skipped in silence, so this is where a stream that came out too
    // short is noticed.
    if (std::ssize(messages) != pictures) throw std::runtime_error(std::to_string(messages.size()) + " pictures");
    return messages;
}

// The encoder's own choices about B-frames and scene cuts are switched off, which keeps the
// pattern fixed. The luma fits 8 bits for up to twelve pictures: the last then has 16 + 20 * 11 =
// 236.
std::vector<wire::message_ptr> reordered_h264_messages(int pictures) {
    return h264_messages("color=s=64x48,format=yuv420p,geq=lum='16+20*N':cb=128:cr=128",
                         "-qp 4 -x264-params bframes=2:b-adapt=0:scenecut=0", pictures);
}

wire::message_ptr fowt_message(std::int64_t timecode) {
    return audio_message({fourcc::fowt, 2, 2, 48000, timecode, 1000}, from_hex("0000003f 00000000 ff7f 0180"));
}

picture picture_of(const QELlib_video_frame_v2_t& frame) {
    using namespace fourcc;
    picture copy(frame.fourcc, frame.width, frame.height);
    const std::size_t height = frame.height, stride = frame.line_stride;
    const std::size_t line = frame.width * (is_one_of(frame.fourcc, {BGRA, BGRX, RGBA, RGBX}) ? 4 : 2);
    // The further planes of P216 and PA16 have rows as long as the first plane's, so they count as
    // more rows: a PA16 frame of height 48 has 144. Rows are copied one by one because the strides
    // may differ, and padding is left out.
    const std::size_t lines = height * (frame.fourcc == PA16 ? 3 : frame.fourcc == P216 ? 2 : 1);
    for (std::size_t y = 0; y < lines; ++y) std::copy_n(frame.data + y * stride, line, &copy.data[y * copy.stride]);
    // The alpha of UYVA has one byte per pixel and rows at half the stride, so it is copied apart,
    // from behind the `height` full rows.
    for (std::size_t y = 0; frame.fourcc == UYVA && y < height; ++y)
        std::copy_n(frame.data + height * stride + y * (stride / 2), frame.width,
                    &copy.data[height * copy.stride + y * (copy.stride / 2)]);
    return copy;
}

}  // namespace test
