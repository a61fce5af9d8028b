#pragma once

#include <optional>

#include "core/unique_name.h"
#include "wire/quic/device.h"
#include "wire/quic/layer/listener.h"

namespace QEL_quic::details {

/// The one QUIC listener of the process, on the first port from 5960 that neither another process of the library has
/// reserved nor any program has bound.
class server_impl_type {
public:
    /// The port of the server, which the first call starts and which runs until the process exits. 0 when it could not
    /// start: it is not tried again.
    static std::uint16_t running_port();

    server_impl_type();

    std::uint16_t port() const { return listener_ ? listener_->options().address.port() : 0; }

private:
    /// False when there is no point in trying another port.
    bool try_port(std::uint16_t port);

    std::shared_ptr<device_impl_type> device_ = device_impl_type::get();
    strings::unique_name name_;
    std::optional<wov_quic::listener_type> listener_;
};

}  // namespace QEL_quic::details
