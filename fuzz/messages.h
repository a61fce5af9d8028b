#pragma once

#include "fuzz/input.h"
#include "wire/info_blocks.h"
#include "wire/message_assembler.h"

namespace fuzz {

/// The destination of a transport under test. It reads each message's info block as a receiver does.
inline wire::message_assembler reading_assembler(wire::transport_kind via) {
    return {via, [](const wire::message_ptr& message) {
                require(message->header().is_within_limits());
                if (message->type() == wire::message_type::video) wire::video_info::read(*message);
                if (message->type() == wire::message_type::audio) wire::audio_info::read(*message);
                if (message->type() == wire::message_type::metadata) wire::metadata_info::read(*message);
            }};
}

/// An unscrambled message from a byte with its version, a piece with its info block and a piece with its payload.
inline wire::message_ptr take_message(input& from, wire::message_type type) {
    const auto version = from.number<std::uint8_t>();
    const bytes info = from.piece(), payload = from.piece();
    wire::message_header header(type, version, info.size());
    header.set_payload_size(payload.size());
    const wire::message_ptr message = wire::stream_message::construct_from_header(header);
    std::ranges::copy(info, message->info().begin());
    std::ranges::copy(payload, message->payload().begin());
    return message;
}

}  // namespace fuzz
