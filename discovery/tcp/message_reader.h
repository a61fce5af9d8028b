#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// Takes one message without its NUL. The text is valid only during the call.
using message_handler = std::function<void(std::string_view)>;

/// Divides a stream into messages that each end in a NUL.
class message_reader {
public:
    static constexpr std::size_t longest_message = 16 << 20;

    /// Hands on every message that these bytes complete. False when one is too long, which ends the stream.
    [[nodiscard]] bool add(std::string_view bytes, const message_handler& handle);

    /// Forgets an incomplete message and frees its memory.
    void reset() { std::string().swap(incomplete_); }

private:
    std::string incomplete_;
};

}  // namespace qel::reference::mdns
