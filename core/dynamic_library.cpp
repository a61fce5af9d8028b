/*
 * Loads the first available library from a list of names and looks up symbols in it.
 */
#include "core/dynamic_library.h"

#include <dlfcn.h>

namespace Processing::QEL::Plugins::Lib {

void dynamic_library::open_first(std::span<const char* const> names) {
    for (const char* name : names) {
        if (!name) continue;
        handle_ = ::dlopen(name, RTLD_LAZY);
        if (!handle_) continue;
        file_name_ = name;
        return;
    }
}

// On glibc a null handle is RTLD_DEFAULT, with which dlsym would search the whole process instead.
void* dynamic_library::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace Processing::QEL::Plugins::Lib
