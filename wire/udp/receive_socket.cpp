/*
 * Waits for a socket to become readable, reads datagrams in batches, and hands on those that
 * belong to the stream. Each turn ends by waiting anew, so one call to start keeps the reading
 * going until the wait fails. Replies to probes leave through the same socket.
 */
#include "wire/udp/receive_socket.h"

#include <sys/socket.h>

#include "core/api_guard.h"
#include "wire/scrambling.h"

namespace QEL_multicast {

void receive_socket::start() {
    socket_.async_wait(asio::socket_base::wait_read, [this](std::error_code error) {
        if (error) return;
        lib::guarded([this] {
            for (int batch = 0; batch < batches_per_turn && read_batch(); ++batch) continue;
        });
        start();
    });
}

bool receive_socket::read_batch() {
    std::array<iovec, batch_size> buffers;
    std::array<mmsghdr, batch_size> reads{};
    for (std::size_t i = 0; i < batch_size; ++i) {
        memory::block& block = batch_[i].contents.block;
        // Blocks that the handler left in place are used again, and only those moved away are
        // replaced.
        if (!block) block = pool_.take(max_datagram_size);
        buffers[i] = {block.get(), max_datagram_size};
        reads[i].msg_hdr.msg_iov = &buffers[i];
        reads[i].msg_hdr.msg_iovlen = 1;
        reads[i].msg_hdr.msg_name = batch_[i].source.data();
        reads[i].msg_hdr.msg_namelen = static_cast<socklen_t>(batch_[i].source.capacity());
    }

    const int count = ::recvmmsg(handle_, reads.data(), batch_size, MSG_DONTWAIT, nullptr);
    std::size_t kept = 0;
    for (int i = 0; i < count; ++i) {
        batch_[i].contents.size = reads[i].msg_len;
        // Swapping gathers the kept datagrams at the front in order: if 1 is refused among 0, 1
        // and 2, then 2 trades places with it. The refused one's block stays for the next batch.
        if (!(reads[i].msg_hdr.msg_flags & MSG_TRUNC) && belongs_to_stream(batch_[i].contents))
            std::swap(batch_[kept++], batch_[i]);
    }
    if (kept != 0) on_arrivals_(std::span(batch_).first(kept));
    return count == int{batch_size};
}

bool receive_socket::belongs_to_stream(const datagram& received) const {
    // The size is checked first, because reading a header needs that many bytes.
    return received.size >= datagram_header::size && received.header().stream_id == stream_id_ &&
           received.header().flags <= datagram_header::probe;
}

void receive_socket::reply_to_probe(const asio::ip::udp::endpoint& prober) {
    datagram_header::bytes reply = probe_header(stream_id_).write();
    wire::scramble_block(reply, prober.port());
    ::sendto(handle_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT, prober.data(),
             static_cast<socklen_t>(prober.size()));
}

}  // namespace QEL_multicast
