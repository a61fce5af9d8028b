#include "discovery/dedicated/query.h"

namespace qel::reference::mdns {

tdns_query::tdns_query(const server_address& server, change_listener& listener, reconnect_schedule schedule)
    : listener_(listener),
      server_(server),
      log_(config::logger::get("find")),
      client_(server, {.schedule = std::move(schedule),
                       .own_thread = true,
                       .keep_alive = true,
                       .greeting = "<query/>",
                       .on_message = [this](std::string_view message) { return on_message(message); },
                       .log = log_,
                       .described_as = "dedicated discovery server " + server.text()}) {}

std::vector<tdns_source_entry> tdns_query::get_sources() const {
    const std::scoped_lock lock(mutex_);
    return entries_.entries();
}

bool tdns_query::on_message(std::string_view message) {
    message_effect effect{};
    {
        const std::scoped_lock lock(mutex_);
        effect = apply_server_message(message, entries_);
    }
    if (effect == message_effect::not_xml) return true;
    if ((effect == message_effect::cut_short || effect == message_effect::refused) &&
        !std::exchange(told_of_room_, true))
        log_->write(
            config::log_level::warning,
            "dedicated discovery server %s: lists more than %zu sources or %zu MiB; those beyond are not listed",
            server_.text().c_str(), tdns_source_list::most_sources, tdns_source_list::most_bytes >> 20);
    // A server that goes on adding to a full list would have its every message read at once, and for nothing: it is
    // heard again after a reconnect, with the list that it sends then.
    if (effect == message_effect::refused) return false;
    listener_.changed();
    return true;
}

}  // namespace qel::reference::mdns
