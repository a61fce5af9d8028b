#pragma once

#include <chrono>
#include <thread>

namespace test {

/// How long a test waits for something that must happen. Only a failing test waits so long, so it allows for a loaded
/// machine, sanitizers and emulation.
inline constexpr std::chrono::seconds patience{60};

/// Polls until `condition` holds; false when the deadline passes first.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test
