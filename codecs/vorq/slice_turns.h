#pragma once

#include <atomic>
#include <cstddef>
#include <span>

namespace Processing::QEL::Codecs::details::vorq {

/// Calls `code(index)` for each slice that no other job has taken yet, from `first` on and round to it: a worker that
/// starts late, as one does when there are no more cores than threads, leaves its slice to one that has finished.
/// Every job of a picture shares `taken`, which starts all false.
template <class Code>
void code_untaken_slices(std::span<std::atomic<bool>> taken, std::size_t first, Code code) {
    for (std::size_t step = 0; step < taken.size(); ++step) {
        const std::size_t index = (first + step) % taken.size();
        if (!taken[index].exchange(true, std::memory_order_relaxed)) code(index);
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq
