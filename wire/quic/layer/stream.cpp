#include "wire/quic/layer/stream.h"

#include "wire/quic/io/stream.h"
#include "wire/quic/layer/connection.h"

namespace wov_quic {

stream_type::stream_type(const connection_type& connection, std::function<void()> on_release)
    : on_release_(std::move(on_release)) {
    if (connection)
        shared_ = std::make_shared<details::stream_type>(connection.shared_, details::stream_type::origin::local);
}

stream_type& stream_type::operator=(stream_type&& other) noexcept {
    if (this == &other) return *this;
    release();
    shared_ = std::move(other.shared_);
    on_release_ = std::exchange(other.on_release_, nullptr);
    return *this;
}

bool stream_type::open(stream_callbacks callbacks) { return shared_ && shared_->open(std::move(callbacks)); }

bool stream_type::send(std::span<const byte_view> blocks, std::function<void(bool)> completion) {
    if (shared_) return shared_->send(blocks, std::move(completion));
    completion(false);
    return false;
}

void stream_type::shutdown() {
    if (shared_) shared_->shutdown();
}

void stream_type::close() noexcept {
    // The copy outlives a callback that destroys this handle.
    if (const auto stream = shared_) lib::guarded([&] { stream->close(); });
}

void stream_type::release() noexcept {
    close();
    if (on_release_) lib::guarded(on_release_);
}

}  // namespace wov_quic
