#pragma once

#include <cstdint>

#include "core/namespaces.h"

// Arithmetic on times that a peer or the host chose, which may lie anywhere in their range.
namespace Processing::QEL::Plugins::Lib {

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
}

constexpr std::int64_t saturating_subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    return __builtin_sub_overflow(a, b, &difference) ? (b < 0 ? INT64_MAX : INT64_MIN) : difference;
}

}  // namespace Processing::QEL::Plugins::Lib
