#pragma once

#include <optional>
#include <string_view>

#include "wire/stream_message.h"

// The info blocks of the three message types. `read` gives nothing when a block is shorter than its message's version
// needs. The texts that it gives point into the message and end at the first NUL or the end of the block, so no NUL
// need follow them. `write` fills a block of the current version that has `size()` bytes.
namespace wire {

enum class frame_format : std::int32_t { progressive = 0, field_0 = 1, field_1 = 2, interleaved = 3 };
enum class video_quality : std::int32_t { low = 0, high = 1 };

struct video_info {
    std::uint32_t fourcc = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // of this picture, so of one field in the field formats
    std::int32_t frame_rate_num = 0;
    std::int32_t frame_rate_den = 0;
    float aspect_ratio = 0;
    frame_format format = frame_format::progressive;  // also what an unknown number reads as
    video_quality quality = video_quality::high;      // likewise
    std::int64_t quality_timestamp = 0;
    std::int64_t timecode = 0;
    std::optional<std::int64_t> timestamp{};  // from version 3, like the text
    std::string_view metadata{};

    static std::optional<video_info> read(const stream_message& message);
    std::uint32_t size() const;
    void write(std::span<std::uint8_t> block) const;

    /// Changes the two fields that differ from one receiver to the next in a written block of any version.
    static void stamp(std::span<std::uint8_t> block, video_quality quality, std::int64_t quality_timestamp);
};

struct audio_info {
    std::uint32_t fourcc = 0;
    std::int32_t sample_count = 0;
    std::int32_t channel_count = 0;
    std::int32_t sample_rate = 0;
    std::int64_t timecode = 0;
    std::optional<std::int64_t> timestamp{};  // from version 2, like the text
    std::string_view metadata{};

    static std::optional<audio_info> read(const stream_message& message);
    std::uint32_t size() const;
    void write(std::span<std::uint8_t> block) const;
};

struct metadata_info {
    std::int64_t timecode = 0;
    std::string_view text{};  // the payload

    static std::optional<metadata_info> read(const stream_message& message);

    /// A message whose payload is the text and a NUL. Version 0 is the current one.
    message_ptr to_message(std::uint16_t version = 0) const;
};

}  // namespace wire
