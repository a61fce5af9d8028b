#pragma once

#include <malloc.h>

namespace Processing::QEL::Plugins::Lib::memory {

/// Has the C allocator give the system what it keeps of memory freed in any of its arenas, which it otherwise holds
/// long after the peer that made it take that memory has gone. A sanitizer's own allocator serves a sanitized build,
/// whose C allocator holds nothing and may never have been set up.
inline void give_back_freed_memory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
    ::malloc_trim(0);
#endif
#else
    ::malloc_trim(0);
#endif
}

}  // namespace Processing::QEL::Plugins::Lib::memory
