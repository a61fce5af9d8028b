#pragma once

#include "codecs/picture_limit.h"
#include "core/init.h"
#include "core/log/logger.h"
#include "core/memory/peer_budget.h"
#include "core/unique_name.h"
#include "discovery/finder.h"
#include "recv/frames/capture_signal.h"
#include "recv/frames/frame_allocator.h"
#include "recv/host_choices.h"
#include "recv/input/message_queue.h"
#include "recv/receiver_options.h"

namespace qel::reference::recv {

/// What the messages that wait to be decoded may hold: the longest metadata text that a sender may send, with room
/// beside it for the compressed video of a decoder that has fallen behind.
inline constexpr std::size_t most_waiting_message_bytes = std::size_t{24} << 20;

/// What the room of the messages that wait to be decoded may be widened to by the streams of large pictures that the
/// handle's receivers read: those of one 8K stream beside the texts.
inline constexpr std::size_t widest_waiting_message_bytes =
    most_waiting_message_bytes + pictures_waiting * largest_compressed_picture_bytes(static_cast<std::size_t>(
                                                        Processing::QEL::Codecs::largest_picture_pixels));

/// What belongs to a handle, whichever receivers serve it. It outlives them, and any thread may use each member.
struct recv_settings {
    /// `name` and `config_json` may be null.
    recv_settings(const receiver_options& frame_options, std::int32_t bandwidth, const char* name,
                  const char* config_json);

    const qellib_init init;
    const receiver_options options;
    const config::configuration configuration;
    const strings::unique_name unique_name;

    /// "HOST (name)", as senders are told it; empty when no name could be reserved.
    const std::string display_name;
    const std::shared_ptr<config::logger> logger;

    video_allocator video_buffers;
    audio_allocator audio_buffers;
    capture_signal captures;
    host_choices choices;
    qel_plugin_handler plugin_handler;
    mdns::finder finder;

    /// The room of the messages that wait to be decoded, which every receiver that serves the handle shares: a route
    /// or a failover target gives the sender that names it no more. Its bytes are charged to the process's budget
    /// through their sender's share, so the room itself draws on nothing.
    memory::budget_share waiting_messages{most_waiting_message_bytes, memory::own_room, widest_waiting_message_bytes};
};

}  // namespace qel::reference::recv
