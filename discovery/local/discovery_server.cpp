/*
 * Hands lists of this machine's sources from one thread to another and on to TCP clients. A
 * registration or a change seen by the finder wakes the find thread, which merges the process's
 * own services with the finder's sources, stores the text under `list_mutex_` and writes to an
 * eventfd. That wakes the accept thread, which alone polls the listener and the clients, so that
 * these need no lock. Shutting down sets `stopping_` first, then wakes both threads and joins them
 * before it touches what the accept thread owned.
 */
#include "discovery/local/discovery_server.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <limits>
#include <vector>

#include "core/clock.h"
#include "core/network/endpoint.h"
#include "core/network/socket_options.h"
#include "core/singleton.h"
#include "core/threads/thread.h"

namespace qel::reference::mdns {
namespace {

constexpr int backlog = 128;
constexpr std::chrono::milliseconds pause_when_out_of_resources{100};

lib::descriptor open_listener(std::uint16_t port) {
    // Non-blocking, because a client can be gone again between poll and accept, and a blocking
    // accept would then hold up every other client.
    lib::descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listener) return {};
    network::allow_rebinding_after_restart(listener.get());
    // Each sending process of the machine serves the port. The system lets only processes of one user share it.
    network::set_option(listener.get(), SOL_SOCKET, SO_REUSEPORT, 1);

    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return {};
    if (::listen(listener.get(), backlog) != 0) return {};
    return listener;
}

asio::ip::address local_address(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    return network::from_network_order(local.sin_addr.s_addr);
}

bool listener_is_unusable(int error) { return error == EBADF || error == EINVAL || error == ENOTSOCK; }
bool is_out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

std::shared_ptr<discovery_server> discovery_server::get() { return lib::weak_singleton<discovery_server>::get(); }

discovery_server::discovery_server()
    : log_(config::logger::get("disc")), wake_event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_event_) listener_ = open_listener(port());
    if (!listener_) return;

    finder_ = std::make_unique<finder>(config::config_get(),
                                       finder_options{.discovery_clients = false, .list_remote = false});
    try {
        accept_thread_ = lib::start_thread("disc:accept", [this] { accept_thread(); });
        find_thread_ = lib::start_thread("disc:find", [this] { find_thread(); });
    } catch (...) {
        // No destructor runs for an object whose constructor throws, and a thread that is
        // destroyed unjoined ends the process, so the first thread is joined here when the second
        // cannot start.
        stop();
        throw;
    }
}

int discovery_server::add_service(std::string name, std::uint16_t source_port, group_list groups, bool routing,
                                  bool routing_server) {
    std::unique_lock lock(service_mutex_);
    const int id = next_id_++;
    services_[id] = {.name = std::move(name),
                     .port = source_port,
                     .groups = std::move(groups),
                     .routing = routing,
                     .routing_server = routing_server};
    lock.unlock();
    if (finder_) finder_->changed();
    return id;
}

void discovery_server::remove_service(int id) {
    std::unique_lock lock(service_mutex_);
    const bool removed = services_.erase(id) != 0;
    lock.unlock();
    if (removed && finder_) finder_->changed();
}

void discovery_server::stop() {
    if (!finder_) return;
    stopping_ = true;
    wake_accept_thread();
    finder_->changed();
    for (std::thread* thread : {&accept_thread_, &find_thread_})
        if (thread->joinable()) thread->join();
    listener_.reset();
    connections_.clear();
}

// The count stays raised until it is read, so a wake-up that comes while the accept thread is busy
// ends its next poll at once.
void discovery_server::wake_accept_thread() const { ::eventfd_write(wake_event_.get(), 1); }

void discovery_server::accept_thread() {
    std::vector<pollfd> events;
    while (!stopping_) {
        const shared_text newest = current_list();
        // The first two entries have fixed places. poll ignores a negative descriptor, so a lost
        // listener keeps its place and the clients still begin at index 2.
        events.assign({{wake_event_.get(), POLLIN, 0}, {listener_ ? listener_.get() : -1, POLLIN, 0}});
        // Room to write is asked for only where something is owed; an idle socket is nearly always
        // writable and would keep the loop spinning.
        for (const auto& [slot, client] : connections_)
            events.push_back({client.descriptor(), short(client.is_owed(newest) ? POLLIN | POLLOUT : POLLIN), 0});

        if (::poll(events.data(), events.size(), poll_timeout_ms(newest)) < 0 && errno != EINTR)
            lib::sleep_for(pause_when_out_of_resources);
        // Read before the list is fetched below: a list published after this read raises the count
        // anew, so none is missed.
        if (eventfd_t count = 0; ::eventfd_read(wake_event_.get(), &count) == 0 && stopping_) break;
        // A client for which there is no memory is closed again.
        if (events[1].revents != 0) lib::guarded([this] { accept_client(); });
        serve_clients(std::span(events).subspan(2), current_list());
    }
}

void discovery_server::accept_client() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    lib::descriptor accepted(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) {
        // A client that cannot be accepted stays in the queue and keeps the listener readable,
        // hence the pause when resources run out. An unusable listener is given up, while the
        // clients already connected are still served.
        if (listener_is_unusable(errno))
            listener_.reset();
        else if (is_out_of_resources(errno))
            lib::sleep_for(pause_when_out_of_resources);
        return;
    }
    if (connections_.size() >= most_clients) {
        if (refused_clients_++ == 0)
            log_->write(config::log_level::warning, "discovery server has %zu clients, refusing more", most_clients);
        return;
    }
    const asio::ip::address client = network::from_network_order(peer.sin_addr.s_addr);
    memory::address_slots::slot slot = address_slots_.try_take(client, local_address(accepted.get()));
    if (!slot) {
        // Logs refusals 1, 2, 4, 8 and so on, as this count is not reset.
        if (std::has_single_bit(++refused_of_one_address_))
            log_->write(config::log_level::warning,
                        "discovery server refused %zu clients beyond the %zu of one address, the newest of %s",
                        refused_of_one_address_, most_clients_per_address, client.to_string().c_str());
        return;
    }
    if (refused_clients_ != 0)
        log_->write(config::log_level::warning, "discovery server refused %zu clients beyond %zu",
                    std::exchange(refused_clients_, 0), most_clients);
    connections_.push_back({std::move(slot), server_connection(std::move(accepted), lib::now_ns())});
}

void discovery_server::serve_clients(std::span<const pollfd> ready, const shared_text& newest) {
    const auto now = lib::now_ns();
    auto client = connections_.begin();
    // Clients accepted since the poll come after those it reported on, and are served from the next round.
    for (const pollfd& event : ready) {
        server_connection& link = client->link;
        // `send_owed` runs even for a client without events, which is how a new list is begun and
        // a stall noticed: when poll times out, the full socket takes nothing, the deadline has
        // passed and the client is dropped.
        const bool stays = !(event.revents & (POLLERR | POLLHUP | POLLNVAL)) &&
                           (!(event.revents & POLLIN) || link.discard_input()) && link.send_owed(newest, now);
        client = stays ? std::next(client) : connections_.erase(client);
    }
}

int discovery_server::poll_timeout_ms(const shared_text& newest) const {
    auto deadline = std::chrono::nanoseconds::max();
    for (const auto& [slot, client] : connections_)
        if (client.is_owed(newest)) deadline = std::min(deadline, client.stall_deadline());
    if (deadline == std::chrono::nanoseconds::max()) return -1;
    // Rounded up, so that 2.3 ms left waits 3 ms and the stall check does not come too early. A
    // deadline already past gives 0, and poll returns at once.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - lib::now_ns());
    return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max()));
}

shared_text discovery_server::current_list() const {
    const std::scoped_lock lock(list_mutex_);
    return current_list_;
}

void discovery_server::find_thread() {
    while (finder_->wait_changed(finder::forever) && !stopping_)
        lib::guarded([this] { publish(std::make_shared<const std::string>(write_service_list(current_sources()))); });
}

source_list discovery_server::current_sources() const {
    // Asked before the lock is taken, so that adding and removing services need not wait for the
    // finder.
    source_list found = finder_->get_sources();
    source_list sources;
    const std::scoped_lock lock(service_mutex_);
    for (const auto& [id, service] : services_) sources.push_back(service);

    // The finder sees this process's own sources too.
    std::erase_if(found, [&](const source_record& source) {
        // The port alone decides: an own source on port 6000 hides a found one on 6000 under any
        // name.
        return std::ranges::find(sources, source.port, &source_record::port) != sources.end();
    });
    sources.insert(sources.end(), found.begin(), found.end());
    return sources;
}

void discovery_server::publish(const shared_text& list) {
    const std::scoped_lock lock(list_mutex_);
    current_list_ = list;
    wake_accept_thread();
}

}  // namespace qel::reference::mdns
