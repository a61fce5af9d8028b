#pragma once

#include <functional>

#include "core/namespaces.h"

// A hook for one-line diagnostics, apart from the log file. The library installs no callback itself.
namespace Processing::QEL::Plugins::Lib {

/// Replaces the callback once every running call has returned; an empty function removes it. It is called on the
/// tracing threads, several at once.
void set_trace_callback(std::function<void(const char* line)> callback);

/// Hands "[category] message\n" to the callback. Without one, nothing is formatted.
[[gnu::format(printf, 2, 3)]] void trace(const char* category, const char* format, ...) noexcept;

}  // namespace Processing::QEL::Plugins::Lib
