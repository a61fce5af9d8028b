/*
 * Cuts a message into packets whose pieces point into its memory, which must therefore last as
 * long as they are used; an empty message gives none.
 */
#include "wire/tcp/packetize.h"

namespace QEL_tcp {

std::span<const packet_t> packetize::assign(std::span<const wire::byte_range> message) {
    packets_.clear();
    for (wire::range_cursor rest(message); !rest.at_end();) {
        packet_t& packet = packets_.emplace_back();
        // In contiguous memory a full packet is the 6 bytes of header, seven pieces of 2,048 and
        // one of 2,042.
        while (packet.length < max_sent_packet_size && packet.piece_count < packet_t::max_pieces && !rest.at_end()) {
            const wire::byte_range piece =
                rest.take(std::min(packet_t::max_piece_size, max_sent_packet_size - packet.length));
            packet.pieces[packet.piece_count++] = piece;
            packet.length += piece.size();
        }
    }
    return packets_;
}

}  // namespace QEL_tcp
