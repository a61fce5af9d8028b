#include "wire/quic/io/datagram_router.h"

#include "wire/quic/protocol/engine.h"

namespace wov_quic::details {

datagram_header_read read_destination(byte_view datagram, bool is_listening) {
    datagram_header_read read;
    if (datagram.empty()) return read;  // a UDP datagram may be empty, and the decoder would stop the process for it
    const int decoded =
        ngtcp2_pkt_decode_version_cid(&read.header, datagram.data(), datagram.size(), connection_id_size);
    // Only a datagram of a client's first size is answered, and the answer is shorter: it can't amplify.
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION && is_listening && datagram.size() >= NGTCP2_MAX_UDP_PAYLOAD_SIZE)
        read.fate = datagram_fate::offer_versions;
    if (decoded != 0) return read;
    read.fate = datagram_fate::to_connection;
    read.id = byte_view(read.header.dcid, read.header.dcidlen);
    return read;
}

}  // namespace wov_quic::details
