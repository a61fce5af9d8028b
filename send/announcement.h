#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/config/configuration.h"

namespace qel::reference::send {

/// Makes a source known for as long as it lives: on the process's discovery server, and on the dedicated discovery
/// servers or, when none is configured, by mDNS.
class announcement {
public:
    /// Null or empty `groups` mean the configured ones.
    announcement(const config::configuration& settings, const std::string& name, std::uint16_t port, const char* groups,
                 bool is_routing);
    ~announcement();

private:
    struct registrations;
    const std::unique_ptr<registrations> registrations_;
};

}  // namespace qel::reference::send
