#include "discovery/dedicated/query.h"

namespace qel::reference::mdns {

tdns_query::tdns_query(const server_address& server, change_listener& listener, reconnect_schedule schedule)
    : listener_(listener),
      client_(server, {.schedule = std::move(schedule),
                       .own_thread = true,
                       .keep_alive = true,
                       .greeting = "<query/>",
                       .on_message = [this](std::string_view message) { on_message(message); }}) {}

tdns_source_list tdns_query::get_sources() const {
    const std::scoped_lock lock(mutex_);
    return entries_;
}

void tdns_query::on_message(std::string_view message) {
    {
        const std::scoped_lock lock(mutex_);
        if (!apply_server_message(message, entries_)) return;
    }
    listener_.changed();
}

}  // namespace qel::reference::mdns
