#pragma once

#include <memory>
#include <vector>

#include "core/memory/allocator.h"
#include "wire/byte_ranges.h"
#include "wire/message_header.h"

namespace wire {

/// How long a message plays, in seconds. Unknown unless both members are positive.
struct media_duration {
    std::int32_t numerator = 1;
    std::int32_t denominator = 0;
};

/// The marks by which a sender decides which of its receivers get a message. They are never sent.
struct send_attributes {
    bool belongs_to_stream = true;  // withheld from a receiver that has disabled the stream
    bool host_compressed = false;
    bool keyframe = true;
    bool hdr = false;
    bool uses_skip_blocks = false;
    bool uses_short_dc = false;
};

class stream_message;
using message_ptr = std::shared_ptr<stream_message>;

/// Zeros behind a received payload, for decoders that read ahead.
inline constexpr std::uint32_t payload_reserve = 32;

/// A video frame, an audio frame or a metadata text as it travels: a header, an info block and a payload.
///
/// One thread builds and fills it. Once shared it is only read, by any number of threads.
class stream_message {
    struct key {};

public:
    // These three take 0 for the current version, and for the version's `base_info_size`. The info block starts as
    // zeros. They throw when memory runs out.

    /// With an empty payload that has room in a block of `pool`. The pool must outlive the message.
    static message_ptr construct_pooled(message_type type, std::uint16_t version, std::uint32_t info_size,
                                        std::size_t payload_capacity, memory::allocator& pool);

    /// With an empty payload that has room on the heap.
    static message_ptr construct_inline(message_type type, std::uint16_t version, std::uint32_t info_size,
                                        std::size_t payload_capacity);

    /// With a payload that stays in outside memory, which `owner` keeps alive. Empty segments are left out. Such a
    /// payload can't be resized.
    static message_ptr construct_segments(message_type type, std::uint16_t version, std::uint32_t info_size,
                                          byte_ranges segments, std::shared_ptr<const void> owner);

    /// A message with exactly this header, whose `info` and `payload` the caller goes on to fill. `reserve` zeros
    /// follow the payload. Null when the sizes are beyond the limits or memory runs out.
    static message_ptr construct_from_header(const message_header& received,
                                             std::uint32_t reserve = payload_reserve) noexcept;

    stream_message(key, const message_header& header) : header_(header), info_(header.info_size()) {}

    const message_header& header() const { return header_; }
    message_type type() const { return header_.type(); }
    std::uint16_t version() const { return header_.version(); }
    void set_scrambled(bool scrambled) { header_.set_scrambled(scrambled); }

    /// Makes it a message of an older version, with that version's `base_info_size`.
    void downgrade(std::uint16_t older_version);

    byte_range info() const { return info_; }
    std::span<std::uint8_t> info() { return info_; }

    /// The payload in the message's own memory: empty when it is made of segments.
    byte_range payload() const { return payload_; }
    std::span<std::uint8_t> payload() { return payload_; }

    /// Appends the payload's ranges, wherever it lies.
    void gather_payload(byte_ranges& ranges) const;

    /// Keeps the bytes held, leaves new ones unset and returns the whole payload. It moves only beyond its capacity.
    std::span<std::uint8_t> set_payload_size(std::size_t size);

    /// Returns the new bytes, unset.
    std::span<std::uint8_t> grow_payload(std::size_t count);
    void append_payload(byte_range bytes);

    // For a receiver that fills a message as its bytes arrive, so that its memory follows them and not the sizes that
    // a header announces.

    /// Keeps the bytes held, zeros new ones and returns the whole info block.
    std::span<std::uint8_t> set_info_size(std::uint32_t size);
    /// Room for a payload of `capacity` bytes, for `set_payload_size` to take without moving it.
    void reserve_payload(std::size_t capacity);
    /// Zeros `count` bytes behind the payload, for decoders that read ahead.
    void clear_behind_payload(std::size_t count);

    send_attributes attributes;
    media_duration duration;

private:
    static message_ptr construct(const message_header& header);
    void move_payload_to_heap(std::size_t capacity);

    message_header header_;
    std::vector<std::uint8_t> info_;

    std::span<std::uint8_t> payload_;  // the start of one of the two blocks
    std::size_t payload_capacity_ = 0;
    memory::block pooled_block_;
    std::unique_ptr<std::uint8_t[]> heap_block_;

    byte_ranges segments_;
    std::shared_ptr<const void> segment_owner_;
};

}  // namespace wire
