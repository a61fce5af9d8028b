#pragma once

#include <functional>
#include <optional>

#include "wire/quic/layer/context.h"

namespace wov_quic {

class stream_type;

namespace details {
class connection_type;
}

/// Each may be empty.
struct connection_callbacks {
    std::function<void()> on_connected{};

    /// Once for every connection that was opened, whoever ended it, after its streams have ended.
    std::function<void(const closed_reason_type&)> on_closed{};

    /// For a stream that the peer has started. It is refused unless this moves it out of the handle, and its data is
    /// lost until it is opened.
    std::function<void(stream_type&)> on_stream{};
};

/// Owns a dialled or accepted connection, or nothing. Any thread may call it, callbacks included.
class connection_type {
public:
    connection_type() = default;

    /// A connection to be dialled by `open`; empty when the context is not valid.
    connection_type(context& common, connection_properties_type properties);

    explicit connection_type(std::shared_ptr<details::connection_type> accepted) : shared_(std::move(accepted)) {}
    connection_type(connection_type&&) noexcept = default;
    ~connection_type() { close(); }

    explicit operator bool() const { return shared_ != nullptr; }

    /// Dials; of a connection that is running it only replaces the callbacks. After false none of them is called.
    bool open(connection_callbacks callbacks);

    /// Ends the connection at once, with whatever its streams have not delivered. Doesn't wait.
    void shutdown();

    /// `shutdown`, and waits until `on_closed` has returned. From a callback it doesn't wait.
    void close() noexcept;

    /// Takes over `send_buffering` and `round_robin`.
    bool update(const connection_properties_type& wanted);

    connection_properties_type properties() const;

    /// True before its streams and sends hear of the end, and so before `on_closed`.
    bool has_ended() const;

    /// Nothing unless it is running.
    std::optional<connection_statistics_type> statistics() const;

private:
    friend class stream_type;

    std::shared_ptr<details::connection_type> shared_;
};

}  // namespace wov_quic
