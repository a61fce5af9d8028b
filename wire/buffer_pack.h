#pragma once

#include <array>

#include "wire/stream_message.h"

namespace qel::reference {

/// One frame or text as a sender hands it to its connections, each of which picks one message.
struct buffer_pack {
    /// The slots of a video pack. Audio and metadata use only the first.
    enum slot : std::size_t { high_keyframe, high_inter, low_keyframe, low_inter };

    wire::message_type kind = wire::message_type::video;
    std::array<wire::message_ptr, 4> messages{};

    bool has_messages() const {
        if (kind != wire::message_type::video) return messages.front() != nullptr;
        return std::ranges::any_of(messages, [](const wire::message_ptr& message) { return message != nullptr; });
    }
};

}  // namespace qel::reference
