#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// Takes one message without its NUL. The text is valid only during the call.
using message_handler = std::function<void(std::string_view)>;

/// Divides a stream into messages that each end in a NUL. It holds no more than has arrived of one message.
class message_reader {
public:
    /// A dedicated server lists the sources of a whole network: as many as a finder keeps of one server
    /// (`tdns_source_list::most_bytes`), with their markup.
    static constexpr std::size_t longest_network_list = 8 << 20;

    explicit message_reader(std::size_t longest_message = longest_network_list) : longest_message_(longest_message) {}

    /// Hands on every message that these bytes complete. False when one is too long, which ends the stream.
    [[nodiscard]] bool add(std::string_view bytes, const message_handler& handle);

    /// Forgets an incomplete message and frees its memory.
    void reset() { std::string().swap(incomplete_); }

private:
    std::size_t longest_message_;
    std::string incomplete_;
};

}  // namespace qel::reference::mdns
