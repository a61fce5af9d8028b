#include "wire/quic/receive.h"

#include "wire/quic/server.h"

namespace QEL_quic {

receive_type::receive_type(const identifier& id, wire::buffer_destination_t& destination)
    : id_(id), destination_(destination), reader_(destination) {
    const std::uint16_t port = details::server_impl_type::running_port();
    if (port != 0 && registry_->add(id_, *this))
        port_ = port;
    else
        failed_ = true;
}

receive_type::~receive_type() {
    registry_->remove(id_, *this);
    closing_ = true;
    stream_.close();
}

void receive_type::on_stream(wov_quic::stream_type stream) {
    stream_ = std::move(stream);
    stream_.open({
        .on_closed = [this] { on_closed(); },
        .on_data = [this](wire::byte_range data) { return on_data(data); },
    });
}

std::size_t receive_type::on_data(wire::byte_range data) {
    reader_.read(data);
    return data.size();
}

void receive_type::on_closed() {
    failed_ = true;
    reader_.end();
    // The registration served this one stream, so the stream that ended was the transport's last.
    if (!closing_) destination_.end_transport();
}

}  // namespace QEL_quic
