#pragma once

#include <map>

#include "wire/quic/device.h"
#include "wire/quic/transport.h"

namespace QEL_quic::details {

/// The process's receive transports that wait for their stream. It reads the identifier at the start of every incoming
/// stream and hands the stream to the transport of that name, or shuts it down.
class receiver_type {
public:
    class registration {
    public:
        /// Takes and opens the stream. Runs with the registry's mutex held, so it must not call the registry.
        virtual void on_stream(wov_quic::stream_type stream) = 0;

    protected:
        ~registration() = default;
    };

    static std::shared_ptr<receiver_type> get() { return lib::weak_singleton<receiver_type>::get(); }

    receiver_type();
    ~receiver_type();

    /// False when the identifier is taken. A registration ends with the one stream that it serves.
    bool add(const identifier& id, registration& waiting);

    /// Leaves another's registration of the identifier alone. Afterwards `waiting` is not called.
    void remove(const identifier& id, const registration& waiting);

private:
    struct stream_incoming_type {
        wov_quic::stream_type stream;
        identifier id{};
        std::size_t received = 0;
    };
    using pending_map = std::map<std::uint64_t, stream_incoming_type>;

    void on_stream(wov_quic::stream_type& incoming);
    std::size_t on_data(std::uint64_t key, wov_quic::byte_view data);
    void on_closed(std::uint64_t key);

    std::shared_ptr<device_impl_type> device_ = device_impl_type::get();

    // Taken inside the streams' callbacks, so no stream is closed while it is held.
    std::mutex mutex_;
    std::map<identifier, registration*> registrations_;
    pending_map pending_;
    std::uint64_t next_key_ = 0;
};

}  // namespace QEL_quic::details
