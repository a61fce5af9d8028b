#include "discovery/mdns/avahi_link.h"

#include <avahi-common/error.h>

#include <utility>

#include "core/api_guard.h"

namespace qel::reference::mdns {

avahi_link::avahi_link(listener& owner) : owner_(owner) {
    if (!poll_ || !connect()) return;
    poll_started_ = true;
    avahi_threaded_poll_start(poll_);
}

avahi_link::~avahi_link() {
    stop();
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
}

void avahi_link::stop() {
    if (poll_started_) avahi_threaded_poll_stop(poll_);
}

bool avahi_link::connect() {
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, client_callback, this, nullptr);
    if (!client_) owner_.on_client_lost();
    return client_ != nullptr;
}

void avahi_link::client_callback(AvahiClient* client, AvahiClientState state, void* self) {
    avahi_link& link = *static_cast<avahi_link*>(self);
    link.client_ = client;  // the first call comes before avahi_client_new returns
    if (!lib::guarded([&] { return link.handle(state); }) && link.poll_started_) avahi_threaded_poll_quit(link.poll_);
}

bool avahi_link::handle(AvahiClientState state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING: return owner_.on_running(client_);
        case AVAHI_CLIENT_S_REGISTERING: owner_.on_registering(); return true;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(client_) != AVAHI_ERR_DISCONNECTED) return false;
            avahi_client_free(std::exchange(client_, nullptr));
            owner_.on_client_lost();
            return connect();
        default: return true;
    }
}

}  // namespace qel::reference::mdns
