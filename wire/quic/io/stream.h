#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/threads/wait_count.h"
#include "wire/quic/io/callback_slot.h"
#include "wire/quic/layer/stream.h"
#include "wire/quic/protocol/stream_table.h"

namespace wov_quic::details {

class connection_type;

/// What a `wov_quic::stream_type` shares with its connection's worker. It turns the handle's calls into jobs for the
/// worker, and the worker's events into the user's callbacks.
class stream_type final : public stream_observer, public std::enable_shared_from_this<stream_type> {
public:
    enum class origin { local, peer };

    stream_type(std::shared_ptr<connection_type> connection, origin started_by);

    bool open(stream_callbacks callbacks);
    bool send(std::span<const byte_view> blocks, std::function<void(bool)> completion);
    void shutdown();
    void close();

private:
    enum class state { unopened, open, shut_down, ended };

    void on_data(byte_view data) override;
    void on_ended() override;
    void on_released() override;

    /// Until the peer has what this side sent, its end included, or the connection has ended.
    void wait_until_released();

    const std::shared_ptr<connection_type> connection_;
    const origin origin_;
    std::atomic<state> state_ = state::unopened;
    std::atomic<bool> has_sent_ = false;  // anything was queued
    callback_slot<stream_callbacks> callbacks_;
    wait_count sends_;  // whose completion has not returned

    std::mutex mutex_;  // guards the next two
    std::condition_variable released_;
    bool is_released_ = false;
};

}  // namespace wov_quic::details
