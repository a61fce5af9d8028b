#include "wire/quic/message_reader.h"

#include <algorithm>

namespace QEL_quic {

void message_reader::read(wire::byte_range data) {
    while (!data.empty()) {
        data = data.subspan(prefix_received_ < prefix_.size() ? read_prefix(data) : read_body(data));
        if (prefix_received_ == prefix_.size() && remaining_ == 0) {
            delivery_.end();
            prefix_received_ = 0;
        }
    }
}

std::size_t message_reader::read_prefix(wire::byte_range data) {
    const std::size_t taken = std::min(data.size(), prefix_.size() - prefix_received_);
    for (const std::uint8_t byte : data.first(taken)) prefix_[prefix_received_++] = byte;
    if (prefix_received_ == prefix_.size()) {
        remaining_ = lib::load_le<std::uint32_t>(prefix_.data());
        delivery_.begin(remaining_);
    }
    return taken;
}

std::size_t message_reader::read_body(wire::byte_range data) {
    const std::size_t taken = std::min<std::size_t>(data.size(), remaining_);
    delivery_.append(data.first(taken));
    remaining_ -= static_cast<std::uint32_t>(taken);
    return taken;
}

}  // namespace QEL_quic
