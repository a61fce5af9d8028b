#include <cstdint>
#include <mutex>
#include <optional>

#include "QELlib.h"
#include "core/api_guard.h"
#include "core/init.h"
#include "core/singleton.h"

namespace {

struct host_initialisation {
    std::mutex mutex;
    std::int64_t count = 0;  // has no floor: an unmatched destroy is made up for by the next initialize
    std::optional<qellib_init> holder;
};

host_initialisation& initialisation() {
    static lib::never_destroyed<host_initialisation> instance;
    return *instance;
}

}  // namespace

bool QELlib_initialize() {
    return lib::guarded([] {
        host_initialisation& state = initialisation();
        const std::scoped_lock lock(state.mutex);
        if (state.count == 0) state.holder.emplace();
        ++state.count;
        return true;
    });
}

void QELlib_destroy() {
    lib::guarded([] {
        host_initialisation& state = initialisation();
        const std::scoped_lock lock(state.mutex);
        if (--state.count == 0) state.holder.reset();
    });
}

const char* QELlib_version() { return "QEL SDK LINUX 09:01:49 Dec 20 2024 6.1.1"; }

bool QELlib_is_supported_CPU() { return true; }
