#include "wire/tcp/message_joiner.h"

#include <utility>

#include "core/api_guard.h"
#include "wire/message_header.h"

namespace QEL_tcp {

bool joined_message::append(wire::byte_range bytes, memory::allocator& pool, memory::budget_share& share) {
    while (!bytes.empty()) {
        const std::size_t used = size_ % chunk_size;
        if (used == 0) {
            // Taken first: a chunk that the pool kept gives its room in the share back as it leaves the pool.
            memory::block taken = pool.take(chunk_size);
            memory::budget_charge charge(share, chunk_size);
            if (!charge) return false;
            chunks_.push_back({std::move(taken), std::move(charge)});
        }
        const std::size_t count = std::min(bytes.size(), chunk_size - used);
        std::copy_n(bytes.data(), count, chunks_.back().bytes.get() + used);
        size_ += count;
        bytes = bytes.subspan(count);
    }
    return true;
}

wire::byte_ranges joined_message::ranges() const {
    wire::byte_ranges all;
    all.reserve(chunks_.size());
    for (const chunk& each : chunks_)
        all.emplace_back(each.bytes.get(), std::min(chunk_size, size_ - all.size() * chunk_size));
    return all;
}

std::optional<joined_message> message_joiner::add(const received_packet& packet) noexcept {
    ++expected_;
    const bool kept = lib::guarded([&] {
        if (!unfinished_ || unfinished_->size() + packet.payload.size() > wire::max_message_size) return false;
        return unfinished_->append(packet.payload, pool_, share_);
    });
    if (!kept && unfinished_) {
        unfinished_.reset();
        ++refused_;
    }
    if (!(packet.header.flags & packet_header::last)) return std::nullopt;
    if (unfinished_) keep_chunks_after(unfinished_->size());
    return std::exchange(unfinished_, joined_message());
}

/// Two messages' worth, since the chunks of one come back while the next is being joined. A stream whose messages grow
/// takes new chunks for the growth only; one that reuses all of its chunks maps no memory.
void message_joiner::keep_chunks_after(std::size_t joined) {
    largest_now_ = std::max(largest_now_, joined);
    const std::size_t chunks =
        (std::max(largest_now_, largest_before_) + joined_message::chunk_size - 1) / joined_message::chunk_size;
    if (++joined_ % keeping_period == 0) largest_before_ = std::exchange(largest_now_, 0);
    const std::size_t keep = 2 * chunks * (joined_message::chunk_size + memory::allocator::block_overhead);
    if (keep != kept_) pool_.keep_at_most(kept_ = keep);
}

void message_joiner::free_kept_chunks() {
    largest_now_ = largest_before_ = 0;
    pool_.keep_at_most(kept_ = 0);
}

}  // namespace QEL_tcp
