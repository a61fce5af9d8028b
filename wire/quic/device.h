#pragma once

#include "core/singleton.h"
#include "wire/quic/layer/connection_manager.h"

namespace QEL_quic::details {

/// The application protocol that every QUIC peer of the library names in its handshake.
inline constexpr const char* application_protocol = "QEL_SDK_v5";

/// The context and the connections that all QUIC transports of the process share.
struct device_impl_type {
    static std::shared_ptr<device_impl_type> get() { return lib::weak_singleton<device_impl_type>::get(); }

    wov_quic::context context{{application_protocol}};
    wov_quic::ex::connection_manager_type manager{context};
};

}  // namespace QEL_quic::details
