/*
 * Joins the lists of several dedicated servers into one view for a finder. A subscription holds
 * the shared context of its server, which owns the one query and passes its changes on to the
 * listeners of all finders that use it. Changes travel from the query's thread through
 * `change_listeners` to the finder, which later pulls the entries with `append_sources`. The
 * registry holds contexts weakly, so the last subscription to go closes the connection.
 */
#include "discovery/dedicated/tdns.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/network/endpoint.h"
#include "core/singleton.h"
#include "discovery/dedicated/query.h"

namespace qel::reference::mdns {

/// The process's one query of a server, and the finders that follow it.
struct tdns::context {
    explicit context(const server_address& server) : query(server, listeners) {}

    static std::shared_ptr<context> get(const server_address& server) {
        struct registry {
            std::mutex mutex;
            std::map<server_address, std::weak_ptr<context>> contexts;
        };
        static lib::never_destroyed<registry> all;

        // Held while a context is made, so that two finders asking for the same server at once
        // cannot open two connections.
        const std::scoped_lock lock(all->mutex);
        // An expired entry stays in the map, and the next finder that names the server fills it
        // again.
        std::weak_ptr<context>& known = all->contexts[server];
        std::shared_ptr<context> live = known.lock();
        if (!live) known = live = std::make_shared<context>(server);
        return live;
    }

    // Declared before the query and so destroyed after it, since the query's thread may call it
    // until the query is gone.
    change_listeners listeners;
    tdns_query query;
};

class tdns::subscription {
public:
    subscription(const server_address& server, change_listener& listener)
        : context_(context::get(server)), listener_(listener) {
        context_->listeners.add(&listener_);
    }
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    // Waits for a notification that is under way, so the listener may be destroyed once this
    // returns.
    ~subscription() { context_->listeners.remove(&listener_); }

    std::vector<tdns_source_entry> entries() const { return context_->query.get_sources(); }

private:
    const std::shared_ptr<context> context_;
    change_listener& listener_;
};

tdns::tdns(change_listener& listener, const std::vector<server_address>& servers, source_scope scope)
    : scope_(std::move(scope)) {
    // Subscribes first and looks at the list afterwards. The other way round, a list that arrived
    // in between would go unsignalled.
    for (const server_address& server : servers)
        if (!subscriptions_.emplace_back(server, listener).entries().empty()) listener.changed();
}

// Defined here because destroying the list needs the complete `subscription`.
tdns::~tdns() = default;

void tdns::append_sources(source_list& sources) const {
    // The finder sorts what all its providers know; sorting here as well, to find the duplicates, would double the
    // cost of listing a large network.
    std::unordered_set<std::string> listed;
    for (const subscription& server : subscriptions_) {
        for (tdns_source_entry& entry : server.entries()) {
            if (!entry.address.is_v4()) continue;
            source_record source{.name = std::move(entry.name),
                                 .metadata = std::move(entry.metadata),
                                 .groups = std::move(entry.groups)};
            source.set_endpoint(network::to_network_order(entry.address.to_v4()), entry.port);
            // The same name at the same URL is one source, and the first server to list it wins.
            // The same name at two URLs stays listed twice.
            if (scope_.includes(source) && listed.insert(source.url + ' ' + source.name).second)
                sources.push_back(std::move(source));
        }
    }
}

}  // namespace qel::reference::mdns
