#include "send/audio_message.h"

#include <array>
#include <cmath>

#include "codecs/compressed_frame.h"
#include "core/fourcc.h"
#include "send/host_data.h"
#include "wire/info_blocks.h"

namespace qel::reference::send {
namespace {

constexpr std::int32_t aac_frame_samples = 1024;

/// One channel's floats, at any alignment.
struct channel_samples {
    const std::uint8_t* data;
    std::size_t count;

    float operator[](std::size_t index) const { return lib::load_le<float>(data + index * sizeof(float)); }
};

float peak_of(channel_samples samples) {
    float peak = 0;
    for (std::size_t i = 0; i < samples.count; ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

std::int16_t quantise(float sample, float gain) {
    // The product is exact in a double, so this gives what a fused multiply-add would, on every processor.
    const auto value = static_cast<float>(double{sample} * gain + 0.5);
    return std::isnan(value) ? std::int16_t{0}
                             : static_cast<std::int16_t>(std::clamp<float>(value, INT16_MIN, INT16_MAX));
}

void write_fowt(const QELlib_audio_frame_v3_t& frame, const std::uint8_t* data, wire::stream_message& message) {
    const auto channels = static_cast<std::size_t>(frame.channel_count);
    const auto count = static_cast<std::size_t>(frame.sample_count);
    const auto channel = [&](std::size_t index) {
        return channel_samples{data + static_cast<std::ptrdiff_t>(index) * frame.channel_stride, count};
    };

    std::uint8_t* const peaks = message.grow_payload(channels * sizeof(float)).data();
    std::size_t step = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        const float peak = peak_of(channel(c));
        lib::store_le<float>(peaks + c * sizeof(float), peak);
        if (peak != 0) step += sizeof(std::int16_t);
    }

    std::uint8_t* column = message.grow_payload(count * step).data();
    for (std::size_t c = 0; c < channels; ++c) {
        const auto peak = lib::load_le<float>(peaks + c * sizeof(float));
        if (peak == 0) continue;
        const channel_samples samples = channel(c);
        const float gain = INT16_MAX / peak;
        for (std::size_t i = 0; i < count; ++i)
            lib::store_le<std::int16_t>(column + i * step, quantise(samples[i], gain));
        column += sizeof(std::int16_t);
    }
}

bool is_opus_frame(const QELlib_audio_frame_v3_t& frame) {
    constexpr std::array rates{48000, 24000, 16000, 12000, 8000};
    constexpr std::array lengths_in_400ths{1, 2, 4, 8, 16, 24};  // 2.5 to 60 ms
    return std::ranges::count(rates, frame.sample_rate) != 0 && std::ranges::any_of(lengths_in_400ths, [&](int length) {
               return frame.sample_count == frame.sample_rate / 400 * length;
           });
}

/// Whether the AudioSpecificConfig behind the payload agrees with the record.
bool is_aac_frame(const QELlib_audio_frame_v3_t& frame, wire::byte_range data) {
    constexpr std::array<int, 16> rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
    constexpr std::array<int, 16> channels{0, 1, 2, 3, 4, 5, 6, 8};
    constexpr unsigned adts_sync_word = 0xFFF;

    const auto header = codecs::compressed_frame_header::read(data);
    if (!header || header->fourcc != fourcc::AAC || !header->keyframe || header->extradata_size < 2) return false;
    if (std::uint64_t{header->size} + header->payload_size + 2 > data.size()) return false;

    const wire::byte_range extradata = data.subspan(header->size + header->payload_size);
    const unsigned config = extradata[0] << 8 | extradata[1];
    return config >> 4 != adts_sync_word && rates[config >> 7 & 15] == frame.sample_rate &&
           channels[config >> 3 & 15] == frame.channel_count && frame.sample_count == aac_frame_samples;
}

wire::message_ptr start_message(const QELlib_audio_frame_v3_t& frame, std::uint32_t code, std::uint64_t capacity,
                                memory::allocator& pool) {
    const wire::audio_info info{code,
                                frame.sample_count,
                                frame.channel_count,
                                frame.sample_rate,
                                frame.timecode,
                                frame.timestamp,
                                checked_metadata(frame.metadata)};
    auto message = wire::stream_message::construct_pooled(wire::message_type::audio, 0, info.size(),
                                                          static_cast<std::size_t>(capacity), pool);
    info.write(message->info());
    message->duration = {frame.sample_count, frame.sample_rate};
    return message;
}

wire::message_ptr pack_floats(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter,
                              memory::allocator& pool) {
    // Only the block's address counts: the stride, which may be negative, says where the channels are.
    const wire::byte_ranges blocks = gather_blocks(frame.data, 1, scatter);
    const std::uint64_t capacity =
        std::uint64_t(frame.channel_count) * (sizeof(float) + std::uint64_t(frame.sample_count) * sizeof(std::int16_t));
    if (blocks.size() != 1 || frame.channel_stride == 0 || capacity > INT32_MAX) return nullptr;

    wire::message_ptr message = start_message(frame, fourcc::fowt, capacity, pool);
    write_fowt(frame, blocks.front().data(), *message);
    return message;
}

wire::message_ptr pack_compressed(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter,
                                  memory::allocator& pool) {
    const wire::byte_ranges blocks = gather_blocks(frame.data, frame.data_size, scatter);
    if (blocks.empty()) return nullptr;

    const auto size = static_cast<std::size_t>(wire::total_size(blocks));
    wire::message_ptr message = start_message(frame, frame.fourcc, size, pool);
    const wire::byte_range data = copy_blocks(blocks, message->set_payload_size(size));
    message->attributes.host_compressed = true;
    return (frame.fourcc == fourcc::Opus ? is_opus_frame(frame) : is_aac_frame(frame, data)) ? message : nullptr;
}

}  // namespace

wire::message_ptr make_audio_message(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter,
                                     memory::allocator& pool) {
    if (frame.fourcc == fourcc::FLTp) return pack_floats(frame, scatter, pool);
    if (frame.fourcc == fourcc::Opus || frame.fourcc == fourcc::AAC) return pack_compressed(frame, scatter, pool);
    return nullptr;
}

}  // namespace qel::reference::send
