#include "wire/quic/layer/connection.h"

#include "wire/quic/io/connection.h"

namespace wov_quic {

connection_type::connection_type(context& common, connection_properties_type properties) {
    if (common)
        shared_ =
            std::make_shared<details::connection_type>(common.next_worker(), common.protocols(), std::move(properties));
}

bool connection_type::open(connection_callbacks callbacks) { return shared_ && shared_->open(std::move(callbacks)); }

void connection_type::shutdown() {
    if (shared_) shared_->post([](details::engine& protocol) { protocol.shutdown(); });
}

void connection_type::close() noexcept {
    lib::guarded([this] {
        shutdown();
        if (shared_ && !details::worker::is_calling()) shared_->wait_until_released();
    });
}

bool connection_type::update(const connection_properties_type& wanted) {
    if (shared_) shared_->update(wanted);
    return shared_ != nullptr;
}

connection_properties_type connection_type::properties() const {
    return shared_ ? shared_->properties() : connection_properties_type{};
}

bool connection_type::has_ended() const { return shared_ && shared_->has_ended(); }

std::optional<connection_statistics_type> connection_type::statistics() const {
    return shared_ ? shared_->statistics() : std::nullopt;
}

}  // namespace wov_quic
