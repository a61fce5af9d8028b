#pragma once

#include <atomic>

#include "wire/quic/message_reader.h"
#include "wire/quic/registry.h"

namespace QEL_quic {

/// Waits under its identifier for one incoming stream, and delivers that stream's messages on the server's thread.
class receive_type final : public wire::receive_transport, details::receiver_type::registration {
public:
    receive_type(const identifier& id, wire::buffer_destination_t& destination);
    ~receive_type() override;

    /// It could not register, or its stream has ended.
    bool has_failed() const { return failed_; }

    std::uint16_t port() const override { return port_; }

private:
    void on_stream(wov_quic::stream_type stream) override;
    std::size_t on_data(wire::byte_range data);
    void on_closed();

    const identifier id_;
    const std::shared_ptr<details::receiver_type> registry_ = details::receiver_type::get();
    std::uint16_t port_ = 0;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> closing_ = false;  // by its own destruction
    wire::buffer_destination_t& destination_;
    message_reader reader_;
    wov_quic::stream_type stream_;  // set under the registry's mutex
};

}  // namespace QEL_quic
