#include "wire/tcp/message_joiner.h"

#include <utility>

#include "core/api_guard.h"
#include "wire/message_header.h"

namespace QEL_tcp {

bool joined_message::append(wire::byte_range bytes, memory::allocator& pool, memory::budget_share& share) {
    while (!bytes.empty()) {
        const std::size_t used = size_ % chunk_size;
        if (used == 0) {
            memory::budget_charge charge(share, chunk_size);
            if (!charge) return false;
            chunks_.push_back({pool.take(chunk_size), std::move(charge)});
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
    return std::exchange(unfinished_, joined_message());
}

}  // namespace QEL_tcp
