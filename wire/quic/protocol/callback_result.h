#pragma once

#include <ngtcp2/ngtcp2.h>

#include "core/api_guard.h"

namespace wov_quic::details {

/// Runs the body of one of ngtcp2's callbacks. An exception, or a result of false, ends the connection.
template <class Body>
int callback_result(Body body) {
    return lib::guarded(NGTCP2_ERR_CALLBACK_FAILURE, [&] {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>)
            body();
        else if (!body())
            return NGTCP2_ERR_CALLBACK_FAILURE;
        return 0;
    });
}

}  // namespace wov_quic::details
