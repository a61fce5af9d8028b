#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "QELlib.h"
#include "core/memory/peer_budget.h"
#include "send/context/keyframe_state.h"
#include "send/video/video_frame.h"

namespace qel::reference::send {

/// Keeps what the server reports, for the host's threads to read and wait on. Time-outs are those of the public
/// interface. Any thread may call it.
class send_status final : public callbacks {
public:
    /// The public functions that tell of changes without taking a counter each have one here.
    enum watcher : std::size_t { tally_watcher, streams_watcher };

    struct received_text {
        std::int64_t timecode = 0;
        std::string text;
        std::shared_ptr<memory::budget_share> address{};  // outlives the charge on it
        memory::budget_charge of_address{};
        memory::budget_charge of_sender{};
    };

    void on_metadata(std::int64_t timecode, std::string_view text,
                     const std::shared_ptr<memory::budget_share>& from) override;
    void on_tally(tally combined) override { store(tally_, combined); }
    void on_connection_count(int count) override { store(connection_count_, count); }
    void on_stream_counts(stream_counts counts) override { store(stream_counts_, counts); }
    void on_keyframe_request(video_streams streams) override;

    /// Notes a frame that the host has compressed. Gives whether the host is slow with key frames when that changes.
    std::optional<bool> on_compressed_frame(const video_frame& frame);

    /// Counts as a change, which ends the waits for one.
    void wake();

    /// Waits until the counter differs from the one in `status`, or from the watcher's, and fills the record in. False
    /// when it did not.
    bool wait_for_change(QELlib_send_status_t& status, std::uint32_t timeout_ms);
    bool wait_for_change(watcher asking, QELlib_send_status_t& status, std::uint32_t timeout_ms);

    int wait_for_connections(std::uint32_t timeout_ms);

    bool is_keyframe_required(video_streams streams);
    bool wait_for_keyframe_request(video_streams streams, std::uint32_t timeout_ms);

    /// The oldest of the last nine texts from receivers, of those that fit together in one peer's share and, of each
    /// address, in that address's share.
    std::optional<received_text> capture(std::uint32_t timeout_ms);

private:
    template <class Value>
    void store(Value& stored, const Value& reported) {
        const std::scoped_lock lock(mutex_);
        if (std::exchange(stored, reported) != reported) count_change();
    }

    void count_change();
    bool report_change(std::uint32_t& seen, QELlib_send_status_t& status, std::uint32_t timeout_ms);

    std::mutex mutex_;  // guards the rest
    std::condition_variable changed_;
    std::uint32_t change_counter_ = 1;
    std::array<std::uint32_t, 2> seen_by_watcher_{};
    tally tally_;
    int connection_count_ = 0;
    stream_counts stream_counts_;
    keyframe_state keyframes_;

    std::condition_variable text_arrived_;
    // Nine of 16 MiB would be 144 MiB. Their addresses' shares charge them to the budget, so this only counts.
    memory::budget_share waiting_texts_{memory::peer_share_bytes, memory::own_room};
    std::deque<received_text> texts_;
};

}  // namespace qel::reference::send
