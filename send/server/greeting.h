#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "send/callbacks.h"
#include "wire/stream_message.h"

namespace qel::reference::send {

/// Whether a text from the host replaces the sender's capabilities instead of being sent as it is.
inline bool is_capabilities_text(std::string_view text) { return text.starts_with("<qel_capabilities "); }

/// What a sender tells every receiver as it connects. A setter gives the new message, for the receivers that are
/// connected already. All of them reach a receiver that has switched metadata off. The server locks it.
class greeting {
public:
    /// `multicast_announcement` is empty without multicast.
    greeting(std::string_view source_name, std::string_view multicast_announcement);

    /// Everything, in order, for a receiver that has dialled this IPv4 address (in network byte order).
    std::vector<wire::message_ptr> messages(std::uint32_t local_address) const;

    /// The capabilities with the address in place of each "%IP%"; null when there are none.
    wire::message_ptr capabilities(std::uint32_t local_address) const;
    void set_capabilities(std::string_view text) { capabilities_ = text; }

    /// Sets the capability that says that the host is slow to make key frames.
    void set_q_change_slow(bool slow);

    wire::message_ptr set_failover(std::string_view name, std::string_view url);
    wire::message_ptr set_tally_echo(tally combined);

    wire::message_ptr add_connection_metadata(std::string_view text, std::int64_t timecode);
    void clear_connection_metadata() { connection_metadata_.clear(); }

private:
    wire::message_ptr version_;
    wire::message_ptr identify_;
    std::string capabilities_;
    wire::message_ptr multicast_;
    wire::message_ptr failover_;
    wire::message_ptr tally_echo_;
    std::vector<wire::message_ptr> connection_metadata_;
};

}  // namespace qel::reference::send
