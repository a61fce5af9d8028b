#include "wire/tcp/packet_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace QEL_tcp {

std::span<std::uint8_t> packet_reader::free_space() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ != 0 && capacity() - end_ < max_sent_packet_size) {
        // Only once the room after them is short of a whole packet: moving the unread bytes costs a copy of them.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= std::exchange(begin_, 0);
    }
    // A full buffer holds less than one packet can be, so there is more to come.
    if (!broken_ && end_ == capacity() && !grow()) broken_ = true;
    if (broken_) return {};
    return {buffer_.get() + end_, capacity() - end_};
}

bool packet_reader::grow() {
    const std::size_t wanted = std::clamp(2 * capacity(), least_capacity, max_received_packet_size);
    memory::budget_charge larger(share_, wanted);
    if (!larger || wanted == capacity()) return false;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    std::copy_n(buffer_.get(), end_, buffer.get());
    buffer_ = std::move(buffer);
    charge_ = std::move(larger);
    return true;
}

std::optional<received_packet> packet_reader::front() {
    while (end_ - begin_ >= packet_header::size) {
        const wire::byte_range unread(buffer_.get() + begin_, end_ - begin_);
        const packet_header header = packet_header::read(unread.first<packet_header::size>());
        broken_ = broken_ || header.length < packet_header::size || header.length > max_received_packet_size;
        if (broken_ || header.length > unread.size()) break;
        if (!(header.flags & packet_header::marker))
            return received_packet{header, unread.first(header.length).subspan(packet_header::size)};
        begin_ += header.length;
    }
    return std::nullopt;
}

}  // namespace QEL_tcp
