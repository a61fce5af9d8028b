#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace wire {

using byte_range = std::span<const std::uint8_t>;

/// Bytes that follow one another on the wire but not in memory.
using byte_ranges = std::vector<byte_range>;

inline std::uint64_t total_size(std::span<const byte_range> ranges) {
    std::uint64_t total = 0;
    for (const byte_range range : ranges) total += range.size();
    return total;
}

/// Walks through a list of ranges, which must outlive it.
class range_cursor {
public:
    range_cursor() = default;
    explicit range_cursor(std::span<const byte_range> ranges) : later_(ranges) {}

    /// The next bytes that lie together, at most `limit` of them. Empty at the end.
    byte_range peek(std::size_t limit = SIZE_MAX) {
        while (current_.empty() && !later_.empty()) {
            current_ = later_.front();
            later_ = later_.subspan(1);
        }
        return current_.first(std::min(limit, current_.size()));
    }

    /// `peek`, and moves past them.
    byte_range take(std::size_t limit) {
        const byte_range taken = peek(limit);
        current_ = current_.subspan(taken.size());
        return taken;
    }

    bool at_end() { return peek().empty(); }

private:
    byte_range current_;
    std::span<const byte_range> later_;
};

}  // namespace wire
