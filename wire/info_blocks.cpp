/*
 * Translates between info blocks and plain structs. Each read first passes has_whole_block, which
 * is the bounds check for the unchecked field_reader, then takes the fields in wire order; for the
 * media types read_ending adds what newer versions have. The writers rely on the caller for a
 * block of size() bytes. The argument order in read and write is the wire layout, so the two must
 * change together.
 */
#include "wire/info_blocks.h"

namespace wire {
namespace {

// Seven 4-byte fields, fourcc to format, come first: 7 * 4 = 28.
constexpr std::size_t video_quality_at = 28;

class field_reader {
public:
    explicit field_reader(byte_range block) : rest_(block) {}

    // The fold over the comma runs left to right, and each argument's type sets how many bytes are
    // taken, so changing a struct field's type shifts all that follows it.
    template <class... Fields>
    void read(Fields&... fields) {
        ((fields = lib::load_le<Fields>(rest_.data()), rest_ = rest_.subspan(sizeof fields)), ...);
    }

    std::string_view text() const {
        const std::string_view all(reinterpret_cast<const char*>(rest_.data()), rest_.size());
        return all.substr(0, all.find('\0'));
    }

private:
    byte_range rest_;
};

class field_writer {
public:
    explicit field_writer(std::span<std::uint8_t> block) : rest_(block) {}

    template <class... Fields>
    field_writer& write(Fields... fields) {
        ((lib::store_le<Fields>(rest_.first(sizeof fields).data(), fields), rest_ = rest_.subspan(sizeof fields)), ...);
        return *this;
    }

    void text(std::string_view characters) {
        // The NUL needs a byte of its own: the video fields take 56 bytes and the base size of 57
        // includes it, as 33 does for audio's 32.
        rest_[characters.size()] = 0;
        std::ranges::copy(characters, rest_.begin());
    }

private:
    std::span<std::uint8_t> rest_;
};

bool has_whole_block(const stream_message& message, message_type type) {
    return message.type() == type && message.info().size() >= base_info_size(type, message.version());
}

std::uint32_t size_with_text(message_type type, std::string_view text) {
    return base_info_size(type, current_version(type)) + static_cast<std::uint32_t>(text.size());
}

/// The timestamp and the text end both media blocks, in the versions that have the current layout.
template <class Info>
void read_ending(const stream_message& message, field_reader& reader, Info& info) {
    // A version 2 video block has a base of 48, not 57, so it stops here and the timestamp stays
    // empty instead of being read past the block's end.
    if (base_info_size(message.type(), message.version()) != size_with_text(message.type(), {})) return;
    reader.read(info.timestamp.emplace());
    info.metadata = reader.text();
}

}  // namespace

std::optional<video_info> video_info::read(const stream_message& message) {
    if (!has_whole_block(message, message_type::video)) return std::nullopt;
    video_info info;
    std::uint32_t format_number = 0, quality_number = 0;
    field_reader reader(message.info());
    reader.read(info.fourcc, info.width, info.height, info.frame_rate_num, info.frame_rate_den, info.aspect_ratio,
                format_number, quality_number, info.quality_timestamp, info.timecode);
    read_ending(message, reader, info);
    // The number was read as unsigned, so -1 on the wire becomes 4294967295 and fails the test,
    // which leaves the default.
    if (format_number <= static_cast<std::uint32_t>(frame_format::interleaved))
        info.format = static_cast<frame_format>(format_number);
    if (quality_number == static_cast<std::uint32_t>(video_quality::low)) info.quality = video_quality::low;
    return info;
}

std::uint32_t video_info::size() const { return size_with_text(message_type::video, metadata); }

void video_info::write(std::span<std::uint8_t> block) const {
    field_writer(block)
        .write(fourcc, width, height, frame_rate_num, frame_rate_den, aspect_ratio, static_cast<std::int32_t>(format),
               static_cast<std::int32_t>(quality), quality_timestamp, timecode, timestamp.value_or(0))
        .text(metadata);
}

void video_info::stamp(std::span<std::uint8_t> block, video_quality quality, std::int64_t quality_timestamp) {
    // Covers bytes 28 to 39, within the 48 of the oldest layout; the timecode at 40 is untouched.
    field_writer(block.subspan(video_quality_at)).write(static_cast<std::int32_t>(quality), quality_timestamp);
}

std::optional<audio_info> audio_info::read(const stream_message& message) {
    if (!has_whole_block(message, message_type::audio)) return std::nullopt;
    audio_info info;
    field_reader reader(message.info());
    reader.read(info.fourcc, info.sample_count, info.channel_count, info.sample_rate, info.timecode);
    read_ending(message, reader, info);
    return info;
}

std::uint32_t audio_info::size() const { return size_with_text(message_type::audio, metadata); }

void audio_info::write(std::span<std::uint8_t> block) const {
    field_writer(block)
        .write(fourcc, sample_count, channel_count, sample_rate, timecode, timestamp.value_or(0))
        .text(metadata);
}

std::optional<metadata_info> metadata_info::read(const stream_message& message) {
    if (!has_whole_block(message, message_type::metadata)) return std::nullopt;
    return metadata_info{lib::load_le<std::int64_t>(message.info().data()), field_reader(message.payload()).text()};
}

message_ptr metadata_info::to_message(std::uint16_t version) const {
    message_ptr message = stream_message::construct_inline(message_type::metadata, version, 0, text.size() + 1);
    field_writer(message->info()).write(timecode);
    // One byte more than the text, for the NUL stored at index text.size(); an empty text still
    // gives a payload of one byte.
    field_writer(message->grow_payload(text.size() + 1)).text(text);
    return message;
}

}  // namespace wire
