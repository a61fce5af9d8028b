#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

static_assert(std::endian::native == std::endian::little, "the library supports little-endian processors only");

/// Reads a little-endian number at any alignment.
template <class T>
requires std::is_arithmetic_v<T> T load_le(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

/// Writes a little-endian number at any alignment. The width is always spelled out: `store_le<std::uint16_t>(to, 1)`.
template <class T>
requires std::is_arithmetic_v<T>
void store_le(void* to, std::type_identity_t<T> value) { std::memcpy(to, &value, sizeof value); }

}  // namespace Processing::QEL::Plugins::Lib
