#include "wire/quic/layer/listener.h"

#include <system_error>

#include "wire/quic/io/connection.h"

namespace wov_quic {

bool listener_type::start(connection_handler on_connection, bool* address_in_use) {
    if (!context_) return false;
    {
        const std::scoped_lock lock(mutex_);
        on_connection_.swap(on_connection);
    }
    try {
        if (!endpoint_) open_socket();
        return true;
    } catch (const std::system_error& error) {
        if (address_in_use) *address_in_use = error.code() == std::errc::address_in_use;
        return false;
    }
}

bool listener_type::start(ex::connection_manager_type& manager, bool* address_in_use) {
    return start([&manager](connection_type& accepted) { manager.reference_stream(accepted); }, address_in_use);
}

void listener_type::stop() {
    if (!endpoint_) return;
    worker_->post([socket = std::move(endpoint_)] { socket->close(); });
    std::exchange(worker_, nullptr)->stop();
    on_connection_ = nullptr;
}

void listener_type::open_socket() {
    details::udp_socket socket = details::udp_socket::listen(options_.address);
    options_.address = socket.local();
    const auto thread = std::make_shared<details::worker>();

    const auto accept = [this, thread](details::endpoint& at, const ngtcp2_pkt_hd& first_packet, const path& route,
                                       bool is_welcome) {
        const connection_properties_type properties{route.remote, route.local, options_.encrypt};
        const auto made = std::make_shared<details::connection_type>(thread, context_.protocols(), properties);
        details::connection_type::taker take;
        if (is_welcome) take = [this](auto accepted) { offer(connection_type(std::move(accepted))); };
        made->accept(at.shared_from_this(), first_packet, std::move(take));
        return made;
    };
    endpoint_ = std::make_shared<details::endpoint>(thread, std::move(socket), accept);
    worker_ = thread;
    worker_->post([started = endpoint_] { started->start(); });
}

void listener_type::offer(connection_type accepted) {
    const std::scoped_lock lock(mutex_);
    if (on_connection_) on_connection_(accepted);
}

}  // namespace wov_quic
