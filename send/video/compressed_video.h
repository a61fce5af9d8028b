#pragma once

#include <memory>

#include "core/config/configuration.h"
#include "send/video/video_frame.h"
#include "wire/buffer_pack.h"

// Video that the host has compressed itself.
namespace qel::reference::send {

/// When the host's memory is copied although it could be referred to.
struct copy_policy {
    static copy_policy read(const config::configuration& settings);

    bool always_copy = false;
    std::uint32_t max_copy_size = 0;
};

/// A pack with the frame in the slot of its stream and kind, or an empty one when the frame is too short to tell. With
/// an `owner` that keeps the host's memory alive the message may refer to it; otherwise it has a copy in `pool`.
buffer_pack pack_compressed_video(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner,
                                  const copy_policy& policy, memory::allocator& pool);

}  // namespace qel::reference::send
