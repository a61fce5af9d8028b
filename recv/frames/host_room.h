#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

#include "core/memory/peer_budget.h"
#include "core/namespaces.h"

namespace qel::reference::recv {

/// What all receivers of the process together may hold for their hosts: the frames that wait to be captured and the
/// picture being decoded into a host's buffer. Eight 2160p streams of a multiviewer with pictures to spare, or one
/// 8192 x 4320 stream with 16-bit samples and alpha; well within what a 32-bit process can map beside its other work.
/// It is kept apart from the peers' budget, which holds what peers send, so that a host that is slow to capture never
/// makes a receiver refuse messages.
inline constexpr std::size_t host_reserve_bytes = std::size_t{1} << 30;

/// The process's account of `host_reserve_bytes`, from which every receiver's rooms draw. Lock-free; any thread.
memory::peer_budget& host_reserve();

class host_room;

/// Bytes that one frame holds of a room until it is captured or freed; they go back with it. Any thread.
class host_charge {
public:
    host_charge() = default;
    host_charge(host_charge&& other) noexcept
        : room_(std::exchange(other.room_, nullptr)),
          bytes_(std::exchange(other.bytes_, 0)),
          is_extra_(other.is_extra_) {}
    host_charge& operator=(host_charge&& other) noexcept {
        if (this != &other) {
            release();
            room_ = std::exchange(other.room_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
            is_extra_ = other.is_extra_;
        }
        return *this;
    }
    ~host_charge() { release(); }

    explicit operator bool() const { return room_ != nullptr; }
    std::size_t bytes() const { return bytes_; }

    void release();

private:
    friend class host_room;
    host_charge(host_room& room, std::size_t bytes, bool is_extra) : room_(&room), bytes_(bytes), is_extra_(is_extra) {}

    host_room* room_ = nullptr;
    std::size_t bytes_ = 0;
    bool is_extra_ = false;
};

/// The room of one receiver's queue of one kind (video, audio or metadata), which follows the frames of its own stream.
/// It is promised room for three of the largest frames that its stream has brought, two waiting and one being made, and
/// may hold more, up to its floor, while the reserve has bytes that no room was promised. What waits for one host thus
/// never takes what another receiver was promised, and a queue that its host does not capture crowds out no other.
///
/// Taking and changing the promise are serialised by the owner's lock; charges go back from any thread, lock-free. It
/// must outlive its charges.
class host_room {
public:
    static constexpr std::size_t promised_frames = 3;

    /// It holds up to `floor` bytes whatever its frames, and three of its largest frames when that is more, though at
    /// most `ceiling`.
    host_room(std::size_t floor, std::size_t ceiling, memory::peer_budget& reserve = host_reserve())
        : reserve_(reserve), floor_(floor), ceiling_(ceiling) {}
    ~host_room() { forget_stream(); }
    host_room(const host_room&) = delete;
    host_room& operator=(const host_room&) = delete;

    /// Room for a frame of `bytes`, or an empty charge when what the room holds leaves too little: then older frames
    /// may give way. The promise grows first when this frame is larger than the stream's earlier ones.
    host_charge take(std::size_t bytes);

    /// Whether a frame of `bytes` fits once every frame that it holds has gone.
    bool could_hold(std::size_t bytes) const;

    /// Whether the reserve refused to promise room for the latest frame's size: the process holds too much for other
    /// hosts.
    bool is_short_of_promise() const { return short_of_promise_; }

    /// The stream has ended: what was promised for its frames goes back, and the next stream is promised afresh.
    void forget_stream();

    std::size_t promised() const { return promised_; }
    std::size_t held() const {
        return own_held_.load(std::memory_order_relaxed) + extra_held_.load(std::memory_order_relaxed);
    }
    /// The most it may hold now.
    std::size_t most() const { return std::max(floor_, promised_); }

private:
    friend class host_charge;
    void give_back(std::size_t bytes, bool is_extra);
    void promise_room_for(std::size_t bytes);

    memory::peer_budget& reserve_;
    const std::size_t floor_, ceiling_;
    std::size_t promised_ = 0;  // taken from the reserve; changed under the owner's lock
    bool short_of_promise_ = false;
    std::atomic<std::size_t> own_held_{0};    // within the promise
    std::atomic<std::size_t> extra_held_{0};  // beyond it, taken from the reserve frame by frame
};

inline void host_charge::release() {
    if (room_) room_->give_back(std::exchange(bytes_, 0), is_extra_);
    room_ = nullptr;
}

}  // namespace qel::reference::recv
