#pragma once

#include "send/video/compressor.h"
#include "wire/buffer_pack.h"

namespace qel::reference::send {

/// Makes a kept frame again in the layout that every receiver decodes. The frame that the sender keeps for receivers
/// that come later was made for those that were there, and may use skip blocks or short DC; a receiver that decodes
/// neither gets the same picture decoded and compressed again. One thread at a time.
class standard_layout {
public:
    /// The pools supply the payloads and must outlive the messages.
    standard_layout(const vorq_settings& settings, memory::allocator& low_pool, memory::allocator& high_pool)
        : settings_(settings), low_pool_(low_pool), high_pool_(high_pool) {}

    /// The pack with each message that uses either feature made again; the others are shared. A message that can't be
    /// made again is left out. It keeps no memory or thread from one call to the next, as a still source needs it
    /// once for each frame that it keeps.
    buffer_pack remake(const buffer_pack& pack) const;

private:
    const vorq_settings settings_;
    memory::allocator& low_pool_;
    memory::allocator& high_pool_;
};

}  // namespace qel::reference::send
