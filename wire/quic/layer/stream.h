#pragma once

#include <functional>
#include <memory>

#include "wire/quic/protocol/bytes.h"

namespace wov_quic {

class connection_type;

namespace details {
class stream_type;
}

/// Each may be empty.
struct stream_callbacks {
    /// Once for every stream that was opened: when the peer ends or resets it, the connection is lost, or it has been
    /// shut down here and its sends have completed. No data follows.
    std::function<void()> on_closed{};

    /// Says how many of the bytes it took; the others are offered again at once. More than it was given means all.
    std::function<std::size_t(byte_view)> on_data{};
};

/// Owns a bidirectional stream, or nothing. Any thread may call it, callbacks included.
class stream_type {
public:
    stream_type() = default;

    /// A stream to be started by `open`; empty when the connection is. `on_release` runs when the handle lets it go.
    explicit stream_type(const connection_type& connection, std::function<void()> on_release = nullptr);

    explicit stream_type(std::shared_ptr<details::stream_type> accepted) : shared_(std::move(accepted)) {}
    stream_type(stream_type&& other) noexcept { *this = std::move(other); }
    stream_type& operator=(stream_type&& other) noexcept;
    ~stream_type() { release(); }

    explicit operator bool() const { return shared_ != nullptr; }

    /// Starts or adopts the stream; of an open one it only replaces the callbacks. After false none of them is called.
    /// The peer learns of a new stream with its first data.
    bool open(stream_callbacks callbacks);

    /// Queues the blocks without copying them. `completion` is called exactly once: with true when the peer has
    /// acknowledged them all, and with false before this returns false.
    bool send(std::span<const byte_view> blocks, std::function<void(bool)> completion);

    /// Ends the stream after what is queued. Doesn't wait.
    void shutdown();

    /// `shutdown` with a time limit, after which the stream is reset and its sends fail. No callback or completion runs
    /// after it has returned, except that from a callback it doesn't wait for completions.
    void close() noexcept;

private:
    void release() noexcept;

    std::shared_ptr<details::stream_type> shared_;
    std::function<void()> on_release_;
};

}  // namespace wov_quic
