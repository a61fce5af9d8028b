#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include "discovery/namespaces.h"

namespace qel::reference::mdns {

/// A client of the avahi daemon on a poll thread of its own. It waits for a daemon that is not running and connects
/// again to one that restarts. Without D-Bus, or after any other failure, it falls silent.
class avahi_link {
public:
    /// Called one at a time: on the poll thread, or inside the constructor. Whatever it makes with a client is freed
    /// with that client.
    class listener {
    public:
        /// False gives up for good.
        virtual bool on_running(AvahiClient* client) = 0;

        /// The daemon is registering the host's name anew; `on_running` follows.
        virtual void on_registering() = 0;

        /// The client is gone, with all that was made with it.
        virtual void on_client_lost() = 0;

    protected:
        ~listener() = default;
    };

    explicit avahi_link(listener& owner);
    avahi_link(const avahi_link&) = delete;
    avahi_link& operator=(const avahi_link&) = delete;
    ~avahi_link();

    /// Ends the poll thread. No callback runs afterwards.
    void stop();

private:
    static void client_callback(AvahiClient* client, AvahiClientState state, void* self);
    bool handle(AvahiClientState state);
    bool connect();

    listener& owner_;
    AvahiThreadedPoll* const poll_ = avahi_threaded_poll_new();
    AvahiClient* client_ = nullptr;
    bool poll_started_ = false;  // written only before the thread starts
};

}  // namespace qel::reference::mdns
