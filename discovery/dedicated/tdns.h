#pragma once

#include <list>
#include <vector>

#include "discovery/dedicated/servers.h"
#include "discovery/source_provider.h"
#include "discovery/source_scope.h"

namespace qel::reference::mdns {

/// A finder's view of the dedicated servers. All finders of the process that name a server share one connection to it.
class tdns final : public source_provider {
public:
    /// Signals a change at once when a shared connection has a list already.
    tdns(change_listener& listener, const std::vector<server_address>& servers, source_scope scope);
    ~tdns() override;

    /// A source that several servers know is listed once.
    void append_sources(source_list& sources) const override;

private:
    struct context;
    class subscription;

    const source_scope scope_;
    std::list<subscription> subscriptions_;
};

}  // namespace qel::reference::mdns
