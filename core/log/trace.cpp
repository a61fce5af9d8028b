/*
 * Formats diagnostics and passes them to a replaceable callback. Tracing threads hold a shared
 * lock throughout the call, so they run side by side while a replacement waits for them.
 */
#include "core/log/trace.h"

#include <mutex>
#include <shared_mutex>

#include "core/api_guard.h"
#include "core/singleton.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib {
namespace {

struct trace_channel {
    std::shared_mutex mutex;
    std::function<void(const char*)> callback;
};

trace_channel& channel() {
    static never_destroyed<trace_channel> instance;
    return *instance;
}

}  // namespace

// Must not be called from within the callback, whose thread already holds the same mutex shared.
void set_trace_callback(std::function<void(const char*)> callback) {
    const std::scoped_lock lock(channel().mutex);
    channel().callback = std::move(callback);
}

void trace(const char* category, const char* format, ...) noexcept {
    const std::shared_lock lock(channel().mutex);
    if (!channel().callback) return;

    std::va_list arguments;
    va_start(arguments, format);
    guarded([&] {
        std::string line = strings::string_format("[%s] ", category) + strings::string_vformat(format, arguments);
        // Messages with and without their own line end come out alike: "done\r\n" and "done" both
        // end in one newline.
        line.erase(line.find_last_not_of("\r\n") + 1);
        line += '\n';
        channel().callback(line.c_str());
    });
    va_end(arguments);
}

}  // namespace Processing::QEL::Plugins::Lib
