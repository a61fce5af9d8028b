#pragma once

#include <condition_variable>
#include <list>

#include "wire/quic/layer/connection.h"
#include "wire/quic/layer/stream.h"

namespace wov_quic::ex {

/// Lets many streams share few connections, and hands the streams that peers start on any of them to one handler. Any
/// thread may call it. It must outlive the streams that it gave out.
class connection_manager_type {
public:
    using stream_handler = std::function<void(stream_type&)>;

    explicit connection_manager_type(context& common) : context_(common) {}

    /// Closes every connection and waits for each.
    ~connection_manager_type();

    /// An unopened stream on a connection that fits, dialled if there is none; empty when that fails. A dialled
    /// connection is shut down when its last stream goes. Waits for the handshake, so it is not for callbacks.
    stream_type stream(const connection_properties_type& wanted);

    /// Takes over an accepted connection, and keeps it for as long as the peer does.
    void reference_stream(connection_type& accepted);

    /// Both wait for a running call of the old handler. Without one, the peers' streams are refused.
    void set_stream_handler(stream_handler handler);
    void clear_stream_handler() { set_stream_handler(nullptr); }

private:
    struct managed_connection_type {
        enum class state_type { connecting, connected, closed };

        connection_type connection;
        state_type state;
        int stream_references = 1;
    };
    using managed_ptr = std::shared_ptr<managed_connection_type>;
    using state_type = managed_connection_type::state_type;

    managed_ptr share_or_dial(const connection_properties_type& wanted);
    managed_ptr add(connection_type connection, state_type state);
    void open(const managed_ptr& managed);
    void set_state(const managed_ptr& managed, state_type state);
    void release(managed_connection_type& managed);
    void on_stream(stream_type& incoming);

    context& context_;

    std::recursive_mutex handler_mutex_;  // held while the handler runs
    stream_handler handler_;

    std::mutex mutex_;  // guards the list, and the state and references of its entries
    std::condition_variable state_changed_;
    std::list<managed_ptr> connections_;
};

}  // namespace wov_quic::ex
