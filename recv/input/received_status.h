#pragma once

#include <atomic>
#include <optional>

#include "recv/abstract_receiver.h"
#include "wire/stream_message.h"

namespace qel::reference::recv {

/// A group as the sender announces it. One without an address is not joined.
struct multicast_group {
    std::string address{};  // "address:port"
    std::uint32_t stream_id = 0;

    bool operator==(const multicast_group&) const = default;
};

/// A group that is not named stays as it was.
struct multicast_announcement {
    std::optional<multicast_group> low_quality_video, high_quality_video, audio;
};

/// What a metadata message asks of the receiver.
struct metadata_outcome {
    std::optional<source_target> routing;   // empty ends the route
    std::optional<source_target> failover;  // empty clears it
    std::optional<multicast_announcement> multicast;
    std::optional<metadata_frame> for_host;
};

/// Reads a sender's metadata and remembers what it has said. One thread hands it the messages; any may use the version.
class received_status {
public:
    /// At a depth of 0 or less, routing and failover elements are ignored.
    received_status(receiver_output& output, int failover_depth)
        : output_(output), follows_targets_(failover_depth > 0) {}

    metadata_outcome handle(const wire::stream_message& message);

    /// The newest version of metadata messages that both ends know.
    std::uint16_t sender_version() const { return sender_version_; }
    void reset_sender_version() { sender_version_ = 1; }

private:
    void read_version(std::string_view text);

    receiver_output& output_;
    const bool follows_targets_;
    source_target routing_, failover_;
    std::atomic<std::uint16_t> sender_version_ = 1;
};

}  // namespace qel::reference::recv
