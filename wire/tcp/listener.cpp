#include "wire/tcp/listener.h"

namespace QEL_tcp {
namespace {

constexpr int backlog = 128;

/// An error such as a lack of descriptors would come back at once.
constexpr std::chrono::milliseconds retry_delay{50};

}  // namespace

std::uint16_t listener::listen() {
    acceptor_.listen(backlog);
    return acceptor_.local_endpoint().port();
}

void listener::accept(handler on_accept) {
    on_accept_ = std::move(on_accept);
    start_accept();
}

void listener::start_accept() {
    acceptor_.async_accept(connections_, [this](std::error_code error, socket accepted) {
        if (error) {
            retry_.expires_after(retry_delay);
            retry_.async_wait([this](std::error_code) { start_accept(); });
            return;
        }
        start_accept();
        on_accept_(std::move(accepted));
    });
}

}  // namespace QEL_tcp
