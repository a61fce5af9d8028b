#include "wire/quic/protocol/memory_meter.h"

#include <malloc.h>

namespace wov_quic::details {
namespace {

std::size_t& count_of(void* user) { return *static_cast<std::size_t*>(user); }

void* counted(void* block, void* user) {
    count_of(user) += ::malloc_usable_size(block);
    return block;
}

}  // namespace

memory_meter::memory_meter() {
    functions_.user_data = &held_;
    functions_.malloc = [](std::size_t size, void* user) { return counted(::malloc(size), user); };
    functions_.calloc = [](std::size_t count, std::size_t size, void* user) {
        return counted(::calloc(count, size), user);
    };
    functions_.realloc = [](void* block, std::size_t size, void* user) {
        const std::size_t before = ::malloc_usable_size(block);
        void* const moved = ::realloc(block, size);
        if (moved || size == 0) count_of(user) -= before;
        return counted(moved, user);
    };
    functions_.free = [](void* block, void* user) {
        count_of(user) -= ::malloc_usable_size(block);
        ::free(block);
    };
}

}  // namespace wov_quic::details
