#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/descriptor.h"
#include "core/init.h"
#include "core/log/logger.h"
#include "core/memory/peer_slots.h"
#include "discovery/finder.h"
#include "discovery/local/server_connection.h"
#include "discovery/local/service_list.h"

namespace qel::reference::mdns {

/// Tells every client of TCP port 5960 which sources this machine offers, again at each change: those registered by
/// this process and those that its finder sees here. The processes of a machine share the port. A server that cannot
/// have it stays idle. Any thread may call it; "disc:accept" serves every client, "disc:find" builds the lists.
class discovery_server {
public:
    /// The process's server, which lives as long as it has an owner. Never null.
    static std::shared_ptr<discovery_server> get();

    discovery_server();
    ~discovery_server() { stop(); }

    static constexpr std::uint16_t port() { return discovery_server_port; }

    /// Every finder that names this machine keeps a client here, and a studio has tens of them; beyond this many, a
    /// new client is closed at once, so that strangers cannot hold the process's descriptors.
    static constexpr std::size_t most_clients = 256;

    /// A machine keeps a client here for each of its applications that finds sources, a few; beyond this many of one
    /// remote address, its newest is closed at once, so that one machine can't take the room of the others. Clients
    /// on this machine count only in `most_clients`.
    static constexpr std::size_t most_clients_per_address = 16;

    /// Returns the id by which to remove it; the first is 0.
    int add_service(std::string name, std::uint16_t source_port, group_list groups, bool routing, bool routing_server);
    void remove_service(int id);

private:
    void stop();
    void wake_accept_thread() const;

    void accept_thread();
    void accept_client();
    /// Reads from and writes to the clients that `ready` reports, and drops those that have gone or stalled.
    void serve_clients(std::span<const pollfd> ready, const shared_text& newest);
    /// How long to wait before a stalled client must be dropped; -1 when none is owed a list.
    int poll_timeout_ms(const shared_text& newest) const;
    shared_text current_list() const;

    void find_thread();
    source_list current_sources() const;
    void publish(const shared_text& list);

    qellib_init init_;
    const std::shared_ptr<config::logger> log_;
    std::atomic<bool> stopping_ = false;
    lib::descriptor listener_;  // belongs to the accept thread while that runs
    lib::descriptor wake_event_;
    std::unique_ptr<finder> finder_;  // null when idle

    mutable std::mutex service_mutex_;  // guards the next two
    std::map<int, source_record> services_;
    int next_id_ = 0;

    struct served_client {
        memory::address_slots::slot slot;
        server_connection link;
    };

    memory::address_slots address_slots_{most_clients_per_address};  // outlives the clients
    std::list<served_client> connections_;                           // belongs to the accept thread while that runs
    std::size_t refused_clients_ = 0;                                // since the last one that was served
    std::size_t refused_of_one_address_ = 0;

    mutable std::mutex list_mutex_;
    shared_text current_list_;  // null until the first change

    std::thread accept_thread_;
    std::thread find_thread_;
};

}  // namespace qel::reference::mdns
