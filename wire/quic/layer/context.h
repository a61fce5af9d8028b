#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "wire/quic/protocol/properties.h"

/// QUIC connections and streams on ngtcp2, with a handshake of their own in place of TLS. Nothing is encrypted and no
/// peer is authenticated. Callbacks run on "qel:quic" threads, and must not wait for another callback.
namespace wov_quic {

namespace details {
class worker;
}

/// The protocols that listeners and connections share, and the threads of the dialled connections. It must outlive them
/// all, and is not destroyed from a callback. Any thread may use it.
class context {
public:
    /// Not valid without a protocol, or when a name is empty or longer than 255 bytes.
    explicit context(alpn_list protocols);
    ~context();

    explicit operator bool() const { return !protocols_.empty(); }

    const alpn_list& protocols() const { return protocols_; }

    /// Each in turn of a few threads, which start when they are first asked for.
    std::shared_ptr<details::worker> next_worker();

private:
    alpn_list protocols_;

    std::mutex mutex_;  // guards the workers and the turn
    std::vector<std::shared_ptr<details::worker>> workers_;
    std::size_t turn_ = 0;
};

}  // namespace wov_quic
