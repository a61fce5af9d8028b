#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/config/configuration.h"
#include "core/network/endpoint.h"

namespace qel::reference::send {

/// Where one sender's streams go when it multicasts.
struct multicast_groups {
    /// Three random groups in the configured subnet, or in the default one when that is unusable.
    static multicast_groups choose(const config::configuration& settings, std::string_view machine,
                                   std::string_view source);

    /// The qel_multicast_v2 element.
    std::string announcement() const;

    /// Low-quality video, high-quality video and audio.
    std::array<network::endpoint_entry, 3> streams;
    std::uint8_t ttl = 0;
};

}  // namespace qel::reference::send
