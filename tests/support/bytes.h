#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using bytes = std::vector<std::uint8_t>;

/// Bytes that look random and are the same for the same seed on every machine.
inline bytes patterned_bytes(std::size_t size, std::uint32_t seed = 1) {
    bytes pattern(size);
    for (std::uint8_t& byte : pattern) {
        seed = seed * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return pattern;
}

/// "01 ff" or "01ff".
inline bytes from_hex(std::string_view text) {
    bytes result;
    for (std::size_t i = 0; (i = text.find_first_not_of(' ', i)) != std::string_view::npos; i += 2)
        result.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return result;
}

inline bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace test
