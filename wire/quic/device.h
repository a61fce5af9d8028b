#pragma once

#include "core/singleton.h"
#include "wire/quic/layer/connection_manager.h"

namespace QEL_quic::details {

/// The context and the connections that all QUIC transports of the process share.
struct device_impl_type {
    static std::shared_ptr<device_impl_type> get() { return lib::weak_singleton<device_impl_type>::get(); }

    wov_quic::context context{{"QEL_SDK_v5"}};
    wov_quic::ex::connection_manager_type manager{context};
};

}  // namespace QEL_quic::details
