#pragma once

#include <type_traits>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// Runs the body of an exported function, a thread or a callback from C code; an exception gives `neutral` instead.
template <class Body>
std::invoke_result_t<Body> guarded(std::invoke_result_t<Body> neutral, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}

/// The same where the neutral result is nothing, 0, false or null.
template <class Body>
std::invoke_result_t<Body> guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return std::invoke_result_t<Body>();
    }
}

}  // namespace Processing::QEL::Plugins::Lib
