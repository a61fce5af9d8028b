#pragma once

#include "wire/transport.h"

namespace wire {

/// The destination that turns a transport's bytes back into messages and removes their scrambling.
///
/// The size that the transport announces overrides the header's payload size. It drops a message that is cut short or
/// beyond the limits, and one that was not scrambled unless it came by multicast. Its memory grows with the bytes that
/// arrive, so a peer that announces a large message and sends little makes it hold little.
class message_assembler : public buffer_destination_t {
public:
    using handler = std::function<void(message_ptr)>;

    /// `on_message` runs on the transport's thread.
    message_assembler(transport_kind via, handler on_message) : via_(via), on_message_(std::move(on_message)) {}
    virtual ~message_assembler() = default;

    bool begin_message(std::uint32_t size) override;
    std::size_t append_data(byte_range bytes) override;
    void end_message(bool complete) override;

private:
    /// What is still to be filled of the header, the info block or the payload, with room for at most `offered` bytes.
    /// Empty when no more is wanted.
    std::span<std::uint8_t> unfilled_section(std::size_t offered);

    const transport_kind via_;
    const handler on_message_;

    std::uint32_t expected_ = 0;
    std::uint32_t received_ = 0;
    message_header header_;
    message_ptr message_;           // made when the first byte after the header comes
    std::size_t payload_room_ = 0;  // reserved in `message_`
};

}  // namespace wire
