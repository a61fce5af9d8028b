#pragma once

#include <string_view>

// Control elements share the metadata stream with the host's own. These tell by a text's first characters whether the
// library consumes it instead of handing it to its host.
namespace wire {

/// For a sender.
bool is_internal_metadata_from_receiver(std::string_view text);

/// For a receiver.
bool is_internal_metadata_from_sender(std::string_view text);

}  // namespace wire
