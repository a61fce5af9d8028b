#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/memory/peer_budget.h"
#include "core/namespaces.h"

namespace qel::reference::send {

struct tally {
    bool on_program = false;
    bool on_preview = false;

    bool operator==(const tally&) const = default;
};

/// How many receivers take each stream.
struct stream_counts {
    int low_video = 0;
    int high_video = 0;
    int audio = 0;

    bool operator==(const stream_counts&) const = default;
};

/// A choice among the two video streams.
struct video_streams {
    bool low = false;
    bool high = false;

    bool any() const { return low || high; }
    bool operator==(const video_streams&) const = default;
};

inline constexpr video_streams both_video_streams{.low = true, .high = true};

/// The optional features of Vorq frames: those that a receiver decodes, or that the encoders may use.
struct vorq_features {
    bool skip_blocks = false;
    bool short_dc = false;

    bool operator==(const vorq_features&) const = default;
};

/// How a sender tells its owner what the receivers do. The calls come on any of its threads, with its locks held, and
/// must not call it back. A report may repeat the previous one.
class callbacks {
public:
    /// `from` is the share of the address of the receiver that sent it, which the text holds while it waits; null for a
    /// short text, which a receiver may always send.
    virtual void on_metadata(std::int64_t timecode, std::string_view text,
                             const std::shared_ptr<memory::budget_share>& from) = 0;
    virtual void on_tally(tally combined) = 0;
    virtual void on_connection_count(int count) = 0;
    virtual void on_stream_counts(stream_counts counts) = 0;
    virtual void on_keyframe_request(video_streams streams) = 0;

protected:
    ~callbacks() = default;
};

}  // namespace qel::reference::send
