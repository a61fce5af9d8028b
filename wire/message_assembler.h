#pragma once

#include <memory>

#include "core/memory/peer_budget.h"
#include "wire/transport.h"

namespace wire {

/// The destination that turns a transport's bytes back into messages and removes their scrambling.
///
/// The size that the transport announces overrides the header's payload size. It drops a message that is cut short or
/// beyond the limits, and one that was not scrambled unless it came by multicast. Its memory grows with the bytes that
/// arrive, so a peer that announces a large message and sends little makes it hold little. What it holds of a message
/// is charged to `share` as it grows, and the message is dropped when the share has no more room; the charge goes back
/// as the message is handed on, so that its new holder can charge it to the same share.
class message_assembler : public buffer_destination_t {
public:
    using handler = std::function<void(message_ptr)>;

    /// `on_message` runs on the transport's thread. Without a share it charges nothing.
    message_assembler(transport_kind via, handler on_message, std::shared_ptr<memory::budget_share> share = {})
        : via_(via), on_message_(std::move(on_message)), share_(std::move(share)) {}
    virtual ~message_assembler() { hold(0); }

    bool begin_message(std::uint32_t size) override;
    std::size_t append_data(byte_range bytes) override;
    void end_message(bool complete) override;

private:
    /// What is still to be filled of the header, the info block or the payload, with room for at most `offered` bytes.
    /// Empty when no more is wanted.
    std::span<std::uint8_t> unfilled_section(std::size_t offered);
    /// Makes what is charged for the message at least `bytes`, or with 0 gives it all back. False when it doesn't fit.
    bool hold(std::size_t bytes);

    const transport_kind via_;
    const handler on_message_;

    std::uint32_t expected_ = 0;
    std::uint32_t received_ = 0;
    message_header header_;
    message_ptr message_;           // made when the first byte after the header comes
    std::size_t payload_room_ = 0;  // reserved in `message_`
    std::size_t info_room_ = 0;     // charged for the info block, which grows in steps as the payload's room does

    const std::shared_ptr<memory::budget_share> share_;
    std::size_t held_ = 0;  // of `share_`, for the message being assembled
};

}  // namespace wire
