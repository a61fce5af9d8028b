#include "wire/message_assembler.h"

#include <utility>

#include "wire/scrambling.h"

namespace wire {

bool message_assembler::begin_message(std::uint32_t size) {
    if (size < message_header::size || size > max_message_size) return false;
    message_.reset();
    expected_ = size;
    received_ = 0;
    return true;
}

std::span<std::uint8_t> message_assembler::unfilled_section() {
    if (received_ == expected_) return {};
    if (received_ < message_header::size) return header_.bytes().subspan(received_);

    if (!message_) {
        const std::uint32_t body_size = expected_ - message_header::size;
        if (header_.info_size() > body_size) return {};
        header_.set_payload_size(body_size - header_.info_size());
        message_ = stream_message::construct_from_header(header_);
        if (!message_) return {};
    }
    const std::uint32_t offset = received_ - message_header::size;
    if (offset < header_.info_size()) return message_->info().subspan(offset);
    return message_->payload().subspan(offset - header_.info_size());
}

std::size_t message_assembler::append_data(byte_range bytes) {
    const std::span<std::uint8_t> section = unfilled_section();
    const std::size_t count = std::min(section.size(), bytes.size());
    std::copy_n(bytes.data(), count, section.data());
    received_ += static_cast<std::uint32_t>(count);
    return count;
}

void message_assembler::end_message(bool complete) {
    message_ptr message = std::move(message_);
    const bool whole = message && complete && received_ == expected_;
    expected_ = received_ = 0;
    if (whole && (unscramble_message(*message) || via_ == transport_kind::udp_multicast))
        on_message_(std::move(message));
}

}  // namespace wire
