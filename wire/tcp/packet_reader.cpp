#include "wire/tcp/packet_reader.h"

#include <cstring>
#include <utility>

namespace QEL_tcp {

std::span<std::uint8_t> packet_reader::free_space() {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= std::exchange(begin_, 0);
    return std::span(buffer_).subspan(end_);
}

std::optional<received_packet> packet_reader::front() {
    while (end_ - begin_ >= packet_header::size) {
        const wire::byte_range unread(buffer_.data() + begin_, end_ - begin_);
        const packet_header header = packet_header::read(unread.first<packet_header::size>());
        broken_ = header.length < packet_header::size || header.length > max_received_packet_size;
        if (broken_ || header.length > unread.size()) break;
        if (!(header.flags & packet_header::marker))
            return received_packet{header, unread.first(header.length).subspan(packet_header::size)};
        begin_ += header.length;
    }
    return std::nullopt;
}

}  // namespace QEL_tcp
