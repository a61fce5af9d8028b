#include "wire/quic/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/process.h"
#include "wire/quic/io/worker.h"

namespace QEL_quic::details {
namespace {

constexpr std::uint16_t first_port = 5960;

struct process_server {
    std::mutex mutex;
    std::unique_ptr<server_impl_type> server;
    pid_t started_by = 0;
};

process_server& globals() {
    static lib::never_destroyed<process_server> instance;
    return *instance;
}

/// Ends the server's thread before the statics go that the host made earlier.
void stop_at_exit() {
    process_server& shared = globals();
    // A forked child doesn't have the thread, and the thread can't wait for itself.
    if (shared.started_by != ::getpid() || wov_quic::details::worker::is_calling()) return;
    const std::scoped_lock lock(shared.mutex);
    shared.server.reset();
}

bool lock_file_exists(const std::string& key) {
    struct stat status;
    return ::lstat((lib::temp_dir() + key).c_str(), &status) == 0;
}

}  // namespace

std::uint16_t server_impl_type::running_port() {
    process_server& shared = globals();
    const std::scoped_lock lock(shared.mutex);
    if (shared.started_by == 0) {
        shared.server = std::make_unique<server_impl_type>();
        shared.started_by = ::getpid();
        std::atexit(stop_at_exit);
    }
    return shared.server ? shared.server->port() : 0;
}

server_impl_type::server_impl_type() {
    for (std::uint16_t next = first_port; next != 0 && !listener_ && try_port(next);) ++next;
}

bool server_impl_type::try_port(std::uint16_t port) {
    const std::string key = "WOV_QEL_QUIC_SERVER_V5_" + std::to_string(port);
    strings::unique_name name = strings::unique_name::reserve_plain(key);
    // A file that can't be opened is another user's. One that can't even be made says the same of every port.
    if (!name.is_reserved()) return name.flag() || lock_file_exists(key);

    wov_quic::listen_options_type options{.encrypt = false};
    options.address.set_port(port);
    bool address_in_use = false;
    if (!listener_.emplace(device_->context, options).start(device_->manager, &address_in_use)) {
        listener_.reset();
        return address_in_use;
    }
    name_ = std::move(name);
    return true;
}

}  // namespace QEL_quic::details
