#include "recv/input/audio_path.h"

#include "recv/frames/frame_formats.h"

namespace qel::reference::recv {
namespace {

/// The most samples, over all channels, that one decoded frame may hold: 4 MiB of floats, a second of 16 channels at
/// 48 kHz, far more than the frames that hosts send. Silent channels take no room in a message, so a hundred bytes
/// could otherwise ask for gigabytes of zeros, and for the time it takes to write them.
constexpr std::int64_t most_decoded_samples = std::int64_t{1} << 20;

bool is_too_large(const codecs::audio_frame_descriptor& decoded) {
    return std::int64_t{decoded.samples} * decoded.channels > most_decoded_samples;
}

}  // namespace

void recv_audio_path::decode(const wire::stream_message& message) {
    const std::optional<wire::audio_info> info = wire::audio_info::read(message);
    if (!info || info->sample_count <= 0 || info->channel_count <= 0 || info->sample_rate <= 0) return give_up();
    const descriptor frame{.data_size = static_cast<std::uint32_t>(message.payload().size()),
                           .fourcc = info->fourcc,
                           .samples = info->sample_count,
                           .channels = info->channel_count,
                           .sample_rate = info->sample_rate,
                           .timecode = info->timecode,
                           .timestamp = info->timestamp ? *info->timestamp : lib::timestamp_100ns()};
    if (options_.passes_audio(frame.fourcc))
        pass_through(frame, *info, message.payload());
    else
        decode_frames(frame, *info, message.payload());
}

void recv_audio_path::pass_through(const descriptor& frame, const wire::audio_info& info, wire::byte_range payload) {
    holder_.reset();
    audio_record format = record_of(frame);
    format.data_size = static_cast<std::int32_t>(payload.size());
    audio_frame copy(allocator_, format, info.timestamp ? std::optional(info.metadata) : std::nullopt);
    if (!copy) return give_up();
    std::ranges::copy(payload, copy->data);
    hand_on(std::move(copy));
}

void recv_audio_path::decode_frames(const descriptor& frame, const wire::audio_info& info, wire::byte_range payload) {
    descriptor decoded;
    if (!holder_.submit(decoded, frame, payload)) return give_up();
    std::optional<std::string_view> metadata;
    if (!info.metadata.empty()) metadata = info.metadata;

    for (; decoded.samples > 0 && decoded.channels > 0; metadata.reset()) {
        audio_frame planar;
        if (is_too_large(decoded))
            give_up();
        else
            planar = make_frame(record_of(decoded), metadata);
        // A codec that is left with a pending frame would refuse every later one.
        if (!planar) return holder_.reset();
        if (!holder_.fetch(decoded, decoded, reinterpret_cast<float*>(planar->data), planar->channel_stride)) {
            give_up();
            return holder_.reset();
        }
        hand_on(std::move(planar));
    }
}

audio_frame recv_audio_path::make_frame(const audio_record& format, std::optional<std::string_view> metadata) {
    host_charge room;
    if (room_) {
        const std::size_t text = metadata ? metadata->size() + 1 : 0;
        room = room_(audio_allocator::buffer_size(format).value_or(0) + text);
        if (!room) return {};
    }
    audio_frame frame(allocator_, format, metadata);
    if (!frame) give_up();  // the allocator had no buffer for it
    frame.charge() = std::move(room);
    return frame;
}

void recv_audio_path::give_up() const {
    if (dropped_) ++*dropped_;
}

void recv_audio_path::hand_on(audio_frame frame) {
    frame->timestamp = timestamps_.next(frame->timestamp, frame->sample_count, frame->sample_rate);
    sink_(std::move(frame));
}

}  // namespace qel::reference::recv
