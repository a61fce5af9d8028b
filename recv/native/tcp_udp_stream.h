#pragma once

#include "core/network/subnet.h"
#include "recv/input/received_status.h"
#include "recv/native/group_to_join.h"
#include "wire/message_assembler.h"

namespace qel::reference::recv {

/// An endpoint: one transport that delivers the messages of one stream. It must not be destroyed on a transport's
/// thread.
class tcp_udp_stream final : private wire::message_assembler {
public:
    /// Called on the transport's thread.
    class listener {
    public:
        /// `stream` is "video" or "audio".
        virtual void on_first_data(wire::transport_kind via, const char* stream) = 0;
        virtual void on_packet(const wire::message_ptr& message, wire::transport_kind via) = 0;
        /// Its transport has broken down for good.
        virtual void on_transport_ended(const tcp_udp_stream& ended) = 0;

    protected:
        ~listener() = default;
    };

    /// For UDP unicast, multi-TCP or QUIC, on a port of its own finding, for the stream named "video" or "audio". Null
    /// when there is none. What it holds of the sender's bytes on their way draws on `share`, that of the sender's
    /// address, so that the sender's streams and connections together hold no more than it; without one, on a share
    /// of its own.
    static std::unique_ptr<tcp_udp_stream> create_stream(listener& owner, const char* stream, wire::transport_kind kind,
                                                         std::uint32_t stream_id, const network::subnet_list& adapters,
                                                         std::shared_ptr<memory::budget_share> share);

    /// Null when the group is unusable, not one to join or can't be joined; in the last case `failure` tells why.
    static std::unique_ptr<tcp_udp_stream> create_udp_stream(listener& owner, const char* stream,
                                                             const multicast_group& group, std::error_code& failure,
                                                             std::shared_ptr<memory::budget_share> share);

    tcp_udp_stream(listener& owner, const char* stream, wire::transport_kind kind,
                   std::shared_ptr<memory::budget_share> share = {});
    ~tcp_udp_stream() override;

    std::uint16_t port() const { return transport_->port(); }
    wire::transport_kind kind() const { return kind_; }

private:
    bool begin_message(std::uint32_t size) override;
    void end_transport() override { owner_.on_transport_ended(*this); }

    listener& owner_;
    const char* const stream_;
    const wire::transport_kind kind_;
    bool announced_ = false;
    std::unique_ptr<wire::receive_transport> transport_;
};

}  // namespace qel::reference::recv
