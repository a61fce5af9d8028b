#pragma once

#include <thread>
#include <utility>

#include "core/api_guard.h"

namespace Processing::QEL::Plugins::Lib {

/// Names the calling thread. False when the system refuses, as it does beyond 15 characters.
bool set_thread_name(const char* name);

/// Sets the calling thread's priority on a scale of -100 to 100, mapped onto the range of the default scheduling
/// policy. Linux's time-sharing policy has no range, so there nothing changes.
void set_thread_priority(int priority);

/// Starts a thread that takes `name` (a literal, or null for none) and lets no exception out of `body`. Throws
/// `std::system_error` when the system has no thread to give.
template <class Body>
std::thread start_thread(const char* name, Body body) {
    return std::thread([name, run = std::move(body)]() mutable {
        if (name) set_thread_name(name);
        guarded(run);
    });
}

}  // namespace Processing::QEL::Plugins::Lib
