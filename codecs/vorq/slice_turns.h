#pragma once

#include <atomic>
#include <cstddef>
#include <span>

namespace Processing::QEL::Codecs::details::vorq {

/// Where the rows of a picture may be cut freely, as in the extended layout, each job's share is cut into this many
/// runs, so that the jobs can even out rows that take longer to code, and a worker that starts late. The bytes and the
/// pixels are the same however the rows are cut.
inline constexpr int runs_per_job = 4;

/// Calls `code(index)` for each slice that no other job has taken yet, from `first` on and round to it: a worker that
/// starts late, as one does when there are no more cores than threads, leaves its slice to one that has finished.
/// Every job of a picture shares `taken`, which starts all false. The thread that posts the jobs runs one too, before
/// it waits for them: it is awake already, where a worker may take 0.1 ms to wake on a machine that halts idle cores.
template <class Code>
void code_untaken_slices(std::span<std::atomic<bool>> taken, std::size_t first, Code code) {
    for (std::size_t step = 0; step < taken.size(); ++step) {
        const std::size_t index = (first + step) % taken.size();
        if (!taken[index].exchange(true, std::memory_order_relaxed)) code(index);
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq
