#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

using bytes = std::vector<std::uint8_t>;
using byte_view = std::span<const std::uint8_t>;

/// Makes a broken promise a finding.
inline void require(bool promise) {
    if (!promise) std::abort();
}

inline std::string_view as_text(byte_view data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

/// Deals out a fuzzer's input from the front. Beyond its end, numbers are 0 and pieces are empty.
class input {
public:
    explicit input(byte_view data) : rest_(data) {}

    bool empty() const { return rest_.empty(); }

    /// Little-endian.
    template <class Number>
    Number number() {
        std::array<std::uint8_t, sizeof(Number)> stored{};
        std::ranges::copy(take(stored.size()), stored.begin());
        return lib::load_le<Number>(stored.data());
    }

    // These give copies, so that reading past the end of one is seen.

    /// A 16-bit length and that many bytes.
    bytes piece() {
        const byte_view taken = take(number<std::uint16_t>());
        return {taken.begin(), taken.end()};
    }

    bytes line() {
        const byte_view taken = take(as_text(rest_).find('\n'));
        take(1);
        return {taken.begin(), taken.end()};
    }

private:
    byte_view take(std::size_t count) {
        const byte_view taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }

    byte_view rest_;
};

}  // namespace fuzz
