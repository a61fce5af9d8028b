#include "wire/udp/datagram_batch.h"

#include <climits>
#include <utility>

#include "wire/scrambling.h"
#include "wire/sockets.h"

namespace QEL_multicast {

const part_layout& datagram_batch::begin(std::span<const wire::byte_range> message, const send_message_t* form) {
    layout_ = part_layout(static_cast<std::size_t>(wire::total_size(message)));
    part_ = 0;
    message_ = wire::range_cursor(message);
    parity_ = form ? wire::range_cursor(form->parity) : wire::range_cursor();
    return layout_;
}

std::span<mmsghdr> datagram_batch::next_part() {
    const std::uint8_t opening = part_ == 0 ? datagram_header::first : 0;
    const std::uint8_t closing = part_ + 1 == layout_.part_count() ? datagram_header::last : 0;
    const std::uint16_t first_sequence = std::exchange(sequence_, sequence_ + datagrams_per_part);
    const bool has_parity = !parity_.at_end();

    entries_.clear();
    for (std::size_t position = 0; position < pieces_per_part; ++position) {
        start_datagram(position, first_sequence,
                       position == 0                     ? opening
                       : position + 1 == pieces_per_part ? closing
                                                         : 0);
        add_piece(position);
    }
    if (has_parity) {
        start_datagram(parity_position, first_sequence, opening | closing);
        add_parity_body();
    }
    ++part_;
    return finish(has_parity ? datagrams_per_part : pieces_per_part);
}

void datagram_batch::start_datagram(std::size_t position, std::uint16_t first_sequence, std::uint8_t flags) {
    headers_[position] =
        datagram_header{static_cast<std::uint16_t>(first_sequence + position), flags, stream_id_}.write();
    first_entry_[position] = entries_.size();
    entries_.push_back(wire::to_iovec(headers_[position]));
}

void datagram_batch::add_bytes(wire::range_cursor& from, std::size_t count) {
    for (wire::byte_range bytes; !(bytes = from.take(count)).empty(); count -= bytes.size())
        entries_.push_back(wire::to_iovec(bytes));
}

void datagram_batch::add_piece(std::size_t position) {
    add_bytes(message_, layout_.piece_length(part_, position));
    if (entries_.size() - first_entry_[position] <= IOV_MAX) return;

    const std::size_t body = first_entry_[position] + 1;
    std::vector<std::uint8_t>& copy = piece_copies_[position];
    copy.clear();
    for (const iovec& entry : std::span(entries_).subspan(body))
        std::copy_n(static_cast<const std::uint8_t*>(entry.iov_base), entry.iov_len, std::back_inserter(copy));
    entries_.resize(body);
    entries_.push_back(wire::to_iovec(copy));
}

void datagram_batch::add_parity_body() {
    header_parity_ = {};
    for (std::size_t position = 0; position < pieces_per_part; ++position)
        wire::xor_bytes(header_parity_.data(), headers_[position]);
    lib::store_le<std::uint32_t>(part_length_.data(), static_cast<std::uint32_t>(layout_.length(part_)));

    entries_.push_back(wire::to_iovec(header_parity_));
    add_bytes(parity_, layout_.piece_size(part_));
    entries_.push_back(wire::to_iovec(part_length_));
}

std::span<mmsghdr> datagram_batch::finish(std::size_t count) {
    first_entry_[count] = entries_.size();
    for (std::size_t position = 0; position < count; ++position) {
        msghdr& datagram = datagrams_[position].msg_hdr = {};
        datagram.msg_iov = &entries_[first_entry_[position]];
        datagram.msg_iovlen = first_entry_[position + 1] - first_entry_[position];
    }
    return std::span(datagrams_).first(count);
}

}  // namespace QEL_multicast
