#pragma once

#include <array>
#include <memory>

#include "codecs/vorq/encoder.h"
#include "send/callbacks.h"
#include "send/video/video_frame.h"
#include "send/video/vorq_settings.h"

namespace qel::reference::send {

/// Turns the pictures of one stream into Vorq messages. It makes a new encoder whenever their format or the allowed
/// features change, and runs it on four "vrqc" workers. One thread at a time.
class compressor {
public:
    /// `pool` supplies the payloads and must outlive the messages.
    compressor(const vorq_settings& settings, memory::allocator& pool) : settings_(settings), pool_(pool) {}

    /// Takes a UYVY or P216 frame or field. Null when the encoder fails.
    wire::message_ptr compress(const video_frame& picture, vorq_features allowed);

private:
    struct format {
        int width = 0;
        int height = 0;
        bool progressive = true;
        vorq::input_format input{};
        std::uint32_t fourcc = 0;
        vorq_features allowed{};

        bool operator==(const format&) const = default;
    };

    void configure(const format& wanted, const stream_shape& shape);

    const vorq_settings settings_;
    memory::allocator& pool_;
    std::array<named_worker_ptr, 4> workers_;
    format format_;
    std::unique_ptr<vorq::encoder> encoder_;
};

/// Marks a message with the features that its Vorq frame uses. False when the frame is shorter than its header.
bool mark_vorq_features(wire::byte_range frame, wire::send_attributes& marks);

}  // namespace qel::reference::send
